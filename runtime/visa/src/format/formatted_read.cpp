// viScanf: input scanned against a checked format; every store is bounded by the field width.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "format/format_parse.hpp"
#include "format/formatted_io.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// Input that does not match the format.
constexpr ViStatus kMismatch = VI_ERROR_IO;

// A fixed set, independent of the host's locale; the -1 that marks the end of the message is not a
// space.
bool IsSpace(int b) { return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f'; }

// Consumes one message. A byte is looked at with Peek and taken with Advance only once it is
// accepted, so the first byte that does not fit stays for the next conversion. The argument list
// is held by pointer, so each va_arg moves the caller's list on as well.
class Scanner {
public:
    Scanner(MessageSource& in, va_list* args) : in_(in), args_(args) {}

    ViStatus SkipSpace() {
        for (;;) {
            int b = 0;
            const ViStatus st = in_.Peek(&b);
            if (st < 0) return st;
            // The end of the message is not an error here; whatever comes next in the format
            // decides whether more input was needed.
            if (b < 0 || !IsSpace(b)) return VI_SUCCESS;
            in_.Advance();
        }
    }

    ViStatus MatchLiteral(char expected) {
        int b = 0;
        const ViStatus st = in_.Peek(&b);
        if (st < 0) return st;
        // The cast brings the expected character into 0 to 255: byte 0xB0 compares as 176, not as
        // -80 where char is signed, and the -1 at the end never matches.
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
        // The limit is for the whole of tok, not for this call, so callers pass tok->size() + 1 to
        // take at most one more byte. Taking nothing is a success; callers check for what they
        // require.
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
        // A suppressed conversion uses up no argument, whereas a null pointer is used up and just
        // not written through.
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
            // "-32768" for a ViInt16 has magnitude 32768, above maxMag 32767, and so gets min(),
            // which is the same value. The negation only sees magnitudes that fit.
            if (negative)
                v = magnitude > maxMag ? Lim::min() : static_cast<T>(-static_cast<long long>(magnitude));
            else
                v = magnitude > maxMag ? Lim::max() : static_cast<T>(magnitude);
        } else {
            const unsigned long long maxMag = static_cast<unsigned long long>(Lim::max());
            const T m = magnitude > maxMag ? Lim::max() : static_cast<T>(magnitude);
            // A minus sign wraps modulo the type's range: "-1" read into a ViUInt16 gives 65535.
            v = negative ? static_cast<T>(0 - m) : m;
        }
        Store<T>(c, v);
    }

    // Sign and prefix are collected in tok, which counts them against the width, and the digits to
    // convert are kept apart. With %i, "0x1F" leaves "0x" in tok and "01F" in digits, read in base
    // 16 as 31; "017" becomes octal 15.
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
                // A lone "0" is a complete number, so the zero counts as a digit even if nothing
                // follows.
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
        // What the sign and prefix leave of the width: "%4x" on "-0x1F" has room for one digit,
        // takes the 1 and leaves the F in the source.
        const size_t room = limit > tok.size() ? limit - tok.size() : 0;
        std::string more;
        st = Take(&more, room, [base](int b) {
            if (base == 16) return std::isxdigit(b) != 0;
            if (base == 8) return b >= '0' && b <= '7';
            return b >= '0' && b <= '9';
        });
        if (st < 0) return st;
        digits += more;
        // Reached with no digits at all; a sign taken before stays consumed.
        if (digits.empty()) return kMismatch;
        errno = 0;
        unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
        // Overflow becomes the largest magnitude, which StoreInteger then cuts to the limit of the
        // target type.
        if (errno == ERANGE) magnitude = std::numeric_limits<unsigned long long>::max();
        const bool isSigned = c.conv == 'd' || c.conv == 'i';
        // The length selects the type written through the caller's pointer, so the two must agree;
        // with 'l' that is a 32-bit integer even where the host's long has 64 bits.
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

    // Gathers the longest text shaped like a number, then converts it in one go. "1.5E+3V" gives
    // the token "1.5E+3", stores 1500 and leaves the V in the source.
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
            // Eight letters are enough for "infinity", the longest word accepted; strtod or strtof
            // decides whether the letters mean anything.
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
            // At least one digit must stand before the exponent, on either side of the point: "5."
            // and ".5" pass, "." and "-" do not.
            if (tok.find_first_of("0123456789", before) == std::string::npos) return kMismatch;
            const size_t mark = tok.size();
            // Peek shows a single byte, so the letter is taken before it is known whether an
            // exponent follows. For "5E" the conversion uses the "5" and the letter stays
            // consumed.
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
            // Nothing was convertible, for example letters that spell neither infinity nor NaN.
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

    // Takes exactly the width, or one byte without a width, with spaces counted as data and no NUL
    // added. If the message ends early the result is a mismatch, though the bytes before that are
    // already stored.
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
            if (st < 0) break;
            if (b < 0) break;
            bool accept = false;
            bool last = false;
            switch (c.conv) {
                case 's':
                    accept = !IsSpace(b);
                    break;
                case '[':
                    // The end marker was handled above, so b is a byte value and a valid index.
                    accept = c.scanset[b];
                    break;
                case 't':
                    accept = true;
                    break;
                default:
                    accept = true;
                    // The newline itself is stored and consumed before the loop ends.
                    last = b == '\n';
                    break;  // 'T'
            }
            if (!accept) break;
            if (dst) dst[n] = static_cast<char>(b);
            ++n;
            in_.Advance();
            if (last) break;
        }
        // Terminated before any error is returned, so the buffer holds a proper string on every
        // path. "%3s" on "ABCDE" writes "ABC" and a NUL, four bytes in all.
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

// The whole format is checked first, so an error in its last conversion is reported before any
// input is consumed or argument written. A mismatch found later stops the scan, and values stored
// by earlier conversions remain.
ViStatus ScanText(const char* format, va_list* args, MessageSource& in) {
    const ViStatus checked = CheckReadFormat(format);
    if (checked < 0) return checked;
    Scanner scanner(in, args);
    for (const char* p = format; *p != '\0';) {
        const char ch = *p;
        ViStatus st = VI_SUCCESS;
        // White space in the format matches any run of white space in the input, including none.
        if (IsSpace(static_cast<unsigned char>(ch))) {
            ++p;
            st = scanner.SkipSpace();
        } else if (ch != '%') {
            ++p;
            st = scanner.MatchLiteral(ch);
        } else {
            ++p;
            // Fresh for each conversion, because the parsers only set what they find; a width or
            // scanset from the previous one would otherwise carry over.
            Conversion c;
            st = ParseReadConversion(p, &c);
            if (st >= 0) st = scanner.Convert(c);
        }
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

}  // namespace zxvisa
