// viPrintf: each checked conversion handed to snprintf in the C locale, with VISA's lengths.
#include <cstdio>
#include <limits>
#include <vector>

#include "format/format_parse.hpp"
#include "format/formatted_io.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// snprintf into a growing string; cFormat is one C conversion built by us from a checked one.
template <typename T>
ViStatus AppendFormatted(std::string* out, const std::string& cFormat, T value) {
    char small[128];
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

ViStatus FormatOne(Conversion& c, va_list* args, std::string* out) {
    if (c.conv == '%') {
        out->push_back('%');
        return VI_SUCCESS;
    }
    if (c.widthArg) {
        int w = va_arg(*args, int);
        if (w < 0) {
            c.flags += '-';
            w = w == std::numeric_limits<int>::min() ? kMaxFieldWidth : -w;
        }
        c.width = w > kMaxFieldWidth ? kMaxFieldWidth : w;
    }
    if (c.precisionArg) {
        const int pr = va_arg(*args, int);
        c.precision = pr < 0 ? -1 : (pr > kMaxFieldWidth ? kMaxFieldWidth : pr);
    }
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
        if (c.length == Length::kShort) cFormat += "h";
        cFormat += c.conv;
        if (isSigned) return AppendFormatted(out, cFormat, va_arg(*args, int));
        return AppendFormatted(out, cFormat, va_arg(*args, unsigned int));
    }
    cFormat += c.conv;
    if (IsRealConv(c.conv)) return AppendFormatted(out, cFormat, va_arg(*args, double));
    if (c.conv == 'c') return AppendFormatted(out, cFormat, va_arg(*args, int));
    const char* s = va_arg(*args, const char*);
    if (!s) return VI_ERROR_INV_PARAMETER;
    return AppendFormatted(out, cFormat, s);
}

}  // namespace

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

}  // namespace zxvisa
