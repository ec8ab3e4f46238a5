#include "common/text_util.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zxcli {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string ToUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string ToLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool ParseInteger(const std::string& text, long long& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    // Base 0 would read a leading 0 as octal, which nobody means on a command line.
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(t.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == t.c_str() || *end != '\0') return false;
    out = value;
    return true;
}

bool ParseReal(const std::string& text, double& out) {
    const std::string t = Trim(text);
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (errno != 0 || end == t.c_str() || *end != '\0' || !std::isfinite(value)) return false;
    out = value;
    return true;
}

bool ParseBoolean(const std::string& text, bool& out) {
    const std::string t = ToLower(Trim(text));
    if (t == "1" || t == "true" || t == "on" || t == "yes") {
        out = true;
        return true;
    }
    if (t == "0" || t == "false" || t == "off" || t == "no") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace zxcli
