// Who made this VISA and which version of the standard it follows: answered by every session.
#pragma once

#include "core/attributes.hpp"
#include "vi_types.h"

namespace zxvisa {

constexpr const char* kManufacturerName = "ZX4127 project";
// No VXIplug&play vendor id has been assigned to us; 0 says so.
constexpr ViUInt16 kManufacturerId = 0;
// ViVersion: major in the upper 12 bits, minor in the next 12, sub-minor in the low 8.
constexpr ViUInt32 kImplementationVersion = 0x00100000u;  // 1.0.0
constexpr ViUInt32 kSpecificationVersion = 0x00500800u;   // 5.8.0

// VI_SUCCESS and the value for the library-wide attributes; VI_ERROR_NSUP_ATTR for others.
ViStatus LibraryAttribute(ViAttr attribute, AttrValue* value);
// VI_ERROR_ATTR_READONLY for the library-wide attributes; VI_ERROR_NSUP_ATTR for others.
ViStatus SetLibraryAttribute(ViAttr attribute);

}  // namespace zxvisa
