/*
 * Expands printf-like formats into text and scans replies by scanf-like ones, taking the arguments
 * from a va_list the caller keeps. Writing rebuilds each directive as a small format string of its
 * own and hands it, with one value of the matching type, to snprintf. Scanning moves a single
 * position through the reply: each conversion first takes its characters, then stores through the
 * next pointer argument unless a star suppresses it. Both directions read length letters with the
 * same parser and stop at the first error, keeping the output or the position reached so far.
 */
#include "visa_format.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace doubles {
namespace visa {
namespace detail {
namespace {

enum class Length { None, Short, Char, Long, LongLong, LongDouble };

// Moves p past the length letters and leaves it on the conversion character. The doubled forms are
// tested first, since "hh" would otherwise be read as "h" with a stray "h" as the conversion.
Length ParseLength(const char*& p) {
    if (p[0] == 'h' && p[1] == 'h') {
        p += 2;
        return Length::Char;
    }
    if (p[0] == 'h') {
        ++p;
        return Length::Short;
    }
    if (p[0] == 'l' && p[1] == 'l') {
        p += 2;
        return Length::LongLong;
    }
    if (p[0] == 'l') {
        ++p;
        return Length::Long;
    }
    if (p[0] == 'L') {
        ++p;
        return Length::LongDouble;
    }
    return Length::None;
}

// The directive's conversion must match T, because snprintf trusts it to read the value. The
// returned n excludes the NUL, so 127 characters fit in small, while 128 need the second pass with
// a 129-byte string. Appending by count rather than as a C string keeps a NUL written by %c.
template <typename T>
void AppendFormatted(std::string& out, const std::string& directive, T value) {
    char small[128];
    const int n = std::snprintf(small, sizeof small, directive.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), directive.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

// The cast matters: isspace is undefined for negative values, which a plain char above 127 can
// have.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The scanner's view of the reply.
struct Input {
    // A reference, so the scanned string must outlive the Input.
    const std::string& text;
    std::size_t pos = 0;
    bool AtEnd() const { return pos >= text.size(); }
    char Peek() const { return text[pos]; }
    void SkipSpace() {
        while (!AtEnd() && IsSpace(Peek())) ++pos;
    }
};

// A parsed scanset; only called with p just after '['.
struct ScanSet {
    bool negated = false;
    bool member[256] = {};
    // For [^,] the comma is a member and negated is true, so the comma gives false and every other
    // character true.
    bool Matches(char c) const { return member[static_cast<unsigned char>(c)] != negated; }
};

// Leaves p after the closing bracket, or returns false at the end of the format when there is
// none. A bracket in first place, also after '^', is a member and does not close the set.
bool ParseScanSet(const char*& p, ScanSet& set) {
    if (*p == '^') {
        set.negated = true;
        ++p;
    }
    if (*p == ']') {
        set.member[static_cast<unsigned char>(']')] = true;
        ++p;
    }
    while (*p && *p != ']') {
        const unsigned char first = static_cast<unsigned char>(*p);
        // A '-' makes a range only with a character other than ']' after it, so in [a-] it is a
        // plain member.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            const unsigned char last = static_cast<unsigned char>(p[2]);
            // The counter is wider than a char so that a range ending at 255 terminates. A range
            // written backwards adds nothing.
            for (unsigned c = first; c <= last; ++c) set.member[c] = true;
            p += 3;
        } else {
            set.member[first] = true;
            ++p;
        }
    }
    if (*p != ']') return false;
    ++p;
    return true;
}

// Takes up to width characters that start a number, for strtoll/strtod to read.
std::string NumberText(Input& in, std::size_t width) {
    in.SkipSpace();
    std::size_t end = in.pos;
    while (end < in.text.size() && end - in.pos < width && !IsSpace(in.text[end])) ++end;
    return in.text.substr(in.pos, end - in.pos);
}

// The number at the front of `text` through `parse` (strtoll or strtod); false when none of
// it is a number, else the input moves past what was used.
template <typename T, typename Parse>
bool TakeNumber(Input& in, const std::string& text, Parse parse, T& value) {
    char* end = nullptr;
    value = parse(text.c_str(), &end);
    const std::size_t used = static_cast<std::size_t>(end - text.c_str());
    if (used == 0) return false;
    in.pos += used;
    return true;
}

// Digits too many even for long long arrive here as its limit, since strtoll clamps, and so end as
// INT_MAX or INT_MIN as well.
ViInt32 Saturate32(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<ViInt32>(v);
}

}  // namespace

ViStatus FormatWrite(const char* format, va_list* args, std::string& out) {
    if (!format) return VI_ERROR_INV_FMT;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out.push_back(*p++);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        std::string directive = "%";
        while (*p && std::strchr("-+ #0", *p)) directive.push_back(*p++);
        if (*p == '*') {
            // The star's argument comes before the value in the list, so it must be taken now. It
            // goes into the directive as digits: "%*d" with 8 and 42 becomes "%8d", and
            // AppendFormatted needs just one value.
            directive += std::to_string(va_arg(*args, int));
            ++p;
        } else {
            while (std::isdigit(static_cast<unsigned char>(*p))) directive.push_back(*p++);
        }
        if (*p == '.') {
            directive.push_back(*p++);
            if (*p == '*') {
                directive += std::to_string(va_arg(*args, int));
                ++p;
            } else {
                while (std::isdigit(static_cast<unsigned char>(*p))) directive.push_back(*p++);
            }
        }
        const Length length = ParseLength(p);
        const char conversion = *p;
        // The format ended inside a directive, as in "%5". Text expanded before it stays in out.
        if (!conversion) return VI_ERROR_INV_FMT;
        ++p;
        switch (conversion) {
            case 'd':
            case 'i':
                if (length == Length::LongLong) {
                    AppendFormatted(out, directive + "lld", va_arg(*args, long long));
                } else {
                    int v = va_arg(*args, int);  // VISA's "long" is ViInt32
                    // Short and char arguments arrive promoted to int, and the rebuilt directive
                    // carries no h, so the cast does the narrowing: 70000 under %hd prints 4464.
                    if (length == Length::Short) v = static_cast<short>(v);
                    if (length == Length::Char) v = static_cast<signed char>(v);
                    AppendFormatted(out, directive + "d", v);
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (length == Length::LongLong) {
                    AppendFormatted(out, directive + "ll" + conversion, va_arg(*args, unsigned long long));
                } else {
                    unsigned v = va_arg(*args, unsigned);
                    if (length == Length::Short) v = static_cast<unsigned short>(v);
                    if (length == Length::Char) v = static_cast<unsigned char>(v);
                    AppendFormatted(out, directive + conversion, v);
                }
                break;
            case 'f':
            case 'e':
            case 'g':
            case 'E':
            case 'G':
                // Refused before va_arg, as reading a long double as a double would put the list
                // out of step.
                if (length == Length::LongDouble) return VI_ERROR_NSUP_FMT;
                AppendFormatted(out, directive + conversion, va_arg(*args, double));
                break;
            case 's': {
                const char* s = va_arg(*args, const char*);
                if (!s) return VI_ERROR_INV_PARAMETER;
                AppendFormatted(out, directive + "s", s);
                break;
            }
            case 'c':
                AppendFormatted(out, directive + "c", va_arg(*args, int));
                break;
            default:
                // Without knowing the argument's type the list cannot be advanced, so nothing
                // after this directive could be expanded.
                return VI_ERROR_NSUP_FMT;
        }
    }
    return VI_SUCCESS;
}

ViStatus ScanRead(const char* format, const std::string& text, std::size_t* consumed, va_list* args) {
    Input in{text};
    ViStatus status = VI_SUCCESS;
    if (!format) status = VI_ERROR_INV_FMT;
    // Errors only set status; this condition then ends the scan, so every path reaches the report
    // of consumed. A null format skips the loop and reports 0.
    for (const char* p = format; status == VI_SUCCESS && p && *p;) {
        if (IsSpace(*p)) {
            while (IsSpace(*p)) ++p;
            // White space in the format matches any amount in the reply, including none.
            in.SkipSpace();
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            const char literal = *p;
            p += (*p == '%') ? 2 : 1;
            // Literals do not skip white space: a format comma fails against " ,".
            if (in.AtEnd() || in.Peek() != literal)
                status = VI_ERROR_INV_FMT;
            else
                ++in.pos;
            continue;
        }
        ++p;
        const bool suppress = (*p == '*');
        if (suppress) ++p;
        std::size_t width = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) width = width * 10 + static_cast<std::size_t>(*p++ - '0');
        const bool widthGiven = width > 0;
        // Without a width, or with a width of 0, the limit is one no reply reaches.
        if (!widthGiven) width = SIZE_MAX;
        const Length length = ParseLength(p);
        const char conversion = *p;
        if (!conversion) {
            status = VI_ERROR_INV_FMT;
            break;
        }
        ++p;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                const std::string number = NumberText(in, width);
                // Base 0 lets strtoll choose by prefix: "0x10" gives 16 and "010" gives 8.
                const int base = conversion == 'i'                          ? 0
                                 : (conversion == 'x' || conversion == 'X') ? 16
                                 : conversion == 'o'                        ? 8
                                                                            : 10;
                errno = 0;
                long long v = 0;
                const auto parse = [base](const char* text, char** end) { return std::strtoll(text, end, base); };
                if (!TakeNumber(in, number, parse, v)) {
                    status = VI_ERROR_INV_FMT;
                    break;
                }
                // A suppressed conversion has consumed its input by now but must not touch the
                // argument list.
                if (suppress) break;
                if (length == Length::LongLong)
                    *va_arg(*args, long long*) = v;
                else if (length == Length::Short)
                    *va_arg(*args, short*) = static_cast<short>(v);
                else if (length == Length::Char)
                    *va_arg(*args, signed char*) = static_cast<signed char>(v);
                else
                    *va_arg(*args, ViInt32*) = Saturate32(v);
                break;
            }
            case 'f':
            case 'e':
            case 'g':
            case 'E':
            case 'G': {
                if (length == Length::LongDouble) {
                    status = VI_ERROR_NSUP_FMT;
                    break;
                }
                const std::string number = NumberText(in, width);
                double v = 0;
                const auto parse = [](const char* text, char** end) { return std::strtod(text, end); };
                if (!TakeNumber(in, number, parse, v)) {
                    status = VI_ERROR_INV_FMT;
                    break;
                }
                if (suppress) break;
                // As in scanf, the pointer is to float unless l is given, the reverse of writing,
                // where a float arrives as a double.
                if (length == Length::Long)
                    *va_arg(*args, double*) = v;
                else
                    *va_arg(*args, float*) = static_cast<float>(v);
                break;
            }
            case 's':
            case '[':
            case 'c':
            case 't':
            case 'T': {
                ScanSet set;
                if (conversion == '[' && !ParseScanSet(p, set)) {
                    status = VI_ERROR_INV_FMT;
                    break;
                }
                // Only %s skips leading white space; the other text conversions take it as data.
                if (conversion == 's') in.SkipSpace();
                if (conversion == 'c' && !widthGiven) width = 1;
                const std::size_t begin = in.pos;
                // With no width, %t runs to the end of the reply and %T through the first line
                // feed, which is counted before the loop stops.
                while (!in.AtEnd() && in.pos - begin < width) {
                    const char c = in.Peek();
                    if (conversion == 's' && IsSpace(c)) break;
                    if (conversion == '[' && !set.Matches(c)) break;
                    ++in.pos;
                    if (conversion == 'T' && c == '\n') break;
                }
                const std::size_t taken = in.pos - begin;
                const bool mayBeEmpty = conversion == 't' || conversion == 'T';
                // %c needs exactly width characters, %s and scansets at least one, while %t and %T
                // accept an empty rest and store "".
                if ((taken == 0 && !mayBeEmpty) || (conversion == 'c' && taken < width)) {
                    status = VI_ERROR_INV_FMT;
                    break;
                }
                if (suppress) break;
                char* target = va_arg(*args, char*);
                if (!target) {
                    status = VI_ERROR_INV_PARAMETER;
                    break;
                }
                // The target's size is not known here, so the caller must provide room for taken
                // characters plus the NUL: %255s needs 256 bytes. %c stores no NUL.
                std::memcpy(target, text.data() + begin, taken);
                if (conversion != 'c') target[taken] = '\0';
                break;
            }
            case 'n':
                // Stores the count of bytes used so far and consumes no input.
                if (!suppress) *va_arg(*args, int*) = static_cast<int>(in.pos);
                break;
            default:
                status = VI_ERROR_NSUP_FMT;
                break;
        }
    }
    // Set on failure too, where it includes white space and characters taken by the conversion
    // that failed.
    if (consumed) *consumed = in.pos;
    return status;
}

}  // namespace detail
}  // namespace visa
}  // namespace doubles
