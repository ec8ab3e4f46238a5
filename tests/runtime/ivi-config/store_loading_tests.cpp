// Loading store files: what a person editing the file is told when it is wrong, where the
// default stores are found, and reloading.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivi_config.h"
#include "store_test_support.h"

using namespace storetest;

namespace {

// Tests the reading of JSON store files, from the syntax of strings and numbers up to references
// between entries, by loading small files and asking the C API for the result. Refused files are
// judged by the status and by fragments of the pending description, accepted ones by the values
// read back. LoadDriverSetup serves both sides of the syntax tests: it places a piece of JSON in a
// session's driverSetup and returns either the text read back or a marker with the reason for the
// refusal. The remaining tests cover bad paths, reloading, default locations and a large store.
struct BadFile {
    const char* what;
    // Points to a string literal, which lives as long as the program, so a row needs no copy of
    // its text.
    const char* text;
    std::vector<std::string> mentions;  // each must appear in the description
};

// A row passes only if the load fails, the description starts with the file's path and every
// fragment is found in it. Fragments name the entry, the field and the kind of fault, but not the
// full sentence.
TEST(StoreLoading, BadFilesAreRefusedWithADescriptionThatLocatesTheFault) {
    // Rows run from broken syntax through wrong types and absent fields to references that lead
    // nowhere and names used twice. Entries are numbered from zero, as in driverSessions[1] for
    // the second session, while lines and columns start at one. Names that differ only in case
    // count as equal, so "dmm" and "DMM" clash and the later entry is reported. 2147483648 lies
    // just above the largest signed 32-bit integer, 2147483647.
    const BadFile cases[] = {
        {"trailing comma", "{\n  \"driverSessions\": [\n    {\"name\": \"A\",}\n  ]\n}", {"line 3, column 18"}},
        {"cut short", "{\"driverSessions\": [", {"line 1, column 21"}},
        {"empty file", "", {"line 1, column 1"}},
        {"top level is an array", "[]", {"top level", "JSON object"}},
        {"flag of the wrong type", R"({"driverSessions": [{"name": "S", "simulate": "yes"}]})",
         {"driverSessions[0] (\"S\")", "\"simulate\"", "boolean", "string"}},
        {"descriptor of the wrong type",
         R"({"hardwareAssets": [{"name": "A", "ioResourceDescriptor": 5}]})",
         {"hardwareAssets[0] (\"A\")", "\"ioResourceDescriptor\""}},
        {"asset without descriptor", R"({"hardwareAssets": [{"name": "A"}]})", {"\"ioResourceDescriptor\"", "missing"}},
        {"session without name", R"({"driverSessions": [{"simulate": true}]})", {"driverSessions[0]", "\"name\"", "missing"}},
        {"empty name", R"({"softwareModules": [{"name": ""}]})", {"softwareModules[0]", "\"name\"", "empty"}},
        {"misspelt field", R"({"driverSessions": [{"name": "S", "simualte": true}]})", {"driverSessions[0] (\"S\")", "\"simualte\""}},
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
        {"value missing", R"({"softwareModules": [{"name": "M", "dataComponents": [{"name": "S", "type": "string"}]}]})",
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
        {"session names an unknown module", R"({"driverSessions": [{"name": "S", "softwareModule": "NoSuchModule"}]})",
         {"driverSessions[0] (\"S\")", "\"softwareModule\"", "\"NoSuchModule\""}},
        {"session names an unknown asset", R"({"driverSessions": [{"name": "S", "hardwareAsset": "Gone"}]})",
         {"\"hardwareAsset\"", "\"Gone\""}},
        {"logical name to an unknown session", R"({"logicalNames": [{"name": "L", "session": "Ghost"}]})",
         {"logicalNames[0] (\"L\")", "\"session\"", "\"Ghost\""}},
        {"session names that differ only in case", R"({"driverSessions": [{"name": "dmm"}, {"name": "DMM"}]})",
         {"driverSessions[1] (\"DMM\")", "same name"}},
        {"duplicate logical names", R"({"driverSessions": [{"name": "S"}],
             "logicalNames": [{"name": "L", "session": "S"}, {"name": "l", "session": "S"}]})",
         {"logicalNames[1] (\"l\")", "same name"}},
    };
    TempDir dir;
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.Write("bad.json", c.text);
        // A new store per row: the not-loaded check at the end of the loop would fail on a store
        // that kept content from an earlier load.
        StoreHandle store;
        // Removes the error of the previous row, so an old description cannot satisfy this one.
        IviConfig_ClearError();
        EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(file));
        char text[1024] = {};
        // The status returned by GetError is the pending code itself, and the description goes
        // into the buffer.
        EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, IviConfig_GetError(sizeof text, text));
        const std::string description = text;
        EXPECT_EQ(0u, description.find(file)) << "the description begins with the file: " << description;
        // Prints both the fragment and the whole description, as a row has several fragments and
        // any of them may be the one not found.
        for (const std::string& m : c.mentions) EXPECT_NE(std::string::npos, description.find(m)) << m << " in: " << description;

        IviConfigHandle session = 0;
        // S is looked up although some of the refused files do contain it: nothing of a refused
        // file may be reachable.
        EXPECT_EQ(IVICONFIG_ERROR_NOT_LOADED, IviConfig_GetDriverSession(store.get(), "S", &session));
    }
}

// The text of a session's DriverSetup, written as `json`, read back through the API.
std::string LoadDriverSetup(const TempDir& dir, const std::string& prefix, const std::string& json) {
    StoreHandle store;
    // json is pasted in as it stands, without quoting or escaping, so a caller can pass malformed
    // values or even close the document early. prefix goes before the first brace.
    const std::string file = dir.Write("setup.json", prefix + R"({"driverSessions": [{"name": "S", "driverSetup": )" + json + "}]}");
    // Failures come back as text in angle brackets, so a caller that expects a value sees the
    // reason in the failed comparison, and one that expects a refusal can search it.
    if (store.Load(file) != VI_SUCCESS) return "<refused: " + PendingDescription() + ">";
    IviConfigHandle session = 0;
    if (IviConfig_GetDriverSession(store.get(), "S", &session) != VI_SUCCESS) return "<no session>";
    return SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP);
}

// Writes each JSON string to a file and compares what the API returns with the expected bytes in
// UTF-8.
TEST(StoreLoading, StringsAreUnescapedAsJsonDefines) {
    const struct {
        const char* prefix;
        const char* json;
        const char* text;
    } cases[] = {
        {"", R"("Model:ZX4127")", "Model:ZX4127"},
        {"", R"("say \"hi\" \\ \/ \t\n")", "say \"hi\" \\ / \t\n"},
        {"", R"("caf\u00e9 \u20ac")", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"", R"("raw UTF-8: é")", "raw UTF-8: \xC3\xA9"},
        {"", R"("")", ""},
        {"\xEF\xBB\xBF", R"("after a byte-order mark")", "after a byte-order mark"},
    };
    TempDir dir;
    // LoadDriverSetup returns a std::string, so this compares contents and not pointers.
    for (const auto& c : cases) EXPECT_EQ(c.text, LoadDriverSetup(dir, c.prefix, c.json)) << c.json;
}

// The pieces are placed as the value of driverSetup, so a wrong one spoils an otherwise valid
// file.
TEST(StoreLoading, SyntaxThatJsonDoesNotAllowIsRefusedWithItsPosition) {
    // The text that LoadDriverSetup puts before the value is 49 characters long, so the value
    // starts in column 50. In the first row the quote is at 50, "lone " fills 51 to 55 and the
    // escape begins at 56. In "01" the zero is a complete number, so the fault is the digit at 51.
    // The last two rows are valid strings followed by something extra: a second driverSetup field,
    // and text after the document has been closed.
    const struct {
        const char* json;
        const char* mentions;
    } cases[] = {
        {R"("lone \udc00 half")", "line 1, column 56: a \\u escape holds a lone low surrogate"},
        {R"("\ud83d alone")", "high surrogate"},
        {"\"tab\there\"", "control character"},
        {R"("bad \x escape")", "found 'x'"},
        {R"("never closed)", "not closed"},
        {"01", "line 1, column 51"},  // the value starts in column 50
        {"1.", "after the decimal point"},
        {"'single'", "expected a value"},
        {"tru", "expected a value"},
        {R"("x", "driverSetup": "y")", "\"driverSetup\" appears twice"},
        {R"("x"}]} trailing)", "after the end of the JSON document"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string result = LoadDriverSetup(dir, "", c.json);
        EXPECT_NE(std::string::npos, result.find(c.mentions)) << c.json << " gave " << result;
        // The marker must be at the start, which proves that the load was refused and that the
        // fragment did not come from a value read back.
        EXPECT_EQ(0u, result.find("<refused")) << c.json;
    }
    // 200 nested arrays inside a field whose name starts with an underscore: the depth limit holds
    // even for notes, whose content is otherwise ignored.
    std::string deep = "{\"_deep\": " + std::string(200, '[') + std::string(200, ']') + "}";
    StoreHandle store;
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(dir.Write("deep.json", deep)));
    EXPECT_NE(std::string::npos, PendingDescription().find("nested too deeply"));
}

// Notes may stand at the top level and inside an entry, and may hold any JSON value, while other
// unknown fields are refused.
TEST(StoreLoading, NotesAndNumbersInTheirPlaces) {
    const char* const text = R"({
      "_comment": "fields beginning with an underscore are notes",
      "softwareModules": [{"name": "M", "_owner": {"any": ["thing", 1, null]},
        "dataComponents": [
          {"name": "R", "type": "real", "value": -1.5e-3},
          {"name": "Z", "type": "real", "value": -0},
          {"name": "I", "type": "integer", "value": -0}]}]})";
    TempDir dir;
    StoreHandle store;
    ASSERT_EQ(VI_SUCCESS, store.Load(dir.Write("notes.json", text))) << PendingDescription();
    IviConfigHandle modules = 0, module = 0, components = 0, r = 0, i = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store.get(), &modules));
    // The file says M and R, but the lookups use m and r, so names of modules and data components
    // are matched without regard to case.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModuleItemByName(modules, "m", &module));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigComponentDataComponentCollection(module, &components));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByName(components, "r", &r));
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDataComponentItemByName(components, "I", &i));
    ViReal64 real = 0;
    // Starts at 7 because the expected result is 0, which an untouched variable starting at 0
    // would also show.
    ViInt32 integer = 7;
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentPropertyViReal64(r, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &real));
    EXPECT_DOUBLE_EQ(-1.5e-3, real);
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetDataComponentPropertyViInt32(i, IVICONFIG_VAL_DATA_COMPONENT_VALUE, &integer));
    EXPECT_EQ(0, integer);
}

TEST(StoreLoading, MissingFileOrEmptyLocationIsNamed) {
    TempDir dir;
    StoreHandle store;
    const std::string missing = dir.PathOf("no-such-store.json");
    // The load fails with the general status, so the path and the reason can only be learned from
    // the description.
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(missing));
    const std::string description = PendingDescription();
    EXPECT_NE(std::string::npos, description.find("\"" + missing + "\"")) << description;
    EXPECT_NE(std::string::npos, description.find("No such file")) << description;

    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(""));
    // Goes straight to the C function to hand it a null pointer, which is told apart from the
    // empty string above by its status.
    EXPECT_EQ(IVICONFIG_ERROR_NULL_POINTER, IviConfig_Deserialize(store.get(), nullptr));
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(dir.PathOf(""))) << "a directory is no store";
}

// Loads a good file, a second good file and a broken one into the same store, then compares a
// handle from before the second load with one fetched at the end.
TEST(StoreLoading, ReloadReplacesTheContentButEarlierHandlesKeepTheirs) {
    TempDir dir;
    StoreHandle store;
    ASSERT_EQ(VI_SUCCESS, store.Load(dir.Write("a.json", R"({"driverSessions": [{"name": "S", "driverSetup": "first"}]})")));
    IviConfigHandle before = 0, after = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "S", &before));

    const std::string second = dir.Write("b.json", R"({"driverSessions": [{"name": "S", "driverSetup": "second"}]})");
    ASSERT_EQ(VI_SUCCESS, store.Load(second));
    // The broken file comes between the second load and the last lookup, so that lookup proves
    // that a failure leaves the loaded content in place.
    EXPECT_EQ(IVICONFIG_ERROR_DESERIALIZE_FAILED, store.Load(dir.Write("c.json", "{"))) << "a failed load keeps the last one";
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "S", &after));
    // Both handles name session S of the same store. They differ only in when they were fetched,
    // so each must give the content loaded at that time.
    EXPECT_EQ("first", SessionText(before, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    EXPECT_EQ("second", SessionText(after, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    // The failed load of c.json must not change the reported location either.
    EXPECT_EQ(second, ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION));
}

// Reads the property twice on one store, with the variable set and then removed. The answers
// differ, so the value is not fixed when the store is created.
TEST(StoreLocations, ProcessDefaultComesFromTheEnvironment) {
    StoreHandle store;
    // The last argument makes setenv replace a value that is already there, so the result does not
    // depend on the environment the test was started in.
    ASSERT_EQ(0, ::setenv("IVI_CONFIG_STORE", "/somewhere/else/store.json", 1));
    EXPECT_EQ("/somewhere/else/store.json",
              ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION));
    ASSERT_EQ(0, ::unsetenv("IVI_CONFIG_STORE"));
    EXPECT_EQ("", ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION));
}

TEST(StoreLocations, MasterLocationIsTheBuiltDefaultStoreAndOpensTheSampleSession) {
    StoreHandle store;
    const std::string master =
        ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION);
    std::error_code ec;
    // equivalent asks whether both paths lead to the same file, so symbolic links and relative
    // parts do not matter. The error code overload reports a path that does not exist as false and
    // does not throw.
    EXPECT_TRUE(std::filesystem::equivalent(master, ZX_TEST_DEFAULT_STORE, ec)) << master << " vs " << ZX_TEST_DEFAULT_STORE;
    // No file has been loaded at this point, and the actual location is empty until one has.
    EXPECT_EQ("", ReadText(IviConfig_GetConfigStorePropertyViString, store.get(), IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION));

    ASSERT_EQ(VI_SUCCESS, store.Load(master)) << PendingDescription();
    IviConfigHandle modules = 0, module = 0, session = 0, asset = 0;
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetConfigStoreSoftwareModuleCollection(store.get(), &modules));
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module));
    // The name given here is a logical one. The session behind it reports its own name,
    // ZX4127_Sim.
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), "SampleDMM", &session));
    EXPECT_EQ("ZX4127_Sim", SessionText(session, IVICONFIG_VAL_NAME));
    EXPECT_EQ("Model:ZX4127", SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP));
    // Begins with the opposite of the expected value, so the check cannot pass unless the call
    // writes to it.
    ViBoolean simulate = VI_FALSE;
    EXPECT_EQ(VI_SUCCESS, IviConfig_GetDriverSessionPropertyViBoolean(session, IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, &simulate));
    EXPECT_EQ(VI_TRUE, simulate);
    ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
    // Only requires that the sample asset has a descriptor, so its text can be changed without
    // touching this test.
    EXPECT_NE("", ReadText(IviConfig_GetHardwareAssetPropertyViString, asset, IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR));
}

TEST(StoreLoading, EverySessionOfALargeStoreIsFound) {
    constexpr int kSessions = 1000;
    std::string text = R"({"softwareModules": [{"name": "ZX4127"}], "hardwareAssets": [)";
    // The first entry gets no comma, the others get one in front, which avoids the trailing comma
    // that the loader refuses.
    for (int i = 0; i < kSessions; ++i)
        text += (i ? "," : "") + std::string(R"({"name": "Asset)") + std::to_string(i) +
                R"(", "ioResourceDescriptor": "TCPIP0::10.0.)" + std::to_string(i) + R"(::INSTR"})";
    text += R"(], "driverSessions": [)";
    // Each session points to the asset with its own number, and simulate alternates: false for 0,
    // true for 1, false for 2. Both are checked below, so a session mixed up with the next one is
    // noticed.
    for (int i = 0; i < kSessions; ++i)
        text += (i ? "," : "") + std::string(R"({"name": "Session)") + std::to_string(i) +
                R"(", "softwareModule": "ZX4127", "hardwareAsset": "Asset)" + std::to_string(i) +
                R"(", "simulate": )" + (i % 2 ? "true" : "false") + "}";
    text += "]}";
    TempDir dir;
    StoreHandle store;
    ASSERT_EQ(VI_SUCCESS, store.Load(dir.Write("large.json", text))) << PendingDescription();
    for (int i = 0; i < kSessions; ++i) {
        // Session names are written with a capital S in the file and looked up in lower case, so
        // all thousand lookups also depend on case being ignored.
        const std::string name = "session" + std::to_string(i);
        IviConfigHandle session = 0, asset = 0;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSession(store.get(), name.c_str(), &session)) << name;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetSessionHardwareAssetReference(session, &asset));
        // ASSERT stops at the first wrong session, so one fault does not produce a thousand
        // messages.
        ASSERT_EQ("TCPIP0::10.0." + std::to_string(i) + "::INSTR",
                  ReadText(IviConfig_GetHardwareAssetPropertyViString, asset, IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR));
        // A value outside the two ViBoolean constants; if the call left it alone, neither an odd
        // nor an even session would match.
        ViBoolean simulate = 7;
        ASSERT_EQ(VI_SUCCESS, IviConfig_GetDriverSessionPropertyViBoolean(session, IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, &simulate));
        ASSERT_EQ(i % 2 ? VI_TRUE : VI_FALSE, simulate) << name;
        // Disposing these handles does not affect the store, which goes on answering lookups in
        // the next round.
        IviConfig_DisposeHandle(asset);
        IviConfig_DisposeHandle(session);
    }
}

}  // namespace
