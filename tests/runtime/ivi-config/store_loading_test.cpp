// Loading store files: what a person editing the file is told when it is wrong, where the
// default stores are found, and reloading.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivi_config.h"
#include "store_test_support.hpp"

using namespace storetest;

namespace {

// Tests loading of JSON store files through the C API: which files are refused and how the
// description points at the fault, which paths are not read at all, and what a reload does to
// handles already given out. Most tests write a file into a temporary directory, load it through a
// StoreHandle and then look at the status, the pending description or values read back. BadFile is
// one row of the refusal table, and NestedStructures builds texts for both sides of the nesting
// limit. Further tests cover the default store locations and lookups in a store of a thousand
// sessions.
struct BadFile {
    const char* what;
    // Owns its text because some rows are put together at run time, such as the deep nesting ones.
    std::string text;
    std::vector<std::string> mentions;  // each must appear in the description
};

// A software module whose data components nest `levels` structures, the innermost holding one
// integer.
std::string NestedStructures(int levels) {
    // With levels = 1 the result is one module holding structure S0, whose only member is Leaf;
    // with levels = 0 Leaf would sit directly in the module.
    std::string text = R"({"softwareModules": [{"name": "M", "dataComponents": [)";
    for (int i = 0; i < levels; ++i)
        text += R"({"name": "S)" + std::to_string(i) + R"(", "type": "structure", "members": [)";
    text += R"({"name": "Leaf", "type": "integer", "value": 7})";
    // Each "]}" closes one members array and its structure. The final "]}]}" closes
    // dataComponents, the module, softwareModules and the document.
    for (int i = 0; i < levels; ++i) text += "]}";
    return text + "]}]}";
}

// Syntax errors are located by line and column, errors of content by a path such as
// driverSessions[0] ("S") with the field in quotes. The mentions are searched for one by one, so
// the wording around them may change without breaking the test.
TEST(StoreLoading, BadFilesAreRefusedWithADescriptionThatLocatesTheFault) {
    // Lines and columns count from one. In the trailing comma row, column 18 is the brace after
    // the comma; in the cut short row the text has 20 characters and column 21 is just past its
    // end. For a NUL the column is that of the backslash: in the NUL in a note row the first two
    // backslashes at 12 and 13 are a pair, so the escape starts at 14. 2147483648 is one more than
    // a signed 32-bit integer holds. Of two equal names, the second is blamed.
    const BadFile cases[] = {
        {"trailing comma", "{\n  \"driverSessions\": [\n    {\"name\": \"A\",}\n  ]\n}", {"line 3, column 18"}},
        {"cut short", "{\"driverSessions\": [", {"line 1, column 21"}},
        {"empty file", "", {"line 1, column 1"}},
        {"top level is an array", "[]", {"top level", "JSON object"}},
        {"flag of the wrong type",
         R"({"driverSessions": [{"name": "S", "simulate": "yes"}]})",
         {"driverSessions[0] (\"S\")", "\"simulate\"", "boolean", "string"}},
        {"descriptor of the wrong type",
         R"({"hardwareAssets": [{"name": "A", "ioResourceDescriptor": 5}]})",
         {"hardwareAssets[0] (\"A\")", "\"ioResourceDescriptor\""}},
        {"asset without descriptor", R"({"hardwareAssets": [{"name": "A"}]})", {"\"ioResourceDescriptor\"", "missing"}},
        {"session without name",
         R"({"driverSessions": [{"simulate": true}]})",
         {"driverSessions[0]", "\"name\"", "missing"}},
        {"empty name", R"({"softwareModules": [{"name": ""}]})", {"softwareModules[0]", "\"name\"", "empty"}},
        {"misspelt field",
         R"({"driverSessions": [{"name": "S", "simualte": true}]})",
         {"driverSessions[0] (\"S\")", "\"simualte\""}},
        {"misspelt top-level field", R"({"driverSession": []})", {"\"driverSession\""}},
        {"list that is not an array", R"({"logicalNames": {"name": "L"}})", {"\"logicalNames\"", "array"}},
        {"integer member with a fraction",
         R"({"driverSessions": [{"name": "S", "dataComponents": [{"name": "CIS", "type": "structure",
             "members": [{"name": "Range", "type": "integer", "value": 1.5}]}]}]})",
         {"driverSessions[0] (\"S\").dataComponents[0] (\"CIS\").members[0] (\"Range\")", "\"value\"", "integer"}},
        {"integer out of range",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "N", "type": "integer", "value": 2147483648}]}]})",
         {"(\"N\")", "2147483648"}},
        {"boolean written as a number",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "B", "type": "boolean", "value": 1}]}]})",
         {"(\"B\")", "\"value\"", "boolean"}},
        {"value missing",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "S", "type": "string"}]}]})",
         {"(\"S\")", "\"value\"", "missing"}},
        {"unknown data type",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "D", "type": "double", "value": 1}]}]})",
         {"(\"D\")", "\"type\"", "\"double\""}},
        {"value on a structure",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "T", "type": "structure", "value": 1}]}]})",
         {"(\"T\")", "\"value\""}},
        {"range bound of the wrong type",
         R"({"driverSessions": [{"name": "S", "virtualNames": [{"name": "ch", "mapTo": "CH", "ranges": [{"min": "1", "max": 3}]}]}]})",
         {"virtualNames[0] (\"ch\").ranges[0]", "\"min\""}},
        {"session names an unknown module",
         R"({"driverSessions": [{"name": "S", "softwareModule": "NoSuchModule"}]})",
         {"driverSessions[0] (\"S\")", "\"softwareModule\"", "\"NoSuchModule\""}},
        {"session names an unknown asset",
         R"({"driverSessions": [{"name": "S", "hardwareAsset": "Gone"}]})",
         {"\"hardwareAsset\"", "\"Gone\""}},
        {"logical name to an unknown session",
         R"({"logicalNames": [{"name": "L", "session": "Ghost"}]})",
         {"logicalNames[0] (\"L\")", "\"session\"", "\"Ghost\""}},
        {"session names that differ only in case",
         R"({"driverSessions": [{"name": "dmm"}, {"name": "DMM"}]})",
         {"driverSessions[1] (\"DMM\")", "same name"}},
        {"duplicate logical names",
         R"({"driverSessions": [{"name": "S"}],
             "logicalNames": [{"name": "L", "session": "S"}, {"name": "l", "session": "S"}]})",
         {"logicalNames[1] (\"l\")", "same name"}},
        {"a field given twice",
         R"({"driverSessions": [{"name": "S", "driverSetup": "a", "driverSetup": "b"}]})",
         {"\"driverSetup\" appears twice"}},
        {"nesting deeper than any store",
         "{\"_note\": " + std::string(100, '[') + std::string(100, ']') + "}",
         {"nested too deeply"}},
        {"real beyond a double", "{\n  \"_note\": 1e999\n}", {"line 2, column 12", "number overflow", "1e999"}},
        {"negative real beyond a double",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "R", "type": "real", "value": -2e308}]}]})",
         {"line 1, column 94", "-2e308"}},
        {"structures nested one level too deep", NestedStructures(33), {"structures are nested too deeply"}},
        // A C caller gets texts cut at the first NUL: such a name or value cannot be used whole.
        {"NUL in a session name",
         "{\n  \"driverSessions\": [\n    {\"name\": \"S1\\u0000x\"}\n  ]\n}",
         {"line 3, column 17", "NUL"}},
        {"NUL in a value",
         R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "S", "type": "string", "value": "a\u0000"}]}]})",
         {"line 1, column 98", "NUL"}},
        {"NUL in a field name", R"({"_note": {"a\u0000": 1}})", {"line 1, column 14", "NUL"}},
        {"NUL in a note", R"({"_note": "\\\u0000"})", {"line 1, column 14", "NUL"}},
    };
    TempDir dir;
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        // The same file name is rewritten for each row, so a row depends on nothing left by the
        // one before.
        const std::string file = dir.Write("bad.json", c.text);
        StoreHandle store;
        // Makes sure that the error read below was set by this load and not by the previous row.
        IviConfig_ClearError();
        EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(file));
        // Filled with zeros, so it is a valid empty string even if nothing gets written to it.
        char text[1024] = {};
        // GetError returns the code of the pending error as its own status, so success is not the
        // expected answer here.
        EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, IviConfig_GetError(sizeof text, text));
        const std::string description = text;
        // Position 0 means that the description starts with the path, not merely that it contains
        // it.
        EXPECT_EQ(0u, description.find(file)) << "the description begins with the file: " << description;
        for (const std::string& m : c.mentions)
            EXPECT_NE(std::string::npos, description.find(m)) << m << " in: " << description;

        IviConfigHandle session = 0;
        // A fresh store whose load failed counts as not loaded. The code differs from
        // session-not-found, even for rows whose text does contain a session S.
        EXPECT_EQ(IVICONFIG_ERROR_NOT_LOADED, IviConfig_GetDriverSession(store.get(), "S", &session));
    }
}

// The accepted side of the limit: 32 nested structures load, while the table above has 33 refused.
TEST(StoreLoading, StructuresNestAsDeepAsDocumented) {
    TempDir dir;
    StoreHandle store;
    EXPECT_EQ(VI_SUCCESS, store.Load(dir.Write("deep.json", NestedStructures(32)))) << PendingDescription();
}

// Only a regular file of at most 256 MiB is read: anything else fails at once, saying why.
TEST(StoreLoading, PathsThatAreNoRegularFileFailAtOnce) {
    TempDir dir;
    const std::string fifo = dir.PathOf("fifo.json");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string link = dir.PathOf("link.json");
    // Checks that the kind of file is judged by what a link leads to, not by the link itself.
    ASSERT_EQ(0, symlink(fifo.c_str(), link.c_str()));
    const std::string large = dir.PathOf("large.json");
    {
        std::FILE* f = std::fopen(large.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // One byte over the limit: 256 << 20 is 268435456, so the file is 268435457 bytes long.
        // The shift is done in off_t.
        ASSERT_EQ(0, ftruncate(fileno(f), (off_t{256} << 20) + 1));  // sparse: no disk used
        std::fclose(f);
    }
    // dir_.PathOf("") has no counterpart here; dir.PathOf("") names the temporary directory
    // itself. /dev/zero has no end, so reading until end of file would not finish, and /dev/null
    // would look like an empty file if its kind were not checked first.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {fifo, "it is a FIFO"},
        {link, "it is a FIFO"},
        {dir.PathOf(""), "it is a directory"},
        {"/dev/zero", "it is a character device"},
        {"/dev/null", "it is a character device"},
        {large, "larger than 256 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        StoreHandle store;
        EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(c.path));
        const std::string description = PendingDescription();
        EXPECT_NE(std::string::npos, description.find(c.why)) << description;
        // The description quotes the path as it was passed in, so for the link it shows the link
        // and not the FIFO behind it.
        EXPECT_NE(std::string::npos, description.find("\"" + c.path + "\"")) << description;
    }
    // A regular file through a symlink is read.
    const std::string real = dir.Write("real.json", "{}");
    const std::string realLink = dir.PathOf("real-link.json");
    ASSERT_EQ(0, symlink(real.c_str(), realLink.c_str()));
    StoreHandle store;
    EXPECT_EQ(VI_SUCCESS, store.Load(realLink));
}

// Three kinds of bad location: a path with no file, an empty string and a null pointer. The first
// two count as failed loads; the null pointer has a status of its own.
TEST(StoreLoading, MissingFileOrEmptyLocationIsNamed) {
    TempDir dir;
    StoreHandle store;
    const std::string missing = dir.PathOf("no-such-store.json");
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(missing));
    const std::string description = PendingDescription();
    EXPECT_NE(std::string::npos, description.find("\"" + missing + "\"")) << description;
    // The system's own reason is part of the text, next to the quoted path.
    EXPECT_NE(std::string::npos, description.find("No such file")) << description;

    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(""));
    EXPECT_EQ(IVICONFIG_ERROR_NULL_POINTER, IviConfig_Deserialize(store.get(), nullptr));
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(dir.PathOf(""))) << "a directory is no store";
}

TEST(StoreLoading, ReloadReplacesTheContentButEarlierHandlesKeepTheirs) {
    TempDir dir;
    StoreHandle store;
    ASSERT_EQ(VI_SUCCESS,
              store.Load(dir.Write("a.json", R"({"driverSessions": [{"name": "S", "driverSetup": "first"}]})")));
    // One handle is taken before the reload and one after it, both for the session named S, so
    // that their contents can be compared.
    IviConfigHandle before = 0, after = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "S", &before));

    const std::string second = dir.Write("b.json", R"({"driverSessions": [{"name": "S", "driverSetup": "second"}]})");
    ASSERT_EQ(VI_SUCCESS, store.Load(second));
    // The lone brace is cut-off JSON. The lookup that follows still succeeds, which shows that
    // content is replaced only once a new file has loaded completely.
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(dir.Write("c.json", "{")))
        << "a failed load keeps the last one";
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "S", &after));
    // The old handle still reads the content it was fetched from, so a reload neither invalidates
    // it nor changes what it returns.
    EXPECT_EQ("first", SessionText(before, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    EXPECT_EQ("second", SessionText(after, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    // The location is that of the last successful load, b.json, and not of the failed c.json.
    EXPECT_EQ(second, ReadText(IviConfig_GetConfigStorePropertyViString, store.get(),
                               IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION));
}

TEST(StoreLocations, ProcessDefaultComesFromTheEnvironment) {
    StoreHandle store;
    // The store object already exists when the variable is set, so the value has to be looked up
    // when the property is read. The path need not exist, as it is only reported here.
    ASSERT_EQ(0, ::setenv("IVI_CONFIG_STORE", "/somewhere/else/store.json", 1));
    EXPECT_EQ("/somewhere/else/store.json", ReadText(IviConfig_GetConfigStorePropertyViString, store.get(),
                                                     IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION));
    // Without the variable the property is an empty string and not an error. This also leaves it
    // unset for tests that run later in the process.
    ASSERT_EQ(0, ::unsetenv("IVI_CONFIG_STORE"));
    EXPECT_EQ("", ReadText(IviConfig_GetConfigStorePropertyViString, store.get(),
                           IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION));
}

TEST(StoreLocations, MasterLocationIsTheBuiltDefaultStoreAndOpensTheSampleSession) {
    StoreHandle store;
    const std::string master =
        ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION);
    std::error_code ec;
    // Compares the files themselves, so two spellings of the same path match. With ec a path that
    // does not exist gives false instead of an exception.
    EXPECT_TRUE(std::filesystem::equivalent(master, ZX_TEST_DEFAULT_STORE, ec))
        << master << " vs " << ZX_TEST_DEFAULT_STORE;
    // Asking for the master location loads nothing, so there is no actual location yet.
    EXPECT_EQ("", ReadText(IviConfig_GetConfigStorePropertyViString, store.get(),
                           IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION));

    ASSERT_EQ(VI_SUCCESS, store.Load(master)) << PendingDescription();
    IviConfigHandle modules = 0, module = 0, session = 0, asset = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store.get(), &modules));
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module));
    // SampleDMM is a logical name; the session it leads to is called ZX4127_Sim, as the next check
    // shows.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "SampleDMM", &session));
    EXPECT_EQ("ZX4127_Sim", SessionText(session, IVICONFIG_VAL_NAME));
    EXPECT_EQ("Model:ZX4127", SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    // Starts as false so that the expected true can only come from the call.
    ViBoolean simulate = VI_FALSE;
    EXPECT_EQ(VI_SUCCESS,
              IviConfig_GetDriverSessionPropertyViBoolean(session, IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, &simulate));
    EXPECT_EQ(VI_TRUE, simulate);
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
    EXPECT_NE("", ReadText(IviConfig_GetHardwareAssetPropertyViString, asset,
                           IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR));
}

TEST(StoreLoading, EverySessionOfALargeStoreIsFound) {
    constexpr int kSessions = 1000;
    std::string text = R"({"softwareModules": [{"name": "ZX4127"}], "hardwareAssets": [)";
    // The comma goes before every entry but the first. Wrapping the literal in std::string makes +
    // join strings, as two plain character pointers cannot be added.
    for (int i = 0; i < kSessions; ++i)
        text += (i ? "," : "") + std::string(R"({"name": "Asset)") + std::to_string(i) +
                R"(", "ioResourceDescriptor": "TCPIP0::10.0.)" + std::to_string(i) + R"(::INSTR"})";
    text += R"(], "driverSessions": [)";
    // Session i refers to Asset i and simulates when i is odd, so Session3 is true and Session4 is
    // false. A lookup that lands on a neighbour therefore shows in the checks below.
    for (int i = 0; i < kSessions; ++i)
        text += (i ? "," : "") + std::string(R"({"name": "Session)") + std::to_string(i) +
                R"(", "softwareModule": "ZX4127", "hardwareAsset": "Asset)" + std::to_string(i) + R"(", "simulate": )" +
                (i % 2 ? "true" : "false") + "}";
    text += "]}";
    TempDir dir;
    StoreHandle store;
    ASSERT_EQ(VI_SUCCESS, store.Load(dir.Write("large.json", text))) << PendingDescription();
    for (int i = 0; i < kSessions; ++i) {
        // Lower case on purpose of the check: the file says Session0, and finding it as session0
        // shows that lookups ignore case.
        const std::string name = "session" + std::to_string(i);
        IviConfigHandle session = 0, asset = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), name.c_str(), &session)) << name;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
        ASSERT_EQ("TCPIP0::10.0." + std::to_string(i) + "::INSTR",
                  ReadText(IviConfig_GetHardwareAssetPropertyViString, asset,
                           IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR));
        // 7 is neither VI_TRUE nor VI_FALSE, so a call that reports success without writing the
        // value fails the comparison.
        ViBoolean simulate = 7;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSessionPropertyViBoolean(
                                  session, IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, &simulate));
        ASSERT_EQ(i % 2 ? VI_TRUE : VI_FALSE, simulate) << name;
        // Gives back both handles in each round; otherwise 2000 of them would stay open until the
        // store closes.
        IviConfig_DisposeHandle(asset);
        IviConfig_DisposeHandle(session);
    }
}

}  // namespace
