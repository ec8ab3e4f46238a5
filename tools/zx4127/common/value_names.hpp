// Names for the driver's value constants, so that users can write "dcv" or "software"
// where the driver takes a ZX4127_VAL_ code.
#pragma once

#include <string>
#include <vector>

#include "ZX4127.h"

namespace zxcli {

struct ValueName {
    const char* name;
    ViInt32 value;
    const char* description;
};

const std::vector<ValueName>& MeasurementFunctions();

// The names accepted for the values of an Int32 attribute (empty when it takes plain numbers).
const std::vector<ValueName>& ValueNamesOf(ViAttr attribute);

// A name of the list (any case) or an integer; false when it is neither.
bool ParseNamedValue(const std::vector<ValueName>& names, const std::string& text, ViInt32& out);

// "dcv, acv, ..." for usage messages.
std::string ListNames(const std::vector<ValueName>& names);

}  // namespace zxcli
