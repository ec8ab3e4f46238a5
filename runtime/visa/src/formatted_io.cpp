/*
 * Turns a write format and its arguments into text, and scans incoming bytes into the arguments of
 * a read format. Both directions check the whole format first, then walk it again and parse each
 * conversion into a Conversion record. FormatText rebuilds a C conversion from that record and
 * lets snprintf do the work; ScanText hands it to Scanner, which reads through MessageSource by
 * peeking at a byte and advancing only once it is accepted. The va_list is passed by pointer
 * throughout, so each conversion carries on with the argument after the last one used.
 */
#include "formatted_io.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "vi_visa.h"

namespace zxvisa {
namespace {

// Instrument traffic uses '.' as the decimal point whatever locale the host program set.
class ScopedCLocale {
public:
    // uselocale changes the calling thread only, so other threads of the host program keep their
    // locale. It returns the previous one, which the destructor puts back on every way out of the
    // scope.
    ScopedCLocale() : previous_(::uselocale(CLocale())) {}
    ~ScopedCLocale() { ::uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

    static locale_t CLocale() {
        // Created once on first use and kept for the life of the process, since scanning passes it
        // to strtod_l and strtof_l as well.
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return c ? c : LC_GLOBAL_LOCALE;
    }

private:
    locale_t previous_;
};

// Largest width or precision, whether written in the format or passed for '*'. A format with a
// larger number is refused; a larger argument is cut down to this.
constexpr int kMaxFieldWidth = 65535;
constexpr ViStatus kMismatch = VI_ERROR_IO;

enum class Length { kNone, kShort, kLong, kLongLong };

struct Conversion {
    std::string flags;
    int width = -1;         // -1: none
    bool widthArg = false;  // '*' in a write format
    int precision = -1;
    bool precisionArg = false;
    bool suppress = false;  // '*' in a read format
    Length length = Length::kNone;
    char conv = 0;
    bool scansetNegated = false;
    // Indexed by byte value 0 to 255. It is already inverted when scansetNegated is set, so
    // ScanString looks up a byte without asking about '^'.
    bool scanset[256] = {};
};

bool IsIntegerConv(char c) { return std::strchr("diuxXo", c) != nullptr; }
bool IsRealConv(char c) { return std::strchr("fFeEgG", c) != nullptr; }

// Testing the limit after every digit keeps v at 655359 or less, so a long run of digits cannot
// overflow it. With no digit it stores 0 and succeeds.
ViStatus ParseNumber(const char*& p, int* out) {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxFieldWidth) return VI_ERROR_INV_FMT;
    }
    *out = static_cast<int>(v);
    return VI_SUCCESS;
}

// Leaves the output untouched when there is no length letter, so the default kNone stands. "hh"
// and the letters L, j, z and q are refused as unsupported rather than taken for a conversion
// character.
ViStatus ParseLength(const char*& p, Length* out) {
    if (*p == 'h') {
        ++p;
        if (*p == 'h') return VI_ERROR_NSUP_FMT;
        *out = Length::kShort;
    } else if (*p == 'l') {
        ++p;
        *out = Length::kLong;
        if (*p == 'l') {
            ++p;
            *out = Length::kLongLong;
        }
    } else if (*p != '\0' && std::strchr("Ljzq", *p)) {
        return VI_ERROR_NSUP_FMT;
    }
    return VI_SUCCESS;
}

// p points just past '%'; on success it points past the conversion character.
ViStatus ParseWriteConversion(const char*& p, Conversion* c) {
    while (*p != '\0' && std::strchr("-+ #0", *p)) c->flags += *p++;
    if (*p == '*') {
        c->widthArg = true;
        ++p;
    } else if (std::isdigit(static_cast<unsigned char>(*p))) {
        if (ParseNumber(p, &c->width) < 0) return VI_ERROR_INV_FMT;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            c->precisionArg = true;
            ++p;
        } else {
            c->precision = 0;
            if (ParseNumber(p, &c->precision) < 0) return VI_ERROR_INV_FMT;
        }
    }
    const ViStatus st = ParseLength(p, &c->length);
    if (st < 0) return st;
    c->conv = *p;
    if (c->conv == '\0') return VI_ERROR_INV_FMT;
    ++p;
    // snprintf would get combinations C leaves undefined: '#' outside o x e f g, '0' on
    // text, a precision on %c.
    const bool hasAlt = c->flags.find('#') != std::string::npos;
    const bool hasZero = c->flags.find('0') != std::string::npos;
    const bool text = c->conv == 's' || c->conv == 'c';
    if ((hasAlt && std::strchr("diusc", c->conv)) || (hasZero && text) ||
        (c->conv == 'c' && (c->precision >= 0 || c->precisionArg)))
        return VI_ERROR_NSUP_FMT;
    if (IsIntegerConv(c->conv)) return VI_SUCCESS;
    if (IsRealConv(c->conv))
        return (c->length == Length::kNone || c->length == Length::kLong) ? VI_SUCCESS : VI_ERROR_NSUP_FMT;
    if (text || c->conv == '%') return c->length == Length::kNone ? VI_SUCCESS : VI_ERROR_NSUP_FMT;
    return VI_ERROR_NSUP_FMT;
}

// p starts just past '[' and ends past the closing ']'; a format that ends first is malformed. For
// "^0-9]" the loop marks '0' to '9', then the final step flips the whole table, leaving the other
// 246 bytes accepted.
ViStatus ParseScanset(const char*& p, Conversion* c) {
    if (*p == '^') {
        c->scansetNegated = true;
        ++p;
    }
    bool first = true;
    for (;; first = false) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '\0') return VI_ERROR_INV_FMT;
        if (ch == ']' && !first) {
            ++p;
            break;
        }
        // "a-z" is a range; a '-' first or last stands for itself.
        if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
            const unsigned char hi = static_cast<unsigned char>(p[2]);
            // An unsigned counter can pass 255; one of byte size would wrap to 0 and never end the
            // loop when hi is 255.
            for (unsigned v = ch; v <= hi; ++v) c->scanset[v] = true;
            p += 3;
        } else {
            c->scanset[ch] = true;
            ++p;
        }
    }
    if (c->scansetNegated)
        for (bool& b : c->scanset) b = !b;
    return VI_SUCCESS;
}

ViStatus ParseReadConversion(const char*& p, Conversion* c) {
    if (*p == '*') {
        c->suppress = true;
        ++p;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        // Width 0 is refused because Limit and ScanChars take any width that is not positive as
        // none given.
        if (ParseNumber(p, &c->width) < 0 || c->width == 0) return VI_ERROR_INV_FMT;
    }
    const ViStatus st = ParseLength(p, &c->length);
    if (st < 0) return st;
    c->conv = *p;
    if (c->conv == '\0') return VI_ERROR_INV_FMT;
    ++p;
    if (IsIntegerConv(c->conv)) return VI_SUCCESS;
    if (IsRealConv(c->conv))
        return (c->length == Length::kNone || c->length == Length::kLong) ? VI_SUCCESS : VI_ERROR_NSUP_FMT;
    if (c->length != Length::kNone) return VI_ERROR_NSUP_FMT;
    if (c->conv == '[') return ParseScanset(p, c);
    if (std::strchr("sctT%", c->conv)) return VI_SUCCESS;
    return VI_ERROR_NSUP_FMT;
}

// Dry run of a format with either parser. No argument is read and the records are dropped, so it
// can run before any text is built or any input consumed.
template <typename Parse>
ViStatus CheckFormat(const char* format, Parse parse) {
    if (!format) return VI_ERROR_INV_FMT;
    for (const char* p = format; *p != '\0';) {
        if (*p++ != '%') continue;
        Conversion c;
        const ViStatus st = parse(p, &c);
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

// snprintf into a growing string; cFormat is one C conversion built by us from a checked one.
template <typename T>
ViStatus AppendFormatted(std::string* out, const std::string& cFormat, T value) {
    char small[128];
    // snprintf returns the full length without the NUL, even when it had to cut. 127 characters
    // fit in small; 128 fail the test below and are formatted again into 129 bytes.
    const int n = std::snprintf(small, sizeof small, cFormat.c_str(), value);
    if (n < 0) return VI_ERROR_INV_FMT;
    if (static_cast<size_t>(n) < sizeof small) {
        out->append(small, static_cast<size_t>(n));
        return VI_SUCCESS;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), cFormat.c_str(), value);
    out->append(big.data(), static_cast<size_t>(n));
    return VI_SUCCESS;
}

// Takes arguments in C's order: width for '*', then precision for '*', then the value. c is
// changed on the way, since the '*' values are written into it before the C conversion is built.
ViStatus FormatOne(Conversion& c, va_list* args, std::string* out) {
    if (c.conv == '%') {
        out->push_back('%');
        return VI_SUCCESS;
    }
    if (c.widthArg) {
        int w = va_arg(*args, int);
        if (w < 0) {
            // A negative '*' width means left-justify in C, so -8 becomes the flag '-' and width
            // 8. The smallest int has no positive counterpart and becomes the cap instead.
            c.flags += '-';
            w = w == std::numeric_limits<int>::min() ? kMaxFieldWidth : -w;
        }
        c.width = w > kMaxFieldWidth ? kMaxFieldWidth : w;
    }
    if (c.precisionArg) {
        const int pr = va_arg(*args, int);
        // C treats a negative precision argument as none given; -1 says the same here.
        c.precision = pr < 0 ? -1 : (pr > kMaxFieldWidth ? kMaxFieldWidth : pr);
    }
    // The '*' values are written out as digits, so snprintf receives a single argument: "%-*.2f"
    // with width 8 becomes "%-8.2f".
    std::string cFormat = "%" + c.flags;
    if (c.width >= 0) cFormat += std::to_string(c.width);
    if (c.precision >= 0) cFormat += "." + std::to_string(c.precision);
    if (IsIntegerConv(c.conv)) {
        const bool isSigned = c.conv == 'd' || c.conv == 'i';
        // VISA's 'l' is 32 bits wide on every platform: it takes a ViInt32, an int.
        if (c.length == Length::kLongLong) {
            cFormat += "ll";
            cFormat += c.conv;
            if (isSigned) return AppendFormatted(out, cFormat, va_arg(*args, long long));
            return AppendFormatted(out, cFormat, va_arg(*args, unsigned long long));
        }
        // An 'l' is left out of cFormat, so that snprintf too reads an int. A short arrives
        // promoted to int, and "h" makes snprintf convert it back before printing.
        if (c.length == Length::kShort) cFormat += "h";
        cFormat += c.conv;
        if (isSigned) return AppendFormatted(out, cFormat, va_arg(*args, int));
        return AppendFormatted(out, cFormat, va_arg(*args, unsigned int));
    }
    cFormat += c.conv;
    // A float argument is promoted to double by the variadic call, so "%f" and "%lf" both read a
    // double and need no length letter.
    if (IsRealConv(c.conv)) return AppendFormatted(out, cFormat, va_arg(*args, double));
    if (c.conv == 'c') return AppendFormatted(out, cFormat, va_arg(*args, int));
    const char* s = va_arg(*args, const char*);
    if (!s) return VI_ERROR_INV_PARAMETER;
    return AppendFormatted(out, cFormat, s);
}

// ---- reading ----

bool IsSpace(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f'; }

// Carries out read conversions one at a time on a shared input and argument list. A negative
// status from Peek is an error and goes straight up to the caller; a byte of -1 only says that the
// message is over, and each conversion decides what that means for it.
class Scanner {
public:
    Scanner(MessageSource& in, va_list* args) : in_(in), args_(args) {}

    ViStatus SkipSpace() {
        for (;;) {
            int b = 0;
            const ViStatus st = in_.Peek(&b);
            if (st < 0) return st;
            if (b < 0 || !IsSpace(b)) return VI_SUCCESS;
            in_.Advance();
        }
    }

    ViStatus MatchLiteral(char expected) {
        int b = 0;
        const ViStatus st = in_.Peek(&b);
        if (st < 0) return st;
        // b is 0 to 255, or -1 at the end, so the cast is needed to match characters above 127
        // where char is signed. The end never equals a character and so counts as a mismatch.
        if (b != static_cast<unsigned char>(expected)) return kMismatch;
        in_.Advance();
        return VI_SUCCESS;
    }

    ViStatus Convert(const Conversion& c) {
        if (c.conv == '%') {
            const ViStatus st = SkipSpace();
            return st < 0 ? st : MatchLiteral('%');
        }
        if (IsIntegerConv(c.conv)) return ScanInteger(c);
        if (IsRealConv(c.conv)) return ScanReal(c);
        if (c.conv == 'c') return ScanChars(c);
        return ScanString(c);
    }

private:
    // Appends the next byte to tok while accept(byte) holds and the field has room.
    template <typename Accept>
    ViStatus Take(std::string* tok, size_t limit, Accept accept) {
        // limit is the size tok may reach, not the number of bytes to add. Callers that want at
        // most one more byte pass the current size plus one.
        while (tok->size() < limit) {
            int b = 0;
            const ViStatus st = in_.Peek(&b);
            if (st < 0) return st;
            if (b < 0 || !accept(b)) break;
            tok->push_back(static_cast<char>(b));
            in_.Advance();
        }
        return VI_SUCCESS;
    }

    static size_t Limit(const Conversion& c, size_t cap) { return c.width > 0 ? static_cast<size_t>(c.width) : cap; }

    template <typename T>
    void Store(const Conversion& c, T value) {
        // Leaves before va_arg: a suppressed conversion has no argument, and taking one would
        // shift all later ones. A null pointer does use up its argument, but the value is dropped.
        if (c.suppress) return;
        T* dst = va_arg(*args_, T*);
        if (dst) *dst = value;
    }

    template <typename T>
    void StoreInteger(const Conversion& c, bool negative, unsigned long long magnitude) {
        using Lim = std::numeric_limits<T>;
        T v;
        if (Lim::is_signed) {
            // Out-of-range replies saturate instead of wrapping.
            const unsigned long long maxMag = static_cast<unsigned long long>(Lim::max());
            // For ViInt16, maxMag is 32767. A reply of 40000 gives 32767 and -40000 gives -32768;
            // -32768 itself also takes the saturating branch, so the cast never has to negate a
            // magnitude above the maximum.
            if (negative)
                v = magnitude > maxMag ? Lim::min() : static_cast<T>(-static_cast<long long>(magnitude));
            else
                v = magnitude > maxMag ? Lim::max() : static_cast<T>(magnitude);
        } else {
            const unsigned long long maxMag = static_cast<unsigned long long>(Lim::max());
            const T m = magnitude > maxMag ? Lim::max() : static_cast<T>(magnitude);
            v = negative ? static_cast<T>(0 - m) : m;
        }
        Store<T>(c, v);
    }

    // tok holds the sign and prefix that count against the field width; digits holds what strtoull
    // converts. For "0x1F" under %i, the zero and the x select base 16, digits becomes "01F" and
    // the result is 31.
    ViStatus ScanInteger(const Conversion& c) {
        ViStatus st = SkipSpace();
        if (st < 0) return st;
        const size_t limit = Limit(c, 256);
        std::string tok;
        bool negative = false;
        st = Take(&tok, limit > 0 ? 1 : 0, [](int b) { return b == '+' || b == '-'; });
        if (st < 0) return st;
        if (!tok.empty()) negative = tok[0] == '-';
        int base = c.conv == 'x' || c.conv == 'X' ? 16 : c.conv == 'o' ? 8 : c.conv == 'i' ? 0 : 10;
        std::string digits;
        if (base == 0 || base == 16) {
            std::string zero;
            st = Take(&zero, tok.size() < limit ? 1 : 0, [](int b) { return b == '0'; });
            if (st < 0) return st;
            if (!zero.empty()) {
                tok += zero;
                digits = "0";
                std::string x;
                st = Take(&x, tok.size() < limit ? 1 : 0, [](int b) { return b == 'x' || b == 'X'; });
                if (st < 0) return st;
                tok += x;
                base = !x.empty() ? 16 : (base == 0 ? 8 : 16);
            } else if (base == 0) {
                base = 10;
            }
        }
        const size_t room = limit > tok.size() ? limit - tok.size() : 0;
        std::string more;
        st = Take(&more, room, [base](int b) {
            if (base == 16) return std::isxdigit(b) != 0;
            if (base == 8) return b >= '0' && b <= '7';
            return b >= '0' && b <= '9';
        });
        if (st < 0) return st;
        digits += more;
        if (digits.empty()) return kMismatch;
        // errno is cleared first because strtoull sets it on overflow and leaves it alone on
        // success. The highest magnitude then makes StoreInteger saturate.
        errno = 0;
        unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
        if (errno == ERANGE) magnitude = std::numeric_limits<unsigned long long>::max();
        const bool isSigned = c.conv == 'd' || c.conv == 'i';
        switch (c.length) {
            case Length::kShort:
                if (isSigned)
                    StoreInteger<ViInt16>(c, negative, magnitude);
                else
                    StoreInteger<ViUInt16>(c, negative, magnitude);
                break;
            case Length::kLongLong:
                if (isSigned)
                    StoreInteger<ViInt64>(c, negative, magnitude);
                else
                    StoreInteger<ViUInt64>(c, negative, magnitude);
                break;
            default:  // none and 'l': ViInt32
                if (isSigned)
                    StoreInteger<ViInt32>(c, negative, magnitude);
                else
                    StoreInteger<ViUInt32>(c, negative, magnitude);
                break;
        }
        return VI_SUCCESS;
    }

    // Gathers the characters of a number piece by piece and leaves the conversion to strtod_l or
    // strtof_l. "-12.5e3V" is taken as sign, "12", ".", "5", "e" and "3", gives -12500 and leaves
    // 'V' in the source.
    ViStatus ScanReal(const Conversion& c) {
        ViStatus st = SkipSpace();
        if (st < 0) return st;
        const size_t limit = Limit(c, 256);
        std::string tok;
        auto isDigit = [](int b) { return b >= '0' && b <= '9'; };
        st = Take(&tok, 1, [](int b) { return b == '+' || b == '-'; });
        if (st < 0) return st;
        int first = 0;
        st = in_.Peek(&first);
        if (st < 0) return st;
        if (first == 'i' || first == 'I' || first == 'n' || first == 'N') {
            st = Take(&tok, std::min<size_t>(limit, tok.size() + 8), [](int b) { return std::isalpha(b) != 0; });
            if (st < 0) return st;
        } else {
            const size_t before = tok.size();
            st = Take(&tok, limit, isDigit);
            if (st < 0) return st;
            st = Take(&tok, std::min(limit, tok.size() + 1), [](int b) { return b == '.'; });
            if (st < 0) return st;
            st = Take(&tok, limit, isDigit);
            if (st < 0) return st;
            if (tok.find_first_of("0123456789", before) == std::string::npos) return kMismatch;
            const size_t mark = tok.size();
            st = Take(&tok, std::min(limit, tok.size() + 1), [](int b) { return b == 'e' || b == 'E'; });
            if (st < 0) return st;
            if (tok.size() > mark) {
                st = Take(&tok, std::min(limit, tok.size() + 1), [](int b) { return b == '+' || b == '-'; });
                if (st < 0) return st;
                st = Take(&tok, limit, isDigit);
                if (st < 0) return st;
            }
        }
        char* end = nullptr;
        if (c.length == Length::kLong) {
            const double v = ::strtod_l(tok.c_str(), &end, ScopedCLocale::CLocale());
            if (end == tok.c_str()) return kMismatch;
            Store<double>(c, v);
            return VI_SUCCESS;
        }
        // Straight to float: rounding through double can land on the wrong float, and a value
        // beyond float's range must become infinity, not an undefined conversion.
        const float v = ::strtof_l(tok.c_str(), &end, ScopedCLocale::CLocale());
        if (end == tok.c_str()) return kMismatch;
        Store<float>(c, v);
        return VI_SUCCESS;
    }

    ViStatus ScanChars(const Conversion& c) {
        const size_t n = c.width > 0 ? static_cast<size_t>(c.width) : 1;
        char* dst = c.suppress ? nullptr : va_arg(*args_, char*);
        for (size_t i = 0; i < n; ++i) {
            int b = 0;
            const ViStatus st = in_.Peek(&b);
            if (st < 0) return st;
            if (b < 0) return kMismatch;
            if (dst) dst[i] = static_cast<char>(b);
            in_.Advance();
        }
        return VI_SUCCESS;
    }

    // %s, %[...], %t and %T store at most width characters and a NUL.
    ViStatus ScanString(const Conversion& c) {
        if (c.conv == 's') {
            const ViStatus st = SkipSpace();
            if (st < 0) return st;
        }
        char* dst = c.suppress ? nullptr : va_arg(*args_, char*);
        const size_t limit = Limit(c, std::numeric_limits<size_t>::max());
        size_t n = 0;
        ViStatus st = VI_SUCCESS;
        while (n < limit) {
            int b = 0;
            st = in_.Peek(&b);
            // Leaves the loop instead of returning, so that the text read so far still gets its
            // NUL before the error is reported.
            if (st < 0) break;
            if (b < 0) break;
            bool accept = false;
            bool last = false;
            switch (c.conv) {
                case 's':
                    accept = !IsSpace(b);
                    break;
                case '[':
                    accept = c.scanset[b];
                    break;
                case 't':
                    accept = true;
                    break;
                default:
                    accept = true;
                    last = b == '\n';
                    break;  // 'T'
            }
            if (!accept) break;
            if (dst) dst[n] = static_cast<char>(b);
            ++n;
            in_.Advance();
            if (last) break;
        }
        if (dst) dst[n] = '\0';
        if (st < 0) return st;
        // %t and %T take the rest of the message, which may already be empty.
        if (n == 0 && (c.conv == 's' || c.conv == '[')) return kMismatch;
        return VI_SUCCESS;
    }

    MessageSource& in_;
    va_list* args_;
};

}  // namespace

ViStatus CheckWriteFormat(const char* format) { return CheckFormat(format, ParseWriteConversion); }
ViStatus CheckReadFormat(const char* format) { return CheckFormat(format, ParseReadConversion); }

// Checking first means a malformed format adds no text and uses no argument. A failure in
// FormatOne, such as a null %s, still leaves the text built before it in the output.
ViStatus FormatText(const char* format, va_list* args, std::string* out) {
    const ViStatus checked = CheckWriteFormat(format);
    if (checked < 0) return checked;
    ScopedCLocale cLocale;
    for (const char* p = format; *p != '\0';) {
        if (*p != '%') {
            out->push_back(*p++);
            continue;
        }
        ++p;
        Conversion c;
        ViStatus st = ParseWriteConversion(p, &c);
        if (st < 0) return st;
        st = FormatOne(c, args, out);
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

// Follows the format and stops at the first failure; conversions finished before it have already
// stored their values. "%d,%d" on "3;4" stores 3, then fails at the comma with ';' unread.
ViStatus ScanText(const char* format, va_list* args, MessageSource& in) {
    const ViStatus checked = CheckReadFormat(format);
    if (checked < 0) return checked;
    Scanner scanner(in, args);
    for (const char* p = format; *p != '\0';) {
        const char ch = *p;
        ViStatus st = VI_SUCCESS;
        if (IsSpace(static_cast<unsigned char>(ch))) {
            ++p;
            st = scanner.SkipSpace();
        } else if (ch != '%') {
            ++p;
            st = scanner.MatchLiteral(ch);
        } else {
            ++p;
            Conversion c;
            st = ParseReadConversion(p, &c);
            if (st >= 0) st = scanner.Convert(c);
        }
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

}  // namespace zxvisa
