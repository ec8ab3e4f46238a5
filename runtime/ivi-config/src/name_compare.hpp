// IVI names match without regard to the case of ASCII letters; other bytes (UTF-8 included)
// must match exactly. Independent of the process locale on purpose.
#pragma once

#include <string>
#include <string_view>

namespace ivicfg {

inline char FoldAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldAsciiChar(c);
    return folded;
}

inline bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAsciiChar(a[i]) != FoldAsciiChar(b[i])) return false;
    return true;
}

}  // namespace ivicfg
