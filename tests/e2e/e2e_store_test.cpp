// Opening through real configuration store files: each way a resource name is resolved.
#include <cstdlib>

#include "e2e_support.hpp"

namespace {

using e2e::OpenOrFail;
using e2e::SimulatorProcess;
using e2e::StringAttribute;

// Writes small JSON configuration stores, points IVI_CONFIG_STORE at them and opens driver
// sessions by logical name or by plain resource descriptor. Successful opens are judged by the
// attributes the session then reports, which show whether a value came from the store or the
// option string. Failed opens are judged by the error read back with a null session, since no
// session exists to ask. The environment variable is shared by the whole process, so a test has to
// set or unset it before it opens anything.
std::string StoreFor(const std::string& resource, bool simulate) {
    // The resource is spliced between JSON quotes without escaping, so it must hold no quote or
    // backslash. The simulate flag goes in as a bare true or false.
    return std::string(R"({
  "softwareModules": [ { "name": "ZX4127" } ],
  "hardwareAssets": [ { "name": "BenchAsset", "ioResourceDescriptor": ")") +
           resource + R"(" } ],
  "driverSessions": [ {
      "name": "BenchSession", "softwareModule": "ZX4127", "hardwareAsset": "BenchAsset",
      "cache": false, "queryInstrStatus": true, "simulate": )" +
           (simulate ? "true" : "false") + R"(, "driverSetup": "Model:ZX4127E",
      "dataComponents": [ { "name": "Configurable Initial Settings", "type": "structure", "members": [
          { "name": "model", "type": "string", "value": "ZX4127E" } ] } ] } ],
  "logicalNames": [ { "name": "BenchDMM", "session": "BenchSession" } ]
})";
}

class StoreTest : public ::testing::Test {
protected:
    void Use(const std::string& store) { setenv("IVI_CONFIG_STORE", dir_.Write("store.json", store).c_str(), 1); }
    // This runs even when a fatal assertion ends the test early, so a store path can't leak into
    // the next test of the process.
    void TearDown() override { unsetenv("IVI_CONFIG_STORE"); }
    e2e::TempDir dir_;
};

TEST_F(StoreTest, LogicalNameReachesTheInstrumentOfItsHardwareAsset) {
    // The simulated model has to agree with the one the store names, because OpenOrFail asks for
    // the identity query by default.
    SimulatorProcess sim({"--port", "0", "--model", "ZX4127E"});
    ASSERT_TRUE(sim.Ready());
    Use(StoreFor(sim.SocketResource(), false));
    const ViSession vi = OpenOrFail("BenchDMM", "");
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_LOGICAL_NAME), "BenchDMM");
    // The name is followed in steps: BenchDMM names BenchSession, which names BenchAsset, whose
    // descriptor is the simulator's socket.
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR), sim.SocketResource());
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MODEL), "ZX4127E");
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_DRIVER_SETUP), "Model:ZX4127E");
    // The flag starts at the opposite of the expected value, so a getter that succeeds without
    // writing it fails the next check. It is VI_TRUE again before the second query only if that
    // getter wrote it.
    ViBoolean flag = VI_TRUE;
    ASSERT_EQ(ZX4127_GetAttributeViBoolean(vi, "", ZX4127_ATTR_CACHE, &flag), VI_SUCCESS);
    EXPECT_EQ(flag, VI_FALSE);
    ASSERT_EQ(ZX4127_GetAttributeViBoolean(vi, "", ZX4127_ATTR_QUERY_INSTRUMENT_STATUS, &flag), VI_SUCCESS);
    EXPECT_EQ(flag, VI_TRUE);
    ViReal64 reading = 0;
    EXPECT_EQ(ZX4127_Read(vi, 5000, &reading), VI_SUCCESS) << e2e::LastError(vi);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_F(StoreTest, OptionStringOverridesTheStore) {
    Use(StoreFor("TCPIP::192.0.2.1::5025::SOCKET", false));
    // The store says simulate false and cache false, and both options reverse it. The lower-case
    // name also shows that logical names match without regard to case.
    const ViSession vi = OpenOrFail("benchdmm", "Simulate=1, Cache=1");
    ASSERT_NE(vi, 0u);
    ViBoolean flag = VI_FALSE;
    ASSERT_EQ(ZX4127_GetAttributeViBoolean(vi, "", ZX4127_ATTR_SIMULATE, &flag), VI_SUCCESS);
    EXPECT_EQ(flag, VI_TRUE);
    ASSERT_EQ(ZX4127_GetAttributeViBoolean(vi, "", ZX4127_ATTR_CACHE, &flag), VI_SUCCESS);
    EXPECT_EQ(flag, VI_TRUE);
    // The option string names no model, so the store's value still applies.
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MODEL), "ZX4127E");
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_F(StoreTest, PlainDescriptorNeedsOnlyTheSoftwareModule) {
    Use(R"({ "softwareModules": [ { "name": "ZX4127" } ] })");
    const ViSession vi = OpenOrFail("TCPIP::192.0.2.1::5025::SOCKET", "Simulate=1");
    ASSERT_NE(vi, 0u);
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_LOGICAL_NAME), "");
    // With no driver session in the store to supply a model, the session reports ZX4127 rather
    // than the ZX4127E seen in the tests above.
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MODEL), "ZX4127");
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST_F(StoreTest, TheDefaultStoreOfTheBuildOpensAPlainDescriptor) {
    unsetenv("IVI_CONFIG_STORE");
    const ViSession vi = OpenOrFail("TCPIP::192.0.2.1::5025::SOCKET", "Simulate=1");
    EXPECT_NE(vi, 0u);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    // This name is resolved by the default store alone, and the option string is empty, so
    // Simulate is not requested here.
    const ViSession sample = OpenOrFail("SampleDMM", "");
    EXPECT_NE(sample, 0u);
    EXPECT_EQ(ZX4127_close(sample), VI_SUCCESS);
}

TEST_F(StoreTest, StoreProblemsReachTheCallerWithTheirDescription) {
    const struct {
        const char* contents;  // null: no file
        const char* mention;   // in the description
    } cases[] = {
        {nullptr, "missing.json"},
        {"{ \"softwareModules\": [ { \"name\": \"ZX4127\" } ,, ] }", "line 1"},
        {R"({ "softwareModules": [ { "name": "ZX4127" } ], "logicalNames": [ { "name": "A", "session": "Nope" } ] })",
         "Nope"},
    };
    for (const auto& c : cases) {
        if (c.contents)
            Use(c.contents);
        else
            setenv("IVI_CONFIG_STORE", (dir_.Path() + "/missing.json").c_str(), 1);
        // A nonzero start value proves that the failed open itself sets the session to 0.
        ViSession vi = 5;
        // Simulate=1 does not bypass the store: a missing, malformed or inconsistent one still
        // fails the open.
        EXPECT_LT(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1", &vi), VI_SUCCESS);
        EXPECT_EQ(vi, 0u);
        const std::string reason = e2e::LastError(VI_NULL);
        EXPECT_NE(reason.find(c.mention), std::string::npos) << reason;
    }
}

TEST_F(StoreTest, BadOptionReasonIsReadableAfterAFailedOpen) {
    unsetenv("IVI_CONFIG_STORE");
    ViSession vi = 5;
    // Cache and cache count as the same option although their values differ, and the message
    // quotes the spelling of the second one.
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1, Cache=1, cache=0", &vi),
              IVI_ERROR_CANNOT_RECOVER);
    ViStatus code = 0;
    char text[1024] = {};
    EXPECT_EQ(ZX4127_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_CANNOT_RECOVER);
    EXPECT_STREQ(text, "  Inherent option 'cache' appears more than once.");
}

}  // namespace

namespace {

TEST_F(StoreTest, MissingStoreFileIsTheReasonOfTheFailedOpen) {
    const std::string missing = dir_.Path() + "/missing.json";
    setenv("IVI_CONFIG_STORE", missing.c_str(), 1);
    ViSession vi = 5;
    // The test above accepts any negative status for a missing file; this one pins the exact code
    // and the full text.
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1", &vi),
              VI_STATUS_FROM_U32(0xBFFA1202u));
    ViStatus code = 0;
    char text[1024] = {};
    EXPECT_EQ(ZX4127_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_STATUS_FROM_U32(0xBFFA1202u));
    EXPECT_EQ(std::string(text),
              "cannot open the configuration store file \"" + missing + "\": No such file or directory");
}

// Calls with a closed or never-opened number leave the reason of a failed open alone.
TEST_F(StoreTest, StaleNumbersDoNotOverwriteTheReasonOfAFailedOpen) {
    // The order matters: the session is closed before the failing open, so its number is already
    // stale when the reason is recorded.
    unsetenv("IVI_CONFIG_STORE");
    const ViSession closed = OpenOrFail("ZX4127-SIM", "Simulate=1");
    ASSERT_EQ(ZX4127_close(closed), VI_SUCCESS);
    ViSession vi = 5;
    ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, "Simulate=1, Bogus=1", &vi),
              IVI_ERROR_BAD_OPTION_NAME);
    ViInt32 value = 0;
    // The attribute ID is 0, yet the result is the session error, so the session number is refused
    // first.
    EXPECT_EQ(ZX4127_GetAttributeViInt32(closed, "", 0, &value), IVI_ERROR_INVALID_SESSION_HANDLE);
    char message[256];
    EXPECT_EQ(ZX4127_error_message(123456, 0, message), IVI_ERROR_INVALID_SESSION_HANDLE);
    ViStatus code = 0;
    char text[1024] = {};
    // Both refused calls returned IVI_ERROR_INVALID_SESSION_HANDLE, so finding the bad-option code
    // here shows that neither replaced the recorded error.
    EXPECT_EQ(ZX4127_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_BAD_OPTION_NAME);
}

}  // namespace

namespace {

// Each deliverable reports its own description: the 64-bit library says so, the 32-bit one not.
TEST(DeliverableTest, DescriptionOfThisLibrary) {
    const ViSession vi = OpenOrFail("ZX4127-SIM", "Simulate=1");
    const std::string expected =
        sizeof(void*) == 8 ? "ZX4127 IVI-C DMM Class Driver [Compiled for 64-bit]" : "ZX4127 IVI-C DMM Class Driver";
    EXPECT_EQ(StringAttribute(vi, ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION), expected);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

}  // namespace
