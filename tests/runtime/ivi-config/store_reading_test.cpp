// Reading a complete store through the calls the driver makes when it resolves a session.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivi_config.h"
#include "store_test_support.hpp"

using namespace storetest;

namespace {

const char* const kFullStore = R"json({
  "_comment": "every kind of object, with non-default values where that shows a fault",
  "softwareModules": [
    { "name": "ZX4127", "description": "the multimeter driver",
      "physicalNames": [ { "name": "CH1", "repCapName": "Channel" },
                         { "name": "TEMP", "repCapName": "Probe" } ],
      "dataComponents": [
        { "name": "Configurable Initial Settings", "type": "structure",
          "members": [ { "name": "Model", "type": "string", "value": "ZX4127" } ] } ] },
    { "name": "Other" }
  ],
  "hardwareAssets": [
    { "name": "Bench1", "description": "rack 3", "ioResourceDescriptor": "TCPIP0::10.0.0.5::5025::SOCKET" }
  ],
  "driverSessions": [
    { "name": "Bench1Session", "description": "the bench meter",
      "softwareModule": "zx4127", "hardwareAsset": "BENCH1",
      "cache": false, "interchangeCheck": true, "queryInstrStatus": true,
      "rangeCheck": false, "recordCoercions": true, "simulate": true,
      "driverSetup": "Model:ZX4127E; TriggerDelay:0.5",
      "virtualNames": [
        { "name": "ch", "mapTo": "CH", "ranges": [ { "min": 1, "max": 3, "startingPhysicalIndex": 1 } ] },
        { "name": "in", "mapTo": "IN", "ranges": [ { "min": 0, "max": 1, "startingPhysicalIndex": 5 },
                                                    { "min": -2, "max": -3 } ] },
        { "name": "Front", "mapTo": "Sub!!CH1" }
      ],
      "dataComponents": [
        { "name": "Note", "description": "free text", "type": "string", "value": "top level" },
        { "name": "Configurable Initial Settings", "type": "Structure",
          "members": [
            { "name": "Model", "type": "String", "value": "ZX4127E" },
            { "name": "SampleCount", "type": "INTEGER", "value": -2147483648 },
            { "name": "TriggerDelay", "type": "real", "value": 0.25 },
            { "name": "WholeReal", "type": "real", "value": 3 },
            { "name": "AutoZero", "type": "Boolean", "value": true },
            { "name": "Limits", "type": "structure",
              "members": [ { "name": "High", "type": "integer", "value": 2147483647 } ] }
          ] }
      ] },
    { "name": "Bare" },
    { "name": "SampleDMM", "description": "shadowed by the logical name of the same name" }
  ],
  "logicalNames": [
    { "name": "BenchDMM", "session": "Bench1Session" },
    { "name": "SampleDMM", "session": "bare" }
  ]
})json";

class FullStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        IviConfig_ClearError();
        ASSERT_EQ(VI_SUCCESS, store_.initStatus());
        ASSERT_EQ(VI_SUCCESS, store_.Load(dir_.Write("store.json", kFullStore))) << PendingDescription();
    }

    IviConfigHandle Session(const char* name) {
        IviConfigHandle session = 0;
        EXPECT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store_.get(), name, &session)) << name;
        return session;
    }

    // The "Configurable Initial Settings" members of a component, as the driver walks them.
    IviConfigHandle InitialSettings(IviConfigHandle component) {
        IviConfigHandle components = 0, structure = 0, members = 0;
        EXPECT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(component, &components));
        EXPECT_EQ(VI_SUCCESS,
                  IviConfig_GetDataComponentItemByName(components, "configurable initial settings", &structure));
        EXPECT_EQ(VI_SUCCESS, IviConfig_GetStructureDataComponentCollection(structure, &members));
        return members;
    }

    TempDir dir_;
    StoreHandle store_;
};

TEST_F(FullStoreTest, LogicalNamesComeBeforeSessionNamesAndIgnoreCase) {
    const struct {
        const char* name;
        const char* session;
    } cases[] = {
        {"BenchDMM", "Bench1Session"},
        {"benchdmm", "Bench1Session"},
        {"Bench1Session", "Bench1Session"},
        {"BENCH1SESSION", "Bench1Session"},
        {"SampleDMM", "Bare"},
        {"sampleDMM", "Bare"},
        {"bare", "Bare"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.session, SessionText(Session(c.name), IVICONFIG_VAL_NAME));
    }
}

TEST_F(FullStoreTest, FlagsAreReadAndDefaultWhenAbsent) {
    const ViInt32 flags[] = {IVICONFIG_VAL_DRIVER_SESSION_CACHE,
                             IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK,
                             IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS,
                             IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK,
                             IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS,
                             IVICONFIG_VAL_DRIVER_SESSION_SIMULATE};
    const struct {
        const char* session;
        std::vector<ViBoolean> expected;
    } cases[] = {
        {"BenchDMM", {VI_FALSE, VI_TRUE, VI_TRUE, VI_FALSE, VI_TRUE, VI_TRUE}},
        {"Bare", {VI_TRUE, VI_FALSE, VI_FALSE, VI_TRUE, VI_FALSE, VI_FALSE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        const IviConfigHandle session = Session(c.session);
        std::vector<ViBoolean> actual;
        for (ViInt32 flag : flags) {
            ViBoolean value = 7;
            EXPECT_EQ(VI_SUCCESS, IviConfig_GetDriverSessionPropertyViBoolean(session, flag, &value));
            actual.push_back(value);
        }
        EXPECT_EQ(c.expected, actual);
    }
}

TEST_F(FullStoreTest, SessionTextsAndHardwareAsset) {
    const IviConfigHandle session = Session("BenchDMM");
    EXPECT_EQ("Model:ZX4127E; TriggerDelay:0.5", SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    EXPECT_EQ("the bench meter", SessionText(session, IVICONFIG_VAL_DESCRIPTION));

    IviConfigHandle asset = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
    ASSERT_NE(0u, asset);
    EXPECT_EQ("TCPIP0::10.0.0.5::5025::SOCKET", ReadText(IviConfig_GetHardwareAssetPropertyViString, asset,
                                                         IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR));
    EXPECT_EQ("Bench1", ReadText(IviConfig_GetHardwareAssetPropertyViString, asset, IVICONFIG_VAL_NAME));
    EXPECT_EQ("rack 3", ReadText(IviConfig_GetHardwareAssetPropertyViString, asset, IVICONFIG_VAL_DESCRIPTION));
    EXPECT_EQ(VI_SUCCESS, IviConfig_DisposeHandle(asset));
}

TEST_F(FullStoreTest, SessionWithoutReferencesGivesNullHandles) {
    const IviConfigHandle session = Session("Bare");
    IviConfigHandle module = 99, asset = 99;
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetSessionSoftwareModuleReference(session, &module));
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
    EXPECT_EQ(0u, module);
    EXPECT_EQ(0u, asset);
    EXPECT_EQ("", SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetError(0, nullptr)) << "a successful call leaves no pending error";
}

TEST_F(FullStoreTest, InitialSettingsKeepTheirTypesAsWritten) {
    const IviConfigHandle members = InitialSettings(Session("BenchDMM"));
    ViInt32 count = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentCount(members, &count));
    ASSERT_EQ(6, count);

    std::vector<std::string> seen;
    for (ViInt32 i = 1; i <= count; ++i) {
        IviConfigHandle item = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByIndex(members, i, &item));
        const std::string type = DataText(item, IVICONFIG_VAL_DATA_COMPONENT_TYPE);
        std::string value;
        if (type == "String") {
            value = DataText(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE);
        } else if (type == "INTEGER") {
            ViInt32 v = 0;
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetDataComponentPropertyViInt32(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &v));
            value = std::to_string(v);
        } else if (type == "real") {
            ViReal64 v = 0;
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetDataComponentPropertyViReal64(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &v));
            value = std::to_string(v);
        } else if (type == "Boolean") {
            ViBoolean v = 7;
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetDataComponentPropertyViBoolean(item, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &v));
            value = std::to_string(v);
        } else if (type == "structure") {
            IviConfigHandle nested = 0, high = 0;
            ViInt32 v = 0;
            EXPECT_EQ(VI_SUCCESS, IviConfig_GetStructureDataComponentCollection(item, &nested));
            EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByName(nested, "HIGH", &high));
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetDataComponentPropertyViInt32(high, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &v));
            value = "{" + std::to_string(v) + "}";
        }
        seen.push_back(DataText(item, IVICONFIG_VAL_DATA_COMPONENT_NAME) + " " + type + " " + value);
        EXPECT_EQ(VI_SUCCESS, IviConfig_DisposeHandle(item));
    }
    const std::vector<std::string> expected = {
        "Model String ZX4127E",       "SampleCount INTEGER -2147483648",
        "TriggerDelay real 0.250000", "WholeReal real 3.000000",
        "AutoZero Boolean 1",         "Limits structure {2147483647}",
    };
    EXPECT_EQ(expected, seen);
}

TEST_F(FullStoreTest, ModuleInitialSettingsAreSeparateFromTheSessions) {
    IviConfigHandle modules = 0, module = 0, model = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store_.get(), &modules));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module));
    const IviConfigHandle members = InitialSettings(module);
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByName(members, "model", &model));
    EXPECT_EQ("ZX4127", DataText(model, IVICONFIG_VAL_DATA_COMPONENT_VALUE));
}

TEST_F(FullStoreTest, SessionDataComponentsOutsideTheStructure) {
    IviConfigHandle components = 0, note = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(Session("BenchDMM"), &components));
    ViInt32 count = 0;
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentCount(components, &count));
    EXPECT_EQ(2, count);
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByIndex(components, 1, &note));
    EXPECT_EQ("top level", DataText(note, IVICONFIG_VAL_DATA_COMPONENT_VALUE));
    EXPECT_EQ("free text", DataText(note, IVICONFIG_VAL_DESCRIPTION));

    IviConfigHandle empty = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(Session("Bare"), &empty));
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentCount(empty, &count));
    EXPECT_EQ(0, count);
}

TEST_F(FullStoreTest, VirtualNamesAndTheirRanges) {
    IviConfigHandle names = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionVirtualNameCollection(Session("BenchDMM"), &names));
    ViInt32 count = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualNameCount(names, &count));
    std::vector<std::string> seen;
    for (ViInt32 i = 1; i <= count; ++i) {
        IviConfigHandle name = 0, ranges = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualNameItemByIndex(names, i, &name));
        std::string line = ReadText(IviConfig_GetVirtualNamePropertyViString, name, IVICONFIG_VAL_VIRTUAL_NAME_NAME) +
                           "->" +
                           ReadText(IviConfig_GetVirtualNamePropertyViString, name, IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO);
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualNameVirtualRangeCollection(name, &ranges));
        ViInt32 rangeCount = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualRangeCount(ranges, &rangeCount));
        for (ViInt32 r = 1; r <= rangeCount; ++r) {
            IviConfigHandle range = 0;
            ViInt32 min = 0, max = 0, start = 0;
            ASSERT_EQ(VI_SUCCESS, IviConfig_GetVirtualRangeItemByIndex(ranges, r, &range));
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetVirtualRangePropertyViInt32(range, IVICONFIG_VAL_VIRTUAL_RANGE_MIN, &min));
            EXPECT_EQ(VI_SUCCESS,
                      IviConfig_GetVirtualRangePropertyViInt32(range, IVICONFIG_VAL_VIRTUAL_RANGE_MAX, &max));
            EXPECT_EQ(VI_SUCCESS, IviConfig_GetVirtualRangePropertyViInt32(
                                      range, IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX, &start));
            line += " [" + std::to_string(min) + "," + std::to_string(max) + "@" + std::to_string(start) + "]";
            IviConfig_DisposeHandle(range);
        }
        seen.push_back(line);
        IviConfig_DisposeHandle(ranges);
        IviConfig_DisposeHandle(name);
    }
    // The second range of "in" has no starting index: it starts at its own first index.
    const std::vector<std::string> expected = {"ch->CH [1,3@1]", "in->IN [0,1@5] [-2,-3@-2]", "Front->Sub!!CH1"};
    EXPECT_EQ(expected, seen);
}

TEST_F(FullStoreTest, PhysicalNamesOfTheSessionsModule) {
    IviConfigHandle module = 0, physical = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionSoftwareModuleReference(Session("BenchDMM"), &module));
    ASSERT_NE(0u, module);
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModulePhysicalNameCollection(module, &physical));
    ViInt32 count = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetPhysicalNameCount(physical, &count));
    std::map<std::string, std::string> seen;
    for (ViInt32 i = 1; i <= count; ++i) {
        IviConfigHandle item = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetPhysicalNameItemByIndex(physical, i, &item));
        seen[ReadText(IviConfig_GetPhysicalNamePropertyViString, item, IVICONFIG_VAL_PHYSICAL_NAME_NAME)] =
            ReadText(IviConfig_GetPhysicalNamePropertyViString, item, IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME);
    }
    EXPECT_EQ((std::map<std::string, std::string>{{"CH1", "Channel"}, {"TEMP", "Probe"}}), seen);
}

TEST_F(FullStoreTest, UnknownNamesGiveTheirOwnStatusesAndDescriptions) {
    IviConfigHandle out = 5;
    EXPECT_EQ(IVICONFIG_ERROR_SESSION_NOT_FOUND,
              IviConfig_GetDriverSession(store_.get(), "TCPIP0::1.2.3.4::INSTR", &out));
    EXPECT_EQ(VI_STATUS_FROM_U32(0xBFFA1203u), IVICONFIG_ERROR_SESSION_NOT_FOUND);
    EXPECT_EQ(0u, out);
    char text[1024] = {};
    EXPECT_EQ(IVICONFIG_ERROR_SESSION_NOT_FOUND, IviConfig_GetError(sizeof text, text));
    EXPECT_NE(std::string::npos, std::string(text).find("\"TCPIP0::1.2.3.4::INSTR\"")) << text;
    EXPECT_EQ(VI_SUCCESS, IviConfig_ClearError());
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetError(sizeof text, text));
    EXPECT_STREQ("", text);

    IviConfigHandle components = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(Session("Bare"), &components));
    EXPECT_EQ(VI_STATUS_FROM_U32(0xBFFA1207u),
              IviConfig_GetDataComponentItemByName(components, "Configurable Initial Settings", &out));
    EXPECT_NE(std::string::npos, PendingDescription().find("Configurable Initial Settings"));

    IviConfigHandle modules = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store_.get(), &modules));
    EXPECT_EQ(IVICONFIG_ERROR_NOT_FOUND, IviConfig_GetSoftwareModuleItemByName(modules, "ZX4128", &out));
    EXPECT_EQ(0u, out);
}

TEST_F(FullStoreTest, PropertiesOfTheWrongKindOrType) {
    const IviConfigHandle session = Session("BenchDMM");
    const IviConfigHandle members = InitialSettings(session);
    auto member = [&](const char* name) {
        IviConfigHandle item = 0;
        EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByName(members, name, &item));
        return item;
    };
    const IviConfigHandle count = member("SampleCount"), model = member("Model"), limits = member("Limits");
    const IviConfigHandle delay = member("TriggerDelay"), autoZero = member("AutoZero");
    char text[64];
    ViBoolean flag = 0;
    ViInt32 integer = 0;
    ViReal64 real = 0;
    IviConfigHandle out = 0;
    const struct {
        const char* what;
        ViStatus status;
        ViStatus expected;
    } cases[] = {
        {"session flag read as string",
         IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_DRIVER_SESSION_CACHE, 64, text),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"session DriverSetup read as boolean",
         IviConfig_GetDriverSessionPropertyViBoolean(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP, &flag),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"unknown session property", IviConfig_GetDriverSessionPropertyViBoolean(session, 99, &flag),
         IVICONFIG_ERROR_INVALID_PROPERTY},
        {"session property 3", IviConfig_GetDriverSessionPropertyViString(session, 3, 64, text),
         IVICONFIG_ERROR_INVALID_PROPERTY},
        {"integer value read as string",
         IviConfig_GetDataComponentPropertyViString(count, IVICONFIG_VAL_DATA_COMPONENT_VALUE, 64, text),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"integer value read as real",
         IviConfig_GetDataComponentPropertyViReal64(count, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &real),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"string value read as integer",
         IviConfig_GetDataComponentPropertyViInt32(model, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &integer),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"real value read as boolean",
         IviConfig_GetDataComponentPropertyViBoolean(delay, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &flag),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"boolean value read as integer",
         IviConfig_GetDataComponentPropertyViInt32(autoZero, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &integer),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"structure has no value",
         IviConfig_GetDataComponentPropertyViString(limits, IVICONFIG_VAL_DATA_COMPONENT_VALUE, 64, text),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"name read as integer",
         IviConfig_GetDataComponentPropertyViInt32(count, IVICONFIG_VAL_DATA_COMPONENT_NAME, &integer),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"unknown data component property", IviConfig_GetDataComponentPropertyViInt32(count, 8, &integer),
         IVICONFIG_ERROR_INVALID_PROPERTY},
        {"members of a non-structure", IviConfig_GetStructureDataComponentCollection(count, &out),
         IVICONFIG_ERROR_TYPE_MISMATCH},
        {"unknown store property", IviConfig_GetConfigStorePropertyViString(store_.get(), 1, 64, text),
         IVICONFIG_ERROR_INVALID_PROPERTY},
        {"null output", IviConfig_GetDataComponentPropertyViInt32(count, IVICONFIG_VAL_DATA_COMPONENT_VALUE, nullptr),
         IVICONFIG_ERROR_NULL_POINTER},
        {"null name", IviConfig_GetDriverSession(store_.get(), nullptr, &out), IVICONFIG_ERROR_NULL_POINTER},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.status) << c.what;
}

TEST_F(FullStoreTest, IndexesRunFromOneToTheCount) {
    const IviConfigHandle session = Session("BenchDMM");
    IviConfigHandle virtualNames = 0, components = 0, module = 0, physical = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionVirtualNameCollection(session, &virtualNames));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(session, &components));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionSoftwareModuleReference(session, &module));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModulePhysicalNameCollection(module, &physical));
    using ItemByIndex = ViStatus (*)(IviConfigHandle, ViInt32, IviConfigHandle*);
    const struct {
        const char* what;
        ItemByIndex get;
        IviConfigHandle collection;
        ViInt32 count;
    } collections[] = {
        {"virtual names", IviConfig_GetVirtualNameItemByIndex, virtualNames, 3},
        {"data components", IviConfig_GetDataComponentItemByIndex, components, 2},
        {"physical names", IviConfig_GetPhysicalNameItemByIndex, physical, 2},
    };
    for (const auto& c : collections) {
        SCOPED_TRACE(c.what);
        for (ViInt32 index : {0, -1, c.count + 1, 0x7FFFFFFF}) {
            IviConfigHandle item = 9;
            EXPECT_EQ(IVICONFIG_ERROR_INDEX_OUT_OF_RANGE, c.get(c.collection, index, &item)) << index;
            EXPECT_EQ(0u, item);
        }
        IviConfigHandle last = 0;
        EXPECT_EQ(VI_SUCCESS, c.get(c.collection, c.count, &last));
    }
}

TEST_F(FullStoreTest, StringReadsTruncateAndReportTheNeededSize) {
    const IviConfigHandle session = Session("BenchDMM");  // name "Bench1Session": 13 characters
    const struct {
        ViInt32 bufferSize;
        ViStatus expected;
        const char* text;
    } cases[] = {
        {0, 14, "untouched"},
        {1, 14, ""},
        {6, 14, "Bench"},
        {13, 14, "Bench1Sessio"},
        {14, VI_SUCCESS, "Bench1Session"},
        {260, VI_SUCCESS, "Bench1Session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bufferSize);
        char buffer[300] = "untouched";
        EXPECT_EQ(c.expected,
                  IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_NAME, c.bufferSize, buffer));
        EXPECT_STREQ(c.text, buffer);
    }
    char buffer[8];
    EXPECT_EQ(IVICONFIG_ERROR_INVALID_ARGUMENT,
              IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_NAME, -1, buffer));
    EXPECT_EQ(IVICONFIG_ERROR_NULL_POINTER,
              IviConfig_GetDriverSessionPropertyViString(session, IVICONFIG_VAL_NAME, 8, nullptr));
}

TEST_F(FullStoreTest, PendingErrorIsCutToTheBuffer) {
    IviConfigHandle out = 0;
    ASSERT_EQ(IVICONFIG_ERROR_SESSION_NOT_FOUND, IviConfig_GetDriverSession(store_.get(), "Nobody", &out));
    const std::string full = PendingDescription();
    ASSERT_GT(full.size(), 10u);
    char small[11] = "##########";
    EXPECT_EQ(IVICONFIG_ERROR_SESSION_NOT_FOUND, IviConfig_GetError(sizeof small, small));
    EXPECT_EQ(full.substr(0, 10), small);
    EXPECT_EQ(IVICONFIG_ERROR_SESSION_NOT_FOUND, IviConfig_GetError(0, nullptr)) << "reading does not clear it";
}

}  // namespace
