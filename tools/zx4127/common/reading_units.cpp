#include "common/reading_units.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zxcli {

namespace {

const char* const kDegrees =
    "\xC2\xB0"
    "C";

// The prefixes the panel shows, from pico to giga.
const char* PrefixOf(int exponent) {
    switch (exponent) {
        case -12:
            return "p";
        case -9:
            return "n";
        case -6:
            return "\xC2\xB5";
        case -3:
            return "m";
        case 3:
            return "k";
        case 6:
            return "M";
        case 9:
            return "G";
        default:
            return "";
    }
}

}  // namespace

const char* UnitOf(ViInt32 function) {
    switch (function) {
        case ZX4127_VAL_DC_VOLTS:
        case ZX4127_VAL_AC_VOLTS:
        case ZX4127_VAL_DIODE:
            return "V";
        case ZX4127_VAL_DC_CURRENT:
        case ZX4127_VAL_AC_CURRENT:
            return "A";
        case ZX4127_VAL_2_WIRE_RES:
        case ZX4127_VAL_4_WIRE_RES:
        case ZX4127_VAL_CONTINUITY:
            return "\xCE\xA9";
        case ZX4127_VAL_FREQ:
            return "Hz";
        case ZX4127_VAL_PERIOD:
            return "s";
        case ZX4127_VAL_TEMPERATURE:
            return kDegrees;
        case ZX4127_VAL_CAPACITANCE:
            return "F";
        default:
            return "";
    }
}

bool IsOverload(double value) { return std::fabs(value) >= 9.9e37; }

std::string FormatWithUnit(double value, const char* unit, int digits, double basis) {
    if (IsOverload(value)) return "OVERLOAD";
    char text[64];
    if (unit == nullptr || unit[0] == '\0') {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        return text;
    }
    int exponent = 0;
    const double size = std::fabs(basis != 0.0 ? basis : value);
    if (size != 0.0 && std::isfinite(size) && std::strcmp(unit, kDegrees) != 0) {
        exponent = static_cast<int>(std::floor(std::log10(size) / 3.0)) * 3;
        exponent = exponent < -12 ? -12 : exponent > 9 ? 9 : exponent;
    }
    std::snprintf(text, sizeof text, "%#.*g %s%s", digits, value / std::pow(10.0, exponent), PrefixOf(exponent), unit);
    return text;
}

}  // namespace zxcli
