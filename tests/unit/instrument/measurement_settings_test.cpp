// The configuration, trigger and sample commands as they reach the wire, their independence
// from the host process's locale, and the simulated readings.
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include <gmock/gmock.h>

#include "attributes/accessors.hpp"
#include "support/driver_fixture.hpp"

namespace instrument_tests {

using namespace zxtest;  // the fixture and the resources of the unit tests
using InstrumentTest = DriverTest;
namespace {

using Strings = std::vector<std::string>;

// One call of ZX4127_ConfigureMeasurement and the exact command it must send. A range that is
// zero, negative or NaN is written as AUTO, while a resolution of zero or NaN is left out together
// with its comma.
struct ConfigurationCase {
    ViInt32 function;
    ViReal64 range;
    ViReal64 resolution;
    const char* command;
};

// A NaN compares unequal even to itself, so the test body has to find these rows with std::isnan
// and not with ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Codes 9, 12 and 13 send a fixed command whatever range and resolution are passed: 9 with 5.0 and
// 5.0 still gives "TCouple,J", and 13 ignores its negative range.
const ConfigurationCase kConfigurationCases[] = {
    {1, 10.0, 0.00001, "CONF:VOLT:DC 10,1e-05\n"},
    {2, 0.0, 0.0, "CONF:VOLT:AC AUTO\n"},
    {3, 1.0, 0.0, "CONF:CURR:DC 1\n"},
    {4, 0.1, 1e-6, "CONF:CURR:AC 0.1,1e-06\n"},
    {5, -1.0, 0.001, "CONF:RES AUTO,0.001\n"},
    {6, 1000.0, 0.1, "CONF:FRES 1000,0.1\n"},
    {7, 10.0, 0.00001, "CONF:FREQ 10,1e-05\n"},
    {8, 1.0, kNaN, "CONF:PER 1\n"},
    {8, kNaN, 0.5, "CONF:PER AUTO,0.5\n"},
    {9, 5.0, 5.0, "CONF:TEMP TCouple,J\n"},
    {12, 1.0, 1.0, "CONF:CONT\n"},
    {13, -3.0, 0.0, "CONF:DIOD\n"},
    {14, 1e-6, 1e-9, "CONF:CAP 1e-06,1e-09\n"},
    // Twelve significant digits, exponent form from 1e12 on.
    {1, 123456789012.0, 0.0, "CONF:VOLT:DC 123456789012\n"},
    {1, 1234567890123.0, 0.0, "CONF:VOLT:DC 1.23456789012e+12\n"},
    {1, 0.123456789012345, 0.0001, "CONF:VOLT:DC 0.123456789012,0.0001\n"},
};

// Joins the driver fixture with the parameter interface, so each row of the table runs as a test
// of its own with its own session.
class ConfigurationCommandTest : public InstrumentTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationCommandTest, SendsTheCommandThenWaitsForCompletion) {
    const ConfigurationCase& c = GetParam();
    // A NaN counts as automatic; RangeCheck refuses it, so those rows run without.
    OpenInstrument(kLanResource, std::isnan(c.range) || std::isnan(c.resolution) ? "RangeCheck=0" : "");
    ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, c.function, c.range, c.resolution), VI_SUCCESS);
    // The whole list is compared, so an additional write would fail too. *OPC? has to come second,
    // because its answer reports that the operations started before it are complete.
    EXPECT_EQ(Writes(), (Strings{c.command, "*OPC?\n"}));
}

// A new row becomes a test without further code. The tests are numbered by row, so a row inserted
// in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(CommandTable, ConfigurationCommandTest, ::testing::ValuesIn(kConfigurationCases));

TEST_F(InstrumentTest, FunctionCodesWithoutCommandSendNothing) {
    // 10 and 11 are gaps between valid codes; 0, 15 and -1 lie outside them.
    for (const ViInt32 function : {0, 10, 11, 15, -1}) {
        SCOPED_TRACE(function);
        doubles::Reset();
        OpenInstrument(kLanResource, "RangeCheck=1");
        EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, function, 1.0, 0.0), ZX4127_ERROR_INVALID_VALUE);
        EXPECT_TRUE(Writes().empty());
        CloseSession();

        OpenInstrument(kLanResource, "RangeCheck=0");
        // Without the range check the code passes as a value and fails later, when no command is
        // found for it. Hence the different status, but again nothing is sent, not even *OPC?.
        EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, function, 1.0, 0.0), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
        EXPECT_TRUE(Writes().empty());
        CloseSession();
    }
}

TEST_F(InstrumentTest, ErrorQueueFollowsEveryCommandOnlyWithQueryInstrStatus) {
    // Cache=0 makes the setters below send at once; with the cache on they would just store their
    // values.
    OpenInstrument(kLanResource, "QueryInstrStatus=1, Cache=0");
    ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, 3, 1.0, 0.0), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_SAMPLE_COUNT(vi_, "", 5), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(vi_, "", 16), VI_SUCCESS);
    // The error query comes between a configuration and its *OPC?, and directly after the sample
    // count. The *SRE command is sent without one.
    EXPECT_EQ(Writes(),
              (Strings{"CONF:CURR:DC 1\n", "SYST:ERR?\n", "*OPC?\n", "SAMP:COUN 5\n", "SYST:ERR?\n", "*SRE 16\n"}));
}

TEST_F(InstrumentTest, InstrumentErrorAfterConfigurationSkipsTheWait) {
    OpenInstrument(kLanResource, "QueryInstrStatus=1");
    // Pushed after the open, so that the queries of the open cannot use it up. The first query of
    // the call below is SYST:ERR?, which therefore receives it.
    doubles::visa::PushReply("-222,\"Data out of range\"\n");
    EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, 1, 1000.0, 0.0), ZX4127_ERROR_INSTRUMENT_ERROR);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 1000\n", "SYST:ERR?\n"}));
}

// Switches the process to a locale whose decimal separator is a comma for one test.
class CommaLocale {
public:
    CommaLocale() {
        // A null name asks for the current locale without changing it. The text is copied because
        // a later setlocale call may overwrite it.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous ? previous : "C";
        active_ = TrySet();  // the test command generates the locale; tests change nothing on the system
    }
    // Also runs when an ASSERT or the skip leaves the test early, and after a TrySet that set a
    // locale but failed its probe, so later tests get the former locale back.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool Active() const { return active_; }

private:
    static bool TrySet() {
        // Systems spell the name of this locale differently, so the first spelling that passes the
        // probe is used.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            char probe[16];
            // A successful setlocale does not prove which separator is in force, so a number is
            // printed: "0,5" is accepted, while "0.5" moves on to the next name.
            std::snprintf(probe, sizeof probe, "%.1f", 0.5);
            if (std::string(probe) == "0,5") return true;
        }
        return false;
    }
    std::string saved_;
    bool active_ = false;
};

TEST_F(InstrumentTest, NumbersIgnoreTheProcessLocale) {
    CommaLocale locale;
    if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma can be set";
    OpenInstrument(kLanResource, "Cache=1");
    doubles::visa::SetResponder([](const std::string& write) -> std::string {
        // A parser that followed the locale would stop at the point and read 1 instead of
        // 0.00123456.
        if (write == "READ?\n") return "+1.23456E-03\n";
        return doubles::visa::DefaultResponder()(write);
    });

    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(reading, 0.00123456);
    // With the cache on the delay is stored here and goes out during Initiate, which is why the
    // writes are collected after that call. Formatted by the locale, it would go out as "0,5".
    ASSERT_EQ(zx4127::Set_TRIGGER_DELAY(vi_, "", 0.5), VI_SUCCESS);
    ASSERT_EQ(ZX4127_Initiate(vi_), VI_SUCCESS);

    const Strings writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0], "CONF:VOLT:DC 10,1e-05\n");
    EXPECT_THAT(writes, ::testing::Contains("TRIG:DEL 0.5\n"));
}

// The function pointer lets the setters that take a ViInt32 share one loop. The delay takes a real
// number and has a loop of its own.
struct TriggerCase {
    const char* name;
    ViStatus (*set)(ViSession, ViConstString, ViInt32);
    ViInt32 value;
    const char* command;
};

TEST_F(InstrumentTest, TriggerAndSampleCommands) {
    // A slope of 1 alone gives NEG here; 2 and -1 are accepted without an error and sent as POS,
    // like 0.
    const TriggerCase cases[] = {
        {"source 1", zx4127::Set_TRIGGER_SOURCE, 1, "TRIG:SOUR IMM\n"},
        {"source 2", zx4127::Set_TRIGGER_SOURCE, 2, "TRIG:SOUR EXT\n"},
        {"source 3", zx4127::Set_TRIGGER_SOURCE, 3, "TRIG:SOUR BUS\n"},
        {"slope 0", zx4127::Set_TRIGGER_SLOPE, 0, "TRIG:SLOP POS\n"},
        {"slope 1", zx4127::Set_TRIGGER_SLOPE, 1, "TRIG:SLOP NEG\n"},
        {"slope 2", zx4127::Set_TRIGGER_SLOPE, 2, "TRIG:SLOP POS\n"},
        {"slope -1", zx4127::Set_TRIGGER_SLOPE, -1, "TRIG:SLOP POS\n"},
        {"samples", zx4127::Set_SAMPLE_COUNT, 5, "SAMP:COUN 5\n"},
        {"samples max", zx4127::Set_SAMPLE_COUNT, 2147483647, "SAMP:COUN 2147483647\n"},
        {"triggers", zx4127::Set_TRIGGER_COUNT, 12, "TRIG:COUN 12\n"},
    };
    OpenInstrument(kLanResource, "Cache=0");
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the start of Writes(), so each comparison sees the command of its own row alone.
        Mark();
        ASSERT_EQ(c.set(vi_, "", c.value), VI_SUCCESS);
        EXPECT_EQ(Writes(), (Strings{c.command}));
    }
    for (const double delay : {0.0, 0.5, 1e-7}) {
        Mark();
        ASSERT_EQ(zx4127::Set_TRIGGER_DELAY(vi_, "", delay), VI_SUCCESS);
        char expected[64];
        // Twelve significant digits, as in the configuration commands: 0.5 stays "0.5" and 1e-7
        // becomes "1e-07". snprintf follows the process locale, so this text depends on
        // CommaLocale having restored the old one.
        std::snprintf(expected, sizeof expected, "TRIG:DEL %.12g\n", delay);
        EXPECT_EQ(Writes(), (Strings{expected}));
    }
}

struct SimulatedCase {
    ViInt32 function;
    ViReal64 range;
    ViReal64 firstReading;
};

TEST_F(InstrumentTest, SimulatedReadingsStepFromTheFunctionsBaseValue) {
    // Each first reading is the base value plus one step of 0.0001: function 1 starts from 7.62
    // and so reads 7.6201.
    const SimulatedCase cases[] = {
        {1, 10.0, 7.6201},  {2, 0.0, 15.2401},   {3, 1.0, 0.0101},     {4, -1.0, 0.0011},
        {5, 100.0, 7.6001}, {6, 0.0, 1500.0001}, {7, 10.0, 1000.0001}, {8, 10.0, 0.0011},
        {9, 0.0, 1.0001},   {12, 0.0, 1.0001},   {13, 0.0, 1.0001},    {14, 1.0, 1.0001},
    };
    for (const SimulatedCase& c : cases) {
        SCOPED_TRACE(c.function);
        // A new session for each row starts the stepping again; readings taken in one session move
        // on with each call.
        OpenSimulated();
        ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, c.function, c.range, 0.0), VI_SUCCESS);
        ViReal64 reading = 0.0;
        ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
        EXPECT_NEAR(reading, c.firstReading, 1e-9);
        CloseSession();
    }
}

TEST_F(InstrumentTest, SimulatedReadingsCycleThroughTenSteps) {
    OpenSimulated();
    ViReal64 reading = 0.0;
    for (int i = 1; i <= 21; ++i) {
        SCOPED_TRACE(i);
        // Read and Fetch share the counter.
        ASSERT_EQ(i % 2 ? ZX4127_Read(vi_, 0, &reading) : ZX4127_Fetch(vi_, &reading), VI_SUCCESS);
        // The tenth and twentieth readings fall back to 7.62 itself, since i % 10 is 0, and the
        // eleventh gives 7.6201 like the first. 21 readings cover both wraps.
        EXPECT_NEAR(reading, 7.62 + (i % 10) * 0.0001, 1e-9);
    }
    // Asks the double directly instead of using the mark, so the open is covered as well: a
    // simulated session writes nothing to the instrument.
    EXPECT_TRUE(doubles::visa::Writes().empty());
}

}  // namespace
}  // namespace instrument_tests
