/*
 * Reads what follows a '%' into a Conversion and refuses what is malformed or not offered. The
 * write and read parsers share the helpers for numbers and lengths, and all of them move the
 * caller's pointer as they go. CheckFormat runs one parser over a whole format and discards the
 * results, so that a bad format is found before any argument is used.
 */
#include "format/format_parse.hpp"

#include <cctype>
#include <cstring>

#include "format/formatted_io.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// The limit is tested after each digit, so v never exceeds 655359 (65535 * 10 + 9) and cannot
// overflow. Without any digit the result is 0, which is how "%.f" gets precision 0.
ViStatus ParseNumber(const char*& p, int* out) {
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v * 10 + (*p++ - '0');
        if (v > kMaxFieldWidth) return VI_ERROR_INV_FMT;
    }
    *out = static_cast<int>(v);
    return VI_SUCCESS;
}

// Leaves p on the conversion character: for "lld" it stores kLongLong and stops at 'd'. Without a
// modifier the length stays as it was.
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

ViStatus ParseScanset(const char*& p, Conversion* c) {
    if (*p == '^') {
        c->scansetNegated = true;
        ++p;
    }
    bool first = true;
    for (;; first = false) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == '\0') return VI_ERROR_INV_FMT;
        // A ']' in first place, also after '^', is a member of the set and does not close it.
        if (ch == ']' && !first) {
            ++p;
            break;
        }
        // "a-z" is a range; a '-' first or last stands for itself.
        if (p[1] == '-' && p[2] != ']' && p[2] != '\0') {
            const unsigned char hi = static_cast<unsigned char>(p[2]);
            // The counter is wider than a byte, so a range ending at 255 still terminates.
            for (unsigned v = ch; v <= hi; ++v) c->scanset[v] = true;
            p += 3;
        } else {
            c->scanset[ch] = true;
            ++p;
        }
    }
    // Inverted once here, so scanning needs a single lookup per byte.
    if (c->scansetNegated)
        for (bool& b : c->scanset) b = !b;
    return VI_SUCCESS;
}

template <typename Parse>
ViStatus CheckFormat(const char* format, Parse parse) {
    if (!format) return VI_ERROR_INV_FMT;
    for (const char* p = format; *p != '\0';) {
        // The parser consumes the second '%' of "%%", so it is not mistaken for the start of
        // another conversion.
        if (*p++ != '%') continue;
        Conversion c;
        const ViStatus st = parse(p, &c);
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

}  // namespace

// strchr also finds the terminating NUL, so the parsers reject '\0' before they ask this.
bool IsIntegerConv(char c) { return std::strchr("diuxXo", c) != nullptr; }
bool IsRealConv(char c) { return std::strchr("fFeEgG", c) != nullptr; }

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

ViStatus ParseReadConversion(const char*& p, Conversion* c) {
    if (*p == '*') {
        c->suppress = true;
        ++p;
    }
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        // With 0 refused, a width above 0 means one was given and -1 means none.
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
    // p already stands behind the '[', where ParseScanset expects it.
    if (c->conv == '[') return ParseScanset(p, c);
    if (std::strchr("sctT%", c->conv)) return VI_SUCCESS;
    return VI_ERROR_NSUP_FMT;
}

ViStatus CheckWriteFormat(const char* format) { return CheckFormat(format, ParseWriteConversion); }
ViStatus CheckReadFormat(const char* format) { return CheckFormat(format, ParseReadConversion); }

}  // namespace zxvisa
