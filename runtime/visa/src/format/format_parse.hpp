// The conversions of viPrintf / viScanf formats, parsed and checked the same way for both
// directions, and the C locale instrument traffic is converted in.
#pragma once

#include <locale.h>

#include <string>

#include "vi_types.h"

namespace zxvisa {

// Instrument traffic uses '.' as the decimal point whatever locale the host program set.
class ScopedCLocale {
public:
    ScopedCLocale() : previous_(::uselocale(CLocale())) {}
    ~ScopedCLocale() { ::uselocale(previous_); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

    static locale_t CLocale() {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        return c ? c : LC_GLOBAL_LOCALE;
    }

private:
    locale_t previous_;
};

constexpr int kMaxFieldWidth = 65535;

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
    bool scanset[256] = {};
};

bool IsIntegerConv(char c);
bool IsRealConv(char c);

// p points just past '%'; on success it points past the conversion character.
// VI_ERROR_INV_FMT for a malformed conversion, VI_ERROR_NSUP_FMT for one we do not offer.
ViStatus ParseWriteConversion(const char*& p, Conversion* c);
ViStatus ParseReadConversion(const char*& p, Conversion* c);

}  // namespace zxvisa
