// The attribute table: ids, names, types, access, order, and first-registration-wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "attributes/attribute_registry.hpp"

namespace {

using attributes::AttributeValueType;
using attributes::DriverAttributes;

// One expected registry entry. There is no column for readability because every attribute must
// have a getter; writable says whether it must have a setter too.
struct Row {
    ViAttr id;
    const char* name;
    AttributeValueType type;
    const char* typeName;
    bool writable;
};

constexpr AttributeValueType B = AttributeValueType::ViBoolean;
constexpr AttributeValueType I = AttributeValueType::ViInt32;
constexpr AttributeValueType R = AttributeValueType::ViReal64;
constexpr AttributeValueType S = AttributeValueType::ViString;

// Written out by number, not through the header's macros, so a wrong macro value shows.
const std::vector<Row> kTable = {
    {1050002, "ZX4127_ATTR_RANGE_CHECK", B, "ViBoolean", true},
    {1050003, "ZX4127_ATTR_QUERY_INSTRUMENT_STATUS", B, "ViBoolean", true},
    {1050004, "ZX4127_ATTR_CACHE", B, "ViBoolean", true},
    {1050005, "ZX4127_ATTR_SIMULATE", B, "ViBoolean", true},
    {1050006, "ZX4127_ATTR_RECORD_COERCIONS", B, "ViBoolean", true},
    {1050007, "ZX4127_ATTR_DRIVER_SETUP", S, "ViString", false},
    {1050021, "ZX4127_ATTR_INTERCHANGE_CHECK", B, "ViBoolean", true},
    {1050302, "ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX", S, "ViString", false},
    {1050304, "ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR", S, "ViString", false},
    {1050305, "ZX4127_ATTR_LOGICAL_NAME", S, "ViString", false},
    {1050327, "ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS", S, "ViString", false},
    {1050401, "ZX4127_ATTR_GROUP_CAPABILITIES", S, "ViString", false},
    {1050510, "ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION", S, "ViString", false},
    {1050511, "ZX4127_ATTR_INSTRUMENT_MANUFACTURER", S, "ViString", false},
    {1050512, "ZX4127_ATTR_INSTRUMENT_MODEL", S, "ViString", false},
    {1050513, "ZX4127_ATTR_SPECIFIC_DRIVER_VENDOR", S, "ViString", false},
    {1050514, "ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION", S, "ViString", false},
    {1050515, "ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", I, "ViInt32", false},
    {1050516, "ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", I, "ViInt32", false},
    {1050551, "ZX4127_ATTR_SPECIFIC_DRIVER_REVISION", S, "ViString", false},
    {1150003, "ZX4127_ATTR_SYSTEM_SERIAL_NUMBER", S, "ViString", false},
    {1150009, "ZX4127_ATTR_STATUS_SERVICE_REQUEST_ENABLE_REGISTER", I, "ViInt32", true},
    {1150017, "ZX4127_ATTR_STATUS_STANDARD_EVENT_ENABLE_REGISTER", I, "ViInt32", true},
    {1150047, "ZX4127_ATTR_FREQUENCY_VOLTAGE_RANGE", R, "ViReal64", true},
    {1250001, "ZX4127_ATTR_FUNCTION", I, "ViInt32", true},
    {1250002, "ZX4127_ATTR_RANGE", R, "ViReal64", true},
    {1250004, "ZX4127_ATTR_TRIGGER_SOURCE", I, "ViInt32", true},
    {1250005, "ZX4127_ATTR_TRIGGER_DELAY", R, "ViReal64", true},
    {1250008, "ZX4127_ATTR_RESOLUTION_ABSOLUTE", R, "ViReal64", true},
    {1250301, "ZX4127_ATTR_SAMPLE_COUNT", I, "ViInt32", true},
    {1250304, "ZX4127_ATTR_TRIGGER_COUNT", I, "ViInt32", true},
    {1250334, "ZX4127_ATTR_TRIGGER_SLOPE", I, "ViInt32", true},
};

TEST(AttributeRegistry, EveryRowOfTheTableIsFoundWithItsNameTypeAndAccess) {
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.name);
        // Find returns a pointer, null for an unknown id. The ASSERT below ends the whole test at
        // the first missing row, since the remaining checks would dereference it.
        const attributes::AttributeInfo* info = DriverAttributes().Find(row.id);
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(row.id, info->id);
        EXPECT_EQ(row.name, info->name);
        EXPECT_EQ(row.typeName, info->typeName);
        EXPECT_EQ(row.type, info->valueType);
        EXPECT_TRUE(info->HasGetter());
        EXPECT_EQ(row.writable, info->HasSetter());
        // The accessors are stored under the alternative of the row's own type.
        EXPECT_EQ(static_cast<std::size_t>(row.type), info->getter.index());
        // Holds for read-only rows as well: the absent setter is still stored under the
        // alternative for its type. The comparison also ties the order of the AttributeValueType
        // values to the order of the variant's alternatives, so neither can be rearranged alone.
        EXPECT_EQ(static_cast<std::size_t>(row.type), info->setter.index());
    }
}

TEST(AttributeRegistry, HoldsExactlyTheTableInAscendingOrder) {
    std::vector<ViAttr> expected;
    for (const Row& row : kTable) expected.push_back(row.id);
    // The count is written out, so a row dropped from both the registry and kTable still shows. A
    // new attribute needs its row at the sorted position and a higher number here.
    EXPECT_EQ(32u, DriverAttributes().Size());
    // Compares content and order at once: an extra id, a missing one or two swapped ones all fail.
    EXPECT_EQ(expected, DriverAttributes().Ids());
    EXPECT_TRUE(std::is_sorted(expected.begin(), expected.end()));
}

// Probes both neighbours of each id, where a search that settles for the nearest entry would give
// itself away. 1050007 contributes 1050008, which must not be found.
TEST(AttributeRegistry, IdsNextToRegisteredOnesAreNotFound) {
    std::set<ViAttr> registered;
    for (const Row& row : kTable) registered.insert(row.id);
    std::vector<ViAttr> probes = {0u, 1u, 1050000u, 0xFFFFFFFFu};
    for (const Row& row : kTable) {
        probes.push_back(row.id - 1);
        probes.push_back(row.id + 1);
    }
    for (ViAttr id : probes) {
        // In a run of consecutive ids a neighbour may itself be registered: 1050003 - 1 is
        // 1050002. Such probes are skipped.
        if (registered.count(id)) continue;
        EXPECT_EQ(nullptr, DriverAttributes().Find(id)) << id;
    }
}

// The three getters differ in signature, so each fits only one kind of registration. They are not
// called in this test; they serve as addresses to compare.
ViStatus FirstGetter(ViSession, ViConstString, ViBoolean*) { return 1; }
ViStatus SecondGetter(ViSession, ViConstString, ViInt32*) { return 2; }
ViStatus StringGetter(ViSession, ViConstString, ViInt32, ViChar[]) { return 3; }

TEST(AttributeRegistry, TheFirstRegistrationOfAnIdWins) {
    // Id 7 is registered twice with different types, so a mix of both entries would show in the
    // name, the type or the getter. Id 3 comes last in the list but must come first in Ids(),
    // which proves the sorting.
    const attributes::AttributeRegistry registry{
        attributes::RegisterBoolean(7, "ZX4127_ATTR_FIRST", FirstGetter, nullptr),
        attributes::RegisterInt32(7, "ZX4127_ATTR_SECOND", SecondGetter, nullptr),
        attributes::RegisterString(3, "ZX4127_ATTR_OTHER", StringGetter, nullptr),
    };
    EXPECT_EQ(2u, registry.Size());
    const attributes::AttributeInfo* info = registry.Find(7);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("ZX4127_ATTR_FIRST", info->name);
    EXPECT_EQ("ViBoolean", info->typeName);
    EXPECT_EQ(&FirstGetter, info->GetterAs<attributes::BooleanGetter>());
    // Asking for a getter of the wrong type gives null, so a caller can test the result instead of
    // handling an exception.
    EXPECT_EQ(nullptr, info->GetterAs<attributes::Int32Getter>());
    EXPECT_EQ((std::vector<ViAttr>{3, 7}), registry.Ids());
}

}  // namespace
