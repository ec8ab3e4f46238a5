// Scanners for the three text patterns of the option string and the DriverSetup text.
//
// Each scanner behaves exactly like the ECMAScript regular expression named at its function
// (leftmost match, greedy quantifiers, backtracking as std::regex does it), but runs in linear
// time and without recursion, so texts of any length are safe. \w is an ASCII letter, digit or
// underscore; \s is space, \t, \n, \v, \f or \r; no locale is consulted.
//
// The scanners keep no state between calls, so unlike compiled regular expressions they need
// no one-time initialisation and any number of threads may use them at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace nrt {

struct DriverSetupMatch {
    std::size_t begin;       // offset of the match, including the blanks before the keyword
    std::size_t end;         // offset one past the match
    std::string_view value;  // group 1: after the "=" up to the first line break or the end
};

// Leftmost match of "\s*DriverSetup\s*=(.*)", keyword in any letter case; "." stops at \n and \r.
std::optional<DriverSetupMatch> FindDriverSetupPart(std::string_view optionString) noexcept;

struct PatternMatch {
    std::size_t begin;        // offset of the match
    std::size_t end;          // offset one past the match; the next search starts here
    std::string_view first;   // group 1
    std::string_view second;  // group 2
};

// Finds the next match at or after `from`; returns false when there is none (also when `from`
// is past the end). The caller continues from match.end, as std::sregex_iterator does.

// Pattern "\s*(\w+)\s*=\s*(\w+)\s*,?" (letter case significant).
bool NextInherentOption(std::string_view text, std::size_t from, PatternMatch& match) noexcept;

// Pattern "([\w+_]+)\s*(?:=|:)\s*([^,]+)" (letter case significant).
bool NextDriverSetupEntry(std::string_view text, std::size_t from, PatternMatch& match) noexcept;

}  // namespace nrt
