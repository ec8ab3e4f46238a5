/*
 * Handles text the same way whatever locale the host process has set. Case folding and blank
 * stripping compare ASCII byte values directly, formatting switches the thread's locale for one
 * call, and the double parsers hand the shared locale object to strtod_l. StripBlanks and
 * SplitList return views into the caller's characters, so their results must not outlive that
 * text.
 */
#include "nrt/text.hpp"

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace nrt {
namespace {

// One "C" locale object for the process; newlocale is thread-safe and this is built once.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the "C" locale for the lifetime of the object.
class ScopedCLocale {
public:
    // When newlocale failed, previous_ stays null and the thread's locale is left alone. For a
    // thread that never set its own, uselocale returns the nonzero LC_GLOBAL_LOCALE, so the
    // destructor restores that case too.
    ScopedCLocale() : previous_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
    ~ScopedCLocale() {
        if (previous_) uselocale(previous_);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_;
};

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string AsciiLowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool AsciiEqualIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::string_view StripBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> SplitList(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        // The piece is stored before the end test, so n commas give n + 1 pieces: "a, ,b" yields
        // "a", "" and "b", and empty text yields one empty piece.
        const std::size_t comma = text.find(',', start);
        pieces.push_back(
            StripBlanks(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return pieces;
}

void CopyToBuffer(std::string_view text, ViChar* buffer, ViInt32 size) {
    if (buffer == nullptr || size <= 0) return;
    // size is at least 1 here, so the subtraction cannot wrap; with size 4, "hello" is stored as
    // "hel" and a NUL.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
    text.copy(buffer, n);
    buffer[n] = '\0';
}

int FormatC(char* buffer, std::size_t size, const char* format, ...) {
    ScopedCLocale c;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string PrintableExcerpt(std::string_view text, std::size_t maxChars) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < maxChars; ++i) {
        // Unsigned, because a negative char shifted right would index before the start of kHex.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5C, so source text that reads \x41 cannot pass for an
        // escaped byte.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            out.append("\\x");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    if (text.size() > maxChars) out.append("...");
    return out;
}

double ParseDoubleC(const char* text) {
    if (CLocale()) return strtod_l(text, nullptr, CLocale());
    return std::strtod(text, nullptr);
}

bool TryParseDoubleC(const char* text, double* value) {
    char* end = nullptr;
    const double parsed = CLocale() ? strtod_l(text, &end, CLocale()) : std::strtod(text, &end);
    // strtod leaves end at text when it converted nothing, which tells "abc" from "0". Trailing
    // characters are accepted: "1.5V" gives 1.5.
    if (end == text) return false;
    *value = parsed;
    return true;
}

// Parsing stops at the first character that is no digit, so "12,abc" gives 12; text without a
// number gives 0, just as "0" does.
long ParseLongC(const char* text) { return std::strtol(text, nullptr, 10); }

}  // namespace nrt
