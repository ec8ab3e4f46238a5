// SCPI header patterns ("SYSTem:ERRor[:NEXT]") and the table that resolves program units
// against them, with the relative tree walk after ';'.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scpi_parser.hpp"

namespace zxsim {

// True when `input` (upper case) is the short form (the capitals of `pattern`) or the
// long form of a keyword written like "CONFigure"; case-insensitive for `input`.
bool KeywordMatches(std::string_view input, std::string_view pattern);

class HeaderPattern {
public:
    // "*IDN" for a common command, else "NODE:NODE[:OPTIONAL]..." in SCPI notation.
    explicit HeaderPattern(std::string_view pattern);
    bool common() const { return common_; }
    bool Matches(const std::vector<std::string>& mnemonics) const;

private:
    struct Node {
        std::string keyword;  // "CONFigure"
        bool optional = false;
    };
    bool MatchFrom(std::size_t node, const std::vector<std::string>& input, std::size_t at) const;

    bool common_ = false;
    std::vector<Node> nodes_;
};

class CommandTable {
public:
    using Handler = std::function<void(const ProgramUnit&)>;
    struct Entry {
        std::string name;  // pattern plus "?" for queries, for messages and drop matching
        HeaderPattern pattern;
        bool query;
        bool hidden;  // simulator control command: exempt from reply faults
        Handler handler;
    };

    void Add(std::string_view pattern, bool query, Handler handler, bool hidden = false);

    // Resolves a unit; `prefix` holds the path of the previous unit of the message, minus its
    // leaf, and is updated on success. Returns null for an undefined header.
    const Entry* Resolve(const ProgramUnit& unit, std::vector<std::string>& prefix) const;

private:
    const Entry* Find(const std::vector<std::string>& path, bool common, bool query) const;
    std::vector<Entry> entries_;
};

}  // namespace zxsim
