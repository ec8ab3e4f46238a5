// Readings as a person reads them: the function's unit with an SI prefix, and OVERLOAD for the
// value the instrument sends when the input is beyond the range.
#pragma once

#include <string>

#include "ZX4127.h"

namespace zxcli {

// "V", "A", "Ω", "Hz", "s", "°C", "F" (UTF-8); "" for a code the tool does not know.
const char* UnitOf(ViInt32 function);

// The instrument's overload reading, 9.9E+37 (either sign).
bool IsOverload(double value);

// "2.50000 V", "12.3456 kΩ", "OVERLOAD": digits significant digits, the prefix chosen for the
// size of basis (the value itself when basis is 0), so a column of readings keeps one prefix.
// No prefix for degrees. An empty unit gives the bare number.
std::string FormatWithUnit(double value, const char* unit, int digits, double basis = 0.0);

}  // namespace zxcli
