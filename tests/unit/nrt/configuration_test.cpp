// Resolution through the configuration store, the initial settings and the name tables.
#include <map>
#include <new>
#include <memory>

#include "support/driver_fixture.hpp"

namespace {

using doubles::config::DataComponent;
using zxtest::DriverTest;
using zxtest::RecordedCode;
using zxtest::RecordedDescription;

// The top bit is set, so as a signed ViStatus this is negative and counts as an error. Its value
// differs from the driver's own codes, which lets a test tell the injected status from one the
// driver chose.
constexpr ViStatus kInjected = VI_STATUS_FROM_U32(0xBFFA12EEu);

// Leaves the value empty. The caller must fill the field that belongs to the type, such as
// intValue for an integer.
DataComponent Setting(const std::string& name, const std::string& type) {
    DataComponent c;
    c.name = name;
    c.type = type;
    return c;
}

// Wraps the members in a structure under the name by which the resolution finds the initial
// settings, whether it hangs on a session or on a software module.
DataComponent InitialSettings(std::vector<DataComponent> members) {
    DataComponent c = Setting("Configurable Initial Settings", "structure");
    c.members = std::move(members);
    return c;
}

// A store with a logical name "DMM" for the session "Bench", its asset, flags, DriverSetup,
// initial settings, virtual names and the module's physical names.
doubles::config::Store RichStore() {
    doubles::config::Store store = doubles::config::DefaultStore();
    store.softwareModules[0].physicalNames = {{"CH1", "Channel"}, {"CH2", "Channel"}};
    doubles::config::HardwareAsset asset{"BenchAsset", "GPIB0::7::INSTR"};
    store.hardwareAssets.push_back(asset);
    doubles::config::DriverSession session;
    session.name = "Bench";
    session.softwareModule = "ZX4127";
    session.hardwareAsset = "BenchAsset";
    // These two flags are the reverse of what a plain descriptor gives (cache on, status query
    // off), so a test can see whether a value came from this session.
    session.cache = false;
    session.queryInstrStatus = true;
    session.driverSetup = "Model:ZX4127E, Extra=1";
    // A range is first index, last index and the physical number of the first. So {1, 3, 1} gives
    // ch1 to ch3 on CH1 to CH3, and {0, 1, 5} puts in0 on IN5 and in1 on IN6. The range from 4 to
    // 2 is empty and yields no name, and without a range the name is mapped as it stands.
    session.virtualNames = {
        {"ch", "CH", {{1, 3, 1}}}, {"in", "IN", {{0, 1, 5}}}, {"none", "X", {{4, 2, 1}}}, {"plain", "Sub!!CH1", {}}};
    // The type names are spelled in mixed case here and below, because the driver must match them
    // without regard to case.
    DataComponent model = Setting("model", "string");
    model.stringValue = "ZX4127E";
    DataComponent count = Setting("count", "Integer");
    count.intValue = 5;
    DataComponent gain = Setting("gain", "REAL");
    gain.realValue = 2.5;
    DataComponent on = Setting("on", "Boolean");
    on.boolValue = VI_TRUE;
    DataComponent off = Setting("off", "BOOLEAN");
    off.boolValue = 2;  // only VI_TRUE counts as true
    // A structure among the settings holds no single value, so it must be passed over without
    // failing the resolution.
    DataComponent nested = Setting("nested", "structure");
    session.dataComponents = {InitialSettings({model, count, gain, on, off, nested})};
    store.sessions.push_back(session);
    store.logicalNames.push_back({"DMM", "Bench"});
    return store;
}

// Drives ResolveConfiguration directly on a session object, without opening an instrument. The
// store double supplies the configuration and counts the handles that are still open.
class ConfigurationTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        NewSession();
    }
    // Gives a test a fresh session after an earlier resolution has filled the old one. From then
    // on vi_ is the new handle, so the recorded error read through it belongs to the new session.
    // A failed assertion here leaves only this helper, not the calling test.
    void NewSession() {
        ASSERT_EQ(IviSession_New(&vi_), VI_SUCCESS);
        session_ = std::make_unique<zx4127::ZX4127DriverSession>(vi_);
    }
    ViSession vi_ = 0;
    std::unique_ptr<zx4127::ZX4127DriverSession> session_;
};

TEST_F(ConfigurationTest, LogicalNameLoadsTheStoredSessionAndOptionsOverrideIt) {
    doubles::config::SetStore(RichStore());
    // The store spells the logical name "DMM". It is found regardless of case, and LogicalName()
    // returns the caller's spelling.
    ASSERT_EQ(session_->ResolveConfiguration("dmm", "Cache=1, Simulate=1"), VI_SUCCESS);
    EXPECT_EQ(session_->LogicalName(), "dmm");
    EXPECT_EQ(session_->IoResourceDescriptor(), "GPIB0::7::INSTR");
    EXPECT_TRUE(session_->GetCache());             // the option string wins
    EXPECT_TRUE(session_->GetQueryInstrStatus());  // from the store
    EXPECT_TRUE(session_->GetSimulate());
    EXPECT_TRUE(session_->GetInitialSimulate());
    EXPECT_EQ(session_->DriverSetup(), "Model:ZX4127E, Extra=1");
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127E");

    std::string text;
    ViInt32 integer = 0;
    ViReal64 real = 0;
    bool flag = false;
    // Settings are looked up without regard to case as well: the store holds "model".
    EXPECT_TRUE(session_->FindInitialString("MODEL", text));
    EXPECT_TRUE(session_->FindInitialInteger("count", integer));
    EXPECT_EQ(integer, 5);
    EXPECT_FALSE(session_->FindInitialInteger("gain", integer));  // the tables are separate
    EXPECT_TRUE(session_->FindInitialReal("gain", real));
    EXPECT_EQ(real, 2.5);
    EXPECT_TRUE(session_->FindInitialBoolean("on", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(session_->FindInitialBoolean("off", flag));
    EXPECT_FALSE(flag);
    // One string, one integer, one real and two booleans.
    EXPECT_EQ(session_->InitialStrings().size() + session_->InitialIntegers().size() + session_->InitialReals().size() +
                  session_->InitialBooleans().size(),
              5u);  // the structure member is skipped
    EXPECT_EQ(session_->PhysicalNameTable().size(), 2u);
    // Each handle taken from the store during the resolution must have been given back.
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

TEST_F(ConfigurationTest, PlainDescriptorUsesTheModuleAndDefaults) {
    auto store = RichStore();
    DataComponent model = Setting("Model", "string");
    model.stringValue = "ZX4127E";
    // No session is involved when a plain descriptor is given, so the initial settings are read
    // from the software module instead, and the model name comes from there.
    store.softwareModules[0].dataComponents = {InitialSettings({model})};
    doubles::config::SetStore(store);
    ASSERT_EQ(session_->ResolveConfiguration("GPIB0::9::INSTR", ""), VI_SUCCESS);
    EXPECT_EQ(session_->LogicalName(), "");
    // A name that matches nothing in the store is used as the resource descriptor itself, and the
    // logical name stays empty.
    EXPECT_EQ(session_->IoResourceDescriptor(), "GPIB0::9::INSTR");
    EXPECT_TRUE(session_->GetCache());
    EXPECT_FALSE(session_->GetQueryInstrStatus());
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127E");
    EXPECT_TRUE(session_->VirtualToPhysical().empty());
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

TEST_F(ConfigurationTest, StoreLocationAndSimulatedModelDefault) {
    auto store = doubles::config::DefaultStore();
    // Without a process default location the master store is loaded. Once the process default is
    // set, further down, it takes precedence.
    store.masterLocation = "/master/store.json";
    doubles::config::SetStore(store);
    ASSERT_EQ(session_->ResolveConfiguration("X", "Simulate=1"), VI_SUCCESS);
    EXPECT_EQ(doubles::config::DeserializedLocations(), std::vector<std::string>{"/master/store.json"});
    // Neither the store nor the options name a model, so simulation falls back to this one.
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127");

    store.processDefaultLocation = "/process/store.json";
    doubles::config::SetStore(store);
    NewSession();
    ASSERT_EQ(session_->ResolveConfiguration("X", ""), VI_SUCCESS);
    EXPECT_EQ(doubles::config::DeserializedLocations().back(), "/process/store.json");
    EXPECT_EQ(session_->InstrumentModel(), "");  // no default unless simulating
}

TEST_F(ConfigurationTest, RepeatedKeyInTheStoredDriverSetupFailsWhateverTheOptions) {
    auto store = RichStore();
    // The keys differ only in case and so count as the same key. The stored setup is checked even
    // though the option string brings a DriverSetup that would replace it.
    store.sessions[0].driverSetup = "Model:A, MODEL:B";
    doubles::config::SetStore(store);
    EXPECT_EQ(session_->ResolveConfiguration("DMM", "DriverSetup=Model:ZX4127"), IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

TEST_F(ConfigurationTest, StoredDriverSetupIsReplacedWholeByTheOptionString) {
    doubles::config::SetStore(RichStore());
    ASSERT_EQ(session_->ResolveConfiguration("DMM", "DriverSetup=Other:1"), VI_SUCCESS);
    std::string value;
    // The two setups are not merged: the stored "Extra=1" is gone because the option string does
    // not repeat it.
    EXPECT_FALSE(session_->FindDriverSetupOption("Extra", value));
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127E");  // the store's model stays
}

TEST_F(ConfigurationTest, UnknownNameWithoutTheModuleFails) {
    auto store = doubles::config::DefaultStore();
    store.softwareModules.clear();
    doubles::config::SetStore(store);
    // Only the sign matters here: a negative status is an error. It must also be recorded on the
    // session.
    EXPECT_LT(session_->ResolveConfiguration("GPIB0::1::INSTR", ""), VI_SUCCESS);
    EXPECT_LT(RecordedCode(vi_), VI_SUCCESS);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

TEST_F(ConfigurationTest, ClosingTheStoreGivesTheResult) {
    // A positive status is a warning. The resolution itself succeeded, yet the status of closing
    // the store is handed on and not flattened to VI_SUCCESS.
    const ViStatus warning = 0x3FFA1234;
    doubles::FailAt("IviConfig_Close", 1, warning);
    EXPECT_EQ(session_->ResolveConfiguration("X", ""), warning);
    // The double goes on counting across resolutions. Each one closes the store once, so the
    // second session's close is call number 2.
    doubles::FailAt("IviConfig_Close", 2, kInjected);
    NewSession();
    EXPECT_EQ(session_->ResolveConfiguration("X", ""), kInjected);
}

TEST_F(ConfigurationTest, VirtualNamesWithRanges) {
    doubles::config::SetStore(RichStore());
    ASSERT_EQ(session_->ResolveConfiguration("DMM", ""), VI_SUCCESS);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"ch1", "CH1"}, {"ch2", "CH2"}, {"ch3", "CH3"}, {"in0", "IN5"}, {"in1", "IN6"}, {"plain", "Sub!!CH1"}};
    // The size check catches surplus names, such as one made from the empty range of "none", which
    // the lookups below would miss.
    EXPECT_EQ(session_->VirtualToPhysical().size(), expected.size());
    for (const auto& [virtualName, physical] : expected) {
        EXPECT_EQ(session_->VirtualToPhysical().at(virtualName), physical);
        EXPECT_EQ(session_->MapPhysicalToVirtual(physical), virtualName);
    }
    // After the table lookup, what stands before "!!" is dropped: "plain" becomes "Sub!!CH1" and
    // then "CH1". Names that are not in the table go through the same step, so "A!!" leaves
    // nothing, while a single "!" is no separator and stays.
    const struct {
        const char* name;
        const char* physical;
    } maps[] = {{"plain", "CH1"}, {"CH2", "CH2"}, {"A!!B", "B"}, {"A!!", ""}, {"!", "!"}, {"CH1", "CH1"}};
    for (const auto& m : maps) EXPECT_EQ(session_->MapVirtualToPhysical(m.name), m.physical) << m.name;
    // The reverse direction also returns a name it does not know unchanged.
    EXPECT_EQ(session_->MapPhysicalToVirtual("nobody"), "nobody");
}

TEST_F(ConfigurationTest, ExtremeRangesDoNotOverflow) {
    auto store = RichStore();
    // The range ends at the largest 32-bit integer and starts at the smallest physical number,
    // which is written as a subtraction because 2147483648 does not fit an int literal. A 32-bit
    // index stepped past the last name would overflow. The second name gets -2147483648 + 1 =
    // -2147483647.
    store.sessions[0].virtualNames = {{"v", "P", {{2147483646, 2147483647, -2147483647 - 1}}}};
    doubles::config::SetStore(store);
    ASSERT_EQ(session_->ResolveConfiguration("DMM", ""), VI_SUCCESS);
    EXPECT_EQ(session_->VirtualToPhysical().at("v2147483647"), "P-2147483647");
}

// Every store call of a resolution fails once in turn: the failing status comes back, is recorded
// with the store's description, and no handle is left behind.
TEST_F(ConfigurationTest, EachStoreCallFailingInTurn) {
    // The logical name and the plain descriptor take different paths through the store, so the
    // calls are collected and failed separately for both.
    for (const char* name : {"DMM", "GPIB0::9::INSTR"}) {
        doubles::Reset();
        doubles::config::SetStore(RichStore());
        NewSession();
        ASSERT_EQ(session_->ResolveConfiguration(name, ""), VI_SUCCESS);
        // The first, successful resolution serves as a recording: each store call becomes a step
        // made of its function and its occurrence, which is just what FailAt needs to hit that
        // call again.
        std::vector<std::pair<std::string, int>> steps;
        std::map<std::string, int> seen;
        for (const auto& call : doubles::Calls()) {
            const std::string& fn = call.function;
            // Matches only at position 0, so calls to the session double and others are left out.
            if (fn.rfind("IviConfig_", 0) != 0) continue;
            const int occurrence = ++seen[fn];
            // Releasing handles and reading the error text are not steps that can fail the
            // resolution, so they are not injected.
            if (fn == "IviConfig_DisposeHandle" || fn == "IviConfig_GetError") continue;
            steps.emplace_back(fn, occurrence);
        }
        // Guards against an empty pass: if the recording caught hardly any calls, the loop below
        // would check next to nothing and still succeed.
        ASSERT_GE(steps.size(), 15u);
        for (const auto& [fn, occurrence] : steps) {
            // Clears the recorded calls and starts the occurrence counts again, so that number n
            // means the same call as in the recording.
            doubles::Reset();
            doubles::config::SetStore(RichStore());
            NewSession();
            doubles::FailAt(fn, occurrence, kInjected);
            EXPECT_EQ(session_->ResolveConfiguration(name, ""), kInjected) << fn << " #" << occurrence;
            if (fn == "IviConfig_Close") continue;  // returned without a description; the store stays
            EXPECT_EQ(doubles::config::OpenHandleCount(), 0u) << fn << " #" << occurrence;
            // Clearing the error of a missing initial-settings component returns its status unrecorded.
            if (fn == "IviConfig_ClearError" && RecordedCode(vi_) == VI_SUCCESS) continue;
            EXPECT_EQ(RecordedCode(vi_), kInjected) << fn;
            // The store double words the description after the function that failed. Finding it on
            // the session shows that the driver fetched the store's text before cleaning up.
            EXPECT_EQ(RecordedDescription(vi_), "injected failure in " + fn) << fn;
        }
    }
}

}  // namespace

namespace {

// A session whose option parse runs out of memory: the store is closed all the same.
class ExhaustedParse : public zx4127::ZX4127DriverSession {
public:
    using ZX4127DriverSession::ZX4127DriverSession;
    // Replaces the option parse of the real session, which ResolveConfiguration calls while the
    // store is open.
    ViStatus ParseOptionString(const std::string&) override { throw std::bad_alloc(); }
};

TEST_F(ConfigurationTest, AnEscapingExceptionStillClosesTheStore) {
    doubles::config::SetStore(RichStore());
    ExhaustedParse session(vi_);
    // The exception is not turned into a status; it leaves the resolution, and the store's handles
    // must be released on the way out.
    EXPECT_THROW(session.ResolveConfiguration("DMM", ""), std::bad_alloc);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

}  // namespace
