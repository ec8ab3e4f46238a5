/*
 * Maps attribute names and ids to the id, value type and write permission held in one constant
 * table. A lookup reads the user's text as either a number or a bare upper-case name, then scans
 * for the first row that agrees. The table is built on first use and stays unchanged, so the entry
 * pointers a lookup hands out remain valid while the program runs.
 */
#include "common/attribute_table.hpp"

#include <cstdlib>

#include "common/text_util.hpp"

namespace zxcli {

const std::vector<AttributeEntry>& Attributes() {
    using T = AttributeType;
    // Names must be upper case and without the prefix, because FindAttribute compares its
    // upper-cased, stripped text with them exactly. A repeated name or id would be hidden behind
    // its first row.
    static const std::vector<AttributeEntry> table = {
        {"RANGE_CHECK", ZX4127_ATTR_RANGE_CHECK, T::Boolean, true},
        {"QUERY_INSTRUMENT_STATUS", ZX4127_ATTR_QUERY_INSTRUMENT_STATUS, T::Boolean, true},
        {"CACHE", ZX4127_ATTR_CACHE, T::Boolean, true},
        {"SIMULATE", ZX4127_ATTR_SIMULATE, T::Boolean, true},
        {"RECORD_COERCIONS", ZX4127_ATTR_RECORD_COERCIONS, T::Boolean, true},
        {"DRIVER_SETUP", ZX4127_ATTR_DRIVER_SETUP, T::String, false},
        {"INTERCHANGE_CHECK", ZX4127_ATTR_INTERCHANGE_CHECK, T::Boolean, true},
        {"SPECIFIC_DRIVER_PREFIX", ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX, T::String, false},
        {"IO_RESOURCE_DESCRIPTOR", ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR, T::String, false},
        {"LOGICAL_NAME", ZX4127_ATTR_LOGICAL_NAME, T::String, false},
        {"SUPPORTED_INSTRUMENT_MODELS", ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS, T::String, false},
        {"GROUP_CAPABILITIES", ZX4127_ATTR_GROUP_CAPABILITIES, T::String, false},
        {"INSTRUMENT_FIRMWARE_REVISION", ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION, T::String, false},
        {"INSTRUMENT_MANUFACTURER", ZX4127_ATTR_INSTRUMENT_MANUFACTURER, T::String, false},
        {"INSTRUMENT_MODEL", ZX4127_ATTR_INSTRUMENT_MODEL, T::String, false},
        {"SPECIFIC_DRIVER_VENDOR", ZX4127_ATTR_SPECIFIC_DRIVER_VENDOR, T::String, false},
        {"SPECIFIC_DRIVER_DESCRIPTION", ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION, T::String, false},
        {"SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, T::Int32,
         false},
        {"SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, T::Int32,
         false},
        {"SPECIFIC_DRIVER_REVISION", ZX4127_ATTR_SPECIFIC_DRIVER_REVISION, T::String, false},
        {"SYSTEM_SERIAL_NUMBER", ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, T::String, false},
        {"STATUS_SERVICE_REQUEST_ENABLE_REGISTER", ZX4127_ATTR_STATUS_SERVICE_REQUEST_ENABLE_REGISTER, T::Int32, true},
        {"STATUS_STANDARD_EVENT_ENABLE_REGISTER", ZX4127_ATTR_STATUS_STANDARD_EVENT_ENABLE_REGISTER, T::Int32, true},
        {"FREQUENCY_VOLTAGE_RANGE", ZX4127_ATTR_FREQUENCY_VOLTAGE_RANGE, T::Real64, true},
        {"FUNCTION", ZX4127_ATTR_FUNCTION, T::Int32, true},
        {"RANGE", ZX4127_ATTR_RANGE, T::Real64, true},
        {"TRIGGER_SOURCE", ZX4127_ATTR_TRIGGER_SOURCE, T::Int32, true},
        {"TRIGGER_DELAY", ZX4127_ATTR_TRIGGER_DELAY, T::Real64, true},
        {"RESOLUTION_ABSOLUTE", ZX4127_ATTR_RESOLUTION_ABSOLUTE, T::Real64, true},
        {"SAMPLE_COUNT", ZX4127_ATTR_SAMPLE_COUNT, T::Int32, true},
        {"TRIGGER_COUNT", ZX4127_ATTR_TRIGGER_COUNT, T::Int32, true},
        {"TRIGGER_SLOPE", ZX4127_ATTR_TRIGGER_SLOPE, T::Int32, true},
    };
    return table;
}

const AttributeEntry* FindAttribute(const std::string& nameOrId) {
    long long id = 0;
    // The result picks the comparison for the whole scan: text that parses as an integer is
    // matched against ids alone, other text against names alone.
    const bool numeric = ParseInteger(nameOrId, id);
    std::string name = ToUpper(nameOrId);
    const std::string prefix = "ZX4127_ATTR_";
    // Upper-casing came first, so zx4127_attr_range loses its 12 prefix characters and becomes
    // RANGE, which matches that row but not RANGE_CHECK.
    if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
    for (const AttributeEntry& entry : Attributes()) {
        // The id is widened to long long, so a number too large for ViAttr cannot wrap onto a
        // valid id.
        if (numeric ? static_cast<long long>(entry.id) == id : name == entry.name) return &entry;
    }
    return nullptr;
}

const char* TypeName(AttributeType type) {
    switch (type) {
        case AttributeType::Boolean:
            return "ViBoolean";
        case AttributeType::Int32:
            return "ViInt32";
        case AttributeType::Real64:
            return "ViReal64";
        case AttributeType::String:
            return "ViString";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast. With no
    // default label, compilers can warn when a new type lacks a case.
    return "?";
}

}  // namespace zxcli
