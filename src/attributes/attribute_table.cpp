// The driver's attribute table: 20 inherent, 4 instrument-specific and 8 class attributes.
#include "ZX4127.h"
#include "attributes/accessors.hpp"
#include "attributes/attribute_registry.hpp"

namespace attributes {
namespace {

using namespace zx4127;

// ZX_RW(Boolean, CACHE) becomes RegisterBoolean(ZX4127_ATTR_CACHE, "ZX4127_ATTR_CACHE", Get_CACHE,
// Set_CACHE). NAME is used solely with # and ##, so a macro that happens to share its name is not
// expanded first. An accessor whose signature does not fit KIND fails to compile.
#define ZX_RW(KIND, NAME) Register##KIND(ZX4127_ATTR_##NAME, "ZX4127_ATTR_" #NAME, Get_##NAME, Set_##NAME)
// The null setter is what marks a row read-only: HasSetter then returns false and SetterAs returns
// null.
#define ZX_RO(KIND, NAME) Register##KIND(ZX4127_ATTR_##NAME, "ZX4127_ATTR_" #NAME, Get_##NAME, nullptr)

// A namespace-scope object: complete once the library has loaded, before any exported call.
const AttributeRegistry kDriverAttributes{
    ZX_RW(Boolean, RANGE_CHECK),
    ZX_RW(Boolean, QUERY_INSTRUMENT_STATUS),
    ZX_RW(Boolean, CACHE),
    ZX_RW(Boolean, SIMULATE),
    ZX_RW(Boolean, RECORD_COERCIONS),
    ZX_RO(String, DRIVER_SETUP),
    ZX_RW(Boolean, INTERCHANGE_CHECK),
    ZX_RO(String, SPECIFIC_DRIVER_PREFIX),
    ZX_RO(String, IO_RESOURCE_DESCRIPTOR),
    ZX_RO(String, LOGICAL_NAME),
    ZX_RO(String, SUPPORTED_INSTRUMENT_MODELS),
    ZX_RO(String, GROUP_CAPABILITIES),
    ZX_RO(String, INSTRUMENT_FIRMWARE_REVISION),
    ZX_RO(String, INSTRUMENT_MANUFACTURER),
    ZX_RO(String, INSTRUMENT_MODEL),
    ZX_RO(String, SPECIFIC_DRIVER_VENDOR),
    ZX_RO(String, SPECIFIC_DRIVER_DESCRIPTION),
    ZX_RO(Int32, SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION),
    ZX_RO(Int32, SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION),
    ZX_RO(String, SPECIFIC_DRIVER_REVISION),

    ZX_RO(String, SYSTEM_SERIAL_NUMBER),
    ZX_RW(Int32, STATUS_SERVICE_REQUEST_ENABLE_REGISTER),
    ZX_RW(Int32, STATUS_STANDARD_EVENT_ENABLE_REGISTER),
    ZX_RW(Real64, FREQUENCY_VOLTAGE_RANGE),

    ZX_RW(Int32, FUNCTION),
    ZX_RW(Real64, RANGE),
    ZX_RW(Int32, TRIGGER_SOURCE),
    ZX_RW(Real64, TRIGGER_DELAY),
    ZX_RW(Real64, RESOLUTION_ABSOLUTE),
    ZX_RW(Int32, SAMPLE_COUNT),
    ZX_RW(Int32, TRIGGER_COUNT),
    ZX_RW(Int32, TRIGGER_SLOPE),
};

#undef ZX_RW
#undef ZX_RO

}  // namespace

// Hands out a reference to the one table, without a copy. Initialisers of namespace-scope objects
// in other source files must not call this, since the order of construction between source files
// is not fixed.
const AttributeRegistry& DriverAttributes() { return kDriverAttributes; }

}  // namespace attributes
