// Fault modes, from the command line (SimConfig) and live through SIMulate commands.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "sim_test_support.hpp"

namespace zxsim {
namespace {

using simtest::Ask;
using simtest::Exchange;
using simtest::NextError;
using simtest::Send;

// Checks that a fault acts the same whether it is set in the configuration before the instrument
// is built or switched on by a command while it runs. Each row of the table carries both ways, a
// query and one check, which is applied to the exchange from either instrument. An exchange tells
// what went out on the wire, how long it was delayed and whether the connection was closed. The
// tests after the table cover what single rows can't show: side effects of muted queries, exempt
// replies, drops on a chosen command and the seed.
struct FaultCase {
    const char* name;
    std::function<void(Faults&)> configure;  // the command-line way
    const char* command;                     // the live way
    const char* query;
    std::function<void(const Exchange&)> check;
};

// An array and not a pointer, so that sizeof gives the length of the reply plus its closing null.
const char kIdn[] = "Vantorix,ZX4127,SN000123,1.2.0\n";

class FaultModes : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultModes, FromConfigurationAndFromSimCommand) {
    const FaultCase& c = GetParam();
    SimConfig config;
    // The faults have to be filled in first, because the instrument is built from the finished
    // configuration.
    c.configure(config.faults);
    Instrument configured(config);
    c.check(Send(configured, c.query));

    Instrument live{SimConfig{}};
    Ask(live, c.command);
    c.check(Send(live, c.query));

    // The clearing command has to work under every fault in the table, even when replies are muted
    // or the connection closes at byte 0.
    Ask(live, "SIM:CLE");
    const Exchange clean = Send(live, "*IDN?");
    EXPECT_EQ(clean.wire, kIdn);
    EXPECT_FALSE(clean.closed);
}

const FaultCase kFaultCases[] = {
    {"latency", [](Faults& f) { f.latencyMs = 250; }, "SIM:LAT 250", "*IDN?",
     [](const Exchange& e) {
         EXPECT_EQ(e.delayMs, 250);
         EXPECT_EQ(e.wire, kIdn);
     }},
    {"close_after", [](Faults& f) { f.closeAfterBytes = 5; }, "SIM:CLOS 5", "*IDN?",
     [](const Exchange& e) {
         EXPECT_EQ(e.wire, "Vanto");
         EXPECT_TRUE(e.closed);
     }},
    {"close_after_zero", [](Faults& f) { f.closeAfterBytes = 0; }, "SIM:CLOS 0", "*IDN?",
     [](const Exchange& e) {
         // Zero is a real setting, to close before the first byte, and doesn't mean that the fault
         // is off.
         EXPECT_EQ(e.wire, "");
         EXPECT_TRUE(e.closed);
     }},
    {"garbage", [](Faults& f) { f.garbage = true; }, "SIM:GARB ON", "*IDN?",
     [](const Exchange& e) {
         // The length is asserted first: garbage replaces the characters but keeps their number.
         ASSERT_EQ(e.wire.size(), sizeof kIdn - 1);
         EXPECT_NE(e.wire, kIdn);
         // A newline among the garbage would end the reply early for a client that reads up to the
         // terminator.
         EXPECT_EQ(e.wire.find('\n'), e.wire.size() - 1);  // only the terminator
     }},
    {"no_terminator", [](Faults& f) { f.noTerminator = true; }, "SIM:NOT 1", "*IDN?",
     [](const Exchange& e) { EXPECT_EQ(e.wire, "Vantorix,ZX4127,SN000123,1.2.0"); }},
    {"mute", [](Faults& f) { f.mute = true; }, "SIM:MUTE ON", "*IDN?",
     [](const Exchange& e) {
         EXPECT_EQ(e.wire, "");
         // An open connection is what sets a muted reply apart from a dropped one, as both send
         // nothing.
         EXPECT_FALSE(e.closed);
     }},
    {"selftest", [](Faults& f) { f.selfTestResult = -7; }, "SIM:SELF -7", "*TST?",
     [](const Exchange& e) { EXPECT_EQ(e.wire, "-7\n"); }},
    {"long_reply", [](Faults& f) { f.longReplyBytes = 5000; }, "SIM:LONG 5000", "READ?",
     [](const Exchange& e) {
         ASSERT_GE(e.wire.size(), 5001u);
         EXPECT_EQ(e.wire.back(), '\n');
         EXPECT_EQ(e.wire.find('\n'), e.wire.size() - 1);
         // Every field is a reading of the usual width.
         EXPECT_EQ((e.wire.size()) % 16, 0u) << e.wire.substr(0, 40);
     }},
};

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sim, FaultModes, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(Faults, MutedQueriesStillExecute) {
    Instrument sim{SimConfig{}};
    Ask(sim, "FOO;:SIM:MUTE ON");  // the command error ends the message before SIM:MUTE
    // 32 is the command error bit of the event status register. That the reply arrives at all
    // shows that SIM:MUTE was not run.
    EXPECT_EQ(Ask(sim, "*ESR?"), "32\n");
    Ask(sim, "SIM:MUTE ON");
    EXPECT_EQ(Ask(sim, "*ESR?"), "");  // answered into the void, and cleared all the same
    Ask(sim, "SIM:MUTE OFF");
    EXPECT_EQ(Ask(sim, "*ESR?"), "0\n");
}

TEST(Faults, SimulatorRepliesAreExempt) {
    SimConfig config;
    config.faults.mute = true;
    config.faults.garbage = true;
    config.faults.closeAfterBytes = 1;
    Instrument sim(config);
    sim.SetLineSettingsSource([] { return std::string("9600,8,NONE,1,NONE"); });
    // LAT? carries on in the SIM subsystem that the first query opened, so both answers belong to
    // the simulator and pass despite three active faults.
    const Exchange e = Send(sim, "SIM:LINE?;LAT?");
    EXPECT_EQ(e.wire, "9600,8,NONE,1,NONE;0\n");
    EXPECT_FALSE(e.closed);
}

TEST(Faults, DropOnCommandClosesBeforeItRuns) {
    struct Case {
        const char* dropOn;
        const char* message;
        bool drops;
    };
    // Commands are matched by meaning, not by spelling: case, short or long form, optional parts
    // and parameters make no difference, but a query is not its command. The last row drops in
    // mid-message.
    const Case cases[] = {
        {"READ?", "read?", true},
        {"READ?", "*IDN?", false},
        {"FETC?", "FETCH?", true},
        {"SYST:ERR?", "SYSTEM:ERROR:NEXT?", true},
        {"CONF:VOLT:DC", "CONF:VOLT 1", true},
        {"CONF:VOLT:DC", "CONF:VOLT?", false},
        {"*RST", "*CLS;*RST;*IDN?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropOn) + " / " + c.message);
        Instrument sim{SimConfig{}};
        ASSERT_TRUE(sim.SetDropOn(c.dropOn));
        const Exchange e = Send(sim, c.message);
        EXPECT_EQ(e.closed, c.drops);
        if (c.drops) {
            EXPECT_EQ(e.wire, "");
        }
    }
    Instrument sim{SimConfig{}};
    // A name that is no known command is refused at once, so a mistyped one can't become a drop
    // that never happens.
    EXPECT_FALSE(sim.SetDropOn("NOPE?"));
    Ask(sim, "SIM:DROP \"*idn?\"");
    EXPECT_EQ(Ask(sim, "SIM:DROP?"), "\"*IDN?\"\n");
    EXPECT_TRUE(Send(sim, "*IDN?").closed);
    // The instrument outlives the closed exchange and takes the next message with its settings
    // kept.
    Ask(sim, "SIM:DROP \"BOGUS\"");
    EXPECT_EQ(NextError(sim), kIllegalParameterValue);
    Ask(sim, "SIM:DROP OFF");
    EXPECT_EQ(Ask(sim, "*IDN?"), kIdn);
}

TEST(Faults, LineSettingsNeedASerialLine) {
    Instrument sim{SimConfig{}};
    EXPECT_EQ(Ask(sim, "SIM:LINE?"), "");
    // With no source for the line settings the query gives no reply and leaves an error in the
    // queue.
    EXPECT_EQ(NextError(sim), kHardwareMissing);
}

TEST(Faults, GarbageIsReproducibleWithTheSeed) {
    SimConfig config;
    config.faults.garbage = true;
    config.seed = 9;
    Instrument a(config), b(config);
    // Both instruments share the seed and get the same first query; the replies are compared with
    // each other, so the garbage itself may change.
    EXPECT_EQ(Ask(a, "*IDN?"), Ask(b, "*IDN?"));
}

}  // namespace
}  // namespace zxsim
