// Small text helpers shared by the framework: ASCII case folding, blank stripping, caller
// buffer copies, and number formatting and parsing that ignore the host process's locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vi_types.h"

namespace nrt {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string AsciiLowerCopy(std::string_view text);
bool AsciiEqualIgnoreCase(std::string_view a, std::string_view b);

// Strips spaces, tabs, carriage returns and line feeds at both ends.
std::string_view StripBlanks(std::string_view text);

// Text fit to quote in a description: bytes outside printable ASCII as \xNN, and cut after
// maxChars source characters with "..." appended.
std::string PrintableExcerpt(std::string_view text, std::size_t maxChars);

// Splits at every "," and strips each piece.
std::vector<std::string_view> SplitList(std::string_view text);

// Copies text into a caller's buffer of `size` bytes: at most size - 1 characters and a NUL.
// Nothing is written when the buffer is null or size is not positive.
void CopyToBuffer(std::string_view text, ViChar* buffer, ViInt32 size);

// printf-style formatting in the "C" locale, whatever locale the process has set, so a
// decimal point stays a point. Returns what snprintf returns.
int FormatC(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// atof semantics (leading white space, longest valid prefix, 0.0 when none) in the "C" locale.
double ParseDoubleC(const char* text);
// The same conversion, but false (and *value untouched) when the text holds no number at its
// start after white space.
bool TryParseDoubleC(const char* text, double* value);

// strtol semantics, base 10, saturating as strtol does.
long ParseLongC(const char* text);

}  // namespace nrt
