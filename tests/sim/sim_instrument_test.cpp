// The instrument model through its SCPI interface: command set, status system,
// measurements and readings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_test_support.hpp"

namespace zxsim {
namespace {

using simtest::Ask;
using simtest::NextError;
using simtest::Send;

// Drives a simulated instrument with SCPI program messages and compares reply text, queued errors
// and status registers with expected values. An empty string from Ask means the message produced
// no reply, so tests pair it with NextError to tell a silent command from a refused one. NextError
// takes the entry out of the queue. Fixture tests each start with a fresh instrument, but the
// messages within a test share it, so settings, queued errors and a waiting trigger carry over and
// the order of the calls matters. Numeric replies are split at commas and parsing stops at the
// first text that is not a number.
std::vector<double> Readings(const std::string& reply) {
    std::vector<double> values;
    const char* p = reply.c_str();
    while (*p != '\0' && *p != '\n') {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p) break;
        values.push_back(value);
        p = (*end == ',') ? end + 1 : end;
    }
    return values;
}

class InstrumentTest : public ::testing::Test {
protected:
    Instrument sim_{SimConfig{}};
};

TEST_F(InstrumentTest, CommandsAndTheErrorsTheyLeave) {
    struct Case {
        const char* message;
        int error;
    };
    // The rows show where one error gives way to another. An unquoted unknown word such as FOO is
    // an illegal value, while a quoted "BUS" has the wrong type although the word itself is valid.
    // CONFIG is neither the short form CONF nor the full CONFIGURE, so the header is undefined. No
    // row starts a measurement, so *TRG finds nothing waiting and is ignored.
    const Case cases[] = {
        {"conf:volt:dc 10", 0},
        {"CONFIGURE:VOLTAGE:DC 10,0.001", 0},
        {"CONF:VOLT 10", 0},
        {":CONF:VOLT:AC AUTO,MAX", 0},
        {"CONF:CURR:AC MIN", 0},
        {"CONF:FRES 1e6", 0},
        {"CONF:FREQ 10,1e-05", 0},
        {"CONF:PER DEF", 0},
        {"CONF:TEMP TCouple,J", 0},
        {"CONF:TEMP TC,K,1,0.1", 0},
        {"CONF:CONT", 0},
        {"CONF:DIOD", 0},
        {"CONF:CAP 1e-6", 0},
        {"CONF:RES AUTO,0.001", 0},
        {"CONFIG:VOLT 10", kUndefinedHeader},
        {"CONF:VOLTS 10", kUndefinedHeader},
        {"CONF:VOLT:DC?", kUndefinedHeader},
        {"READ", kUndefinedHeader},
        {"CONF:VOLT:DC 1.2.3", kSyntaxError},
        {"CONF:VOLT:DC 10 V", kSyntaxError},
        {"CONF:VOLT:DC 2000", kDataOutOfRange},
        {"CONF:VOLT:DC -1", kDataOutOfRange},
        {"CONF:VOLT:AC 1000", kDataOutOfRange},
        {"CONF:CURR:DC 10", kDataOutOfRange},
        {"CONF:RES 1e9", kDataOutOfRange},
        {"CONF:CAP 10", kDataOutOfRange},
        {"CONF:VOLT:DC 10,0", kDataOutOfRange},
        {"CONF:VOLT:DC HIGH", kIllegalParameterValue},
        {"CONF:TEMP RTD", kIllegalParameterValue},
        {"CONF:TEMP TC,Q", kIllegalParameterValue},
        {"CONF:CONT 1", kParameterNotAllowed},
        {"CONF:VOLT:DC 1,2,3", kParameterNotAllowed},
        {"*ESE", kMissingParameter},
        {"*ESE 256", kDataOutOfRange},
        {"TRIG:SOUR FOO", kIllegalParameterValue},
        {"TRIG:SOUR 3", kIllegalParameterValue},
        {"TRIG:SOUR \"BUS\"", kDataTypeError},
        {"TRIGGER:SOURCE EXTERNAL", 0},
        {"TRIG:SLOP NEG", 0},
        {"TRIG:SLOP UP", kIllegalParameterValue},
        {"TRIG:DEL 0.5", 0},
        {"TRIG:DEL 4000", kDataOutOfRange},
        {"TRIG:COUN 0", kDataOutOfRange},
        {"TRIG:COUN MAX", 0},
        {"SAMP:COUN 50001", kDataOutOfRange},
        {"SAMPLE:COUNT 2", 0},
        {"*TRG", kTriggerIgnored},
        {"*PSC 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Ask(sim_, c.message), "");
        EXPECT_EQ(NextError(sim_), c.error);
        // A second 0 proves that the message queued one error at most, and leaves the queue empty
        // for the next row.
        EXPECT_EQ(NextError(sim_), 0);
    }
}

TEST_F(InstrumentTest, QueriesAndTheirReplies) {
    struct Case {
        const char* message;
        const char* reply;
    };
    // Rows run in order on one instrument: the trigger settings made in one row are read back in
    // the next, until CONF puts the source back to IMM. After a semicolon, COUN continues under
    // TRIG, and a leading colon returns to the root. Replies to one message are joined by
    // semicolons under a single line feed. A requested AC range of 5 is reported as 10, together
    // with a resolution the command did not give.
    const Case cases[] = {
        {"*IDN?", "Vantorix,ZX4127,SN000123,1.2.0\n"},
        {"  *idn?", "Vantorix,ZX4127,SN000123,1.2.0\n"},
        {"SYST:SER?", "SN000123\n"},
        {"system:serial?", "SN000123\n"},
        {"SYST:ERR:NEXT?", "+0,\"No error\"\n"},
        {"*TST?", "0\n"},
        {"*OPC?", "1\n"},
        {"*PSC 0;*PSC?", "0\n"},
        {"*ESE 36;*ESE?;*SRE 255;*SRE?", "36;191\n"},  // bit 6 of the enable register is not settable
        {"TRIG:SOUR BUS;COUN 3;SLOP POS;DEL 0.25", ""},
        {"TRIG:SOUR?;COUN?;SLOP?;DEL?", "BUS;3;POS;+2.50000000E-01\n"},
        {"CONF:VOLT:DC 10,1e-05;:CONF?", "\"VOLT +1.00000000E+01,+1.00000000E-05\"\n"},
        {"TRIG:SOUR?", "IMM\n"},  // CONFigure presets the trigger system
        {"CONF:VOLT:AC 5;:CONF?", "\"VOLT:AC +1.00000000E+01,+3.00000000E-05\"\n"},
        {"CONF:TEMP TC,k;:CONF?", "\"TEMP TC,K\"\n"},
        {"CONF:DIOD;:CONF?", "\"DIOD\"\n"},
        {"*RST;TRIG:SLOP?;SAMP:COUN?", "NEG;1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(Ask(sim_, c.message), c.reply);
        EXPECT_EQ(NextError(sim_), 0);
    }
}

TEST_F(InstrumentTest, CommandErrorEndsTheMessageExecutionErrorDoesNot) {
    // The undefined header stops the message, so *IDN? is not executed and nothing is returned.
    EXPECT_EQ(Ask(sim_, "FOO;*IDN?"), "");
    // An out-of-range value lets the rest of the message run, so *ESR? answers. The 32 is still
    // there from FOO in the message before, because nothing has read the register since: 32 + 16 =
    // 48.
    EXPECT_EQ(Ask(sim_, "CONF:VOLT 2000;*ESR?"), "48\n");  // command (32) and execution (16) errors
    EXPECT_EQ(NextError(sim_), kUndefinedHeader);
    EXPECT_EQ(NextError(sim_), kDataOutOfRange);
}

TEST_F(InstrumentTest, ErrorQueueHoldsTwentyAndReportsOverflow) {
    // Entries 1 to 19 stay as they were, the 20th is replaced by the overflow mark, and the
    // remaining errors are lost. Reading therefore gives nineteen times -113, then -350, then no
    // error.
    for (int i = 0; i < 25; ++i) Ask(sim_, "FOO");
    EXPECT_EQ(Ask(sim_, "SYST:ERR:COUN?"), "20\n");
    for (int i = 0; i < 19; ++i) EXPECT_EQ(Ask(sim_, "SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(Ask(sim_, "SYST:ERR?"), "-350,\"Queue overflow\"\n");
    EXPECT_EQ(Ask(sim_, "SYST:ERR?"), "+0,\"No error\"\n");
}

TEST_F(InstrumentTest, EventStatusBitsPerErrorClassAndClearOnRead) {
    struct Case {
        const char* provoke;
        const char* esr;
    };
    const Case cases[] = {
        {"*OPC", "1\n"},
        {"FOO", "32\n"},
        {"CONF:VOLT 2000", "16\n"},
        {"*RST;FETC?", "16\n"},                      // -230: nothing measured yet
        {"TRIG:SOUR BUS;:READ?;:CONF:VOLT", "4\n"},  // the waiting READ? is interrupted: -410
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provoke);
        // Clears what the previous row left in the event register and the queue, so the value read
        // belongs to this row's message alone.
        Ask(sim_, "*CLS");
        EXPECT_EQ(Ask(sim_, c.provoke), "");
        EXPECT_EQ(Ask(sim_, "*ESR?"), c.esr);
        // Reading *ESR? empties the register, so the same query must now give 0.
        EXPECT_EQ(Ask(sim_, "*ESR?"), "0\n");
    }
    // One error more than the queue's 20 places is enough to overflow it: 32 for the undefined
    // headers plus 8 for the overflow makes 40.
    for (int i = 0; i < 21; ++i) Ask(sim_, "FOO");
    EXPECT_EQ(Ask(sim_, "*ESR?"), "40\n");  // the overflow is a device-dependent error
    Ask(sim_, "*CLS");
    EXPECT_EQ(NextError(sim_), 0);
}

TEST_F(InstrumentTest, StatusByteSummarisesQueueAndEnabledEvents) {
    EXPECT_EQ(Ask(sim_, "*STB?"), "0\n");
    // With no measurement running, *OPC sets event bit 1 at once. *ESE 1 lets that bit through to
    // the summary bit, 32, in the status byte.
    Ask(sim_, "*ESE 1;*OPC");
    EXPECT_EQ(Ask(sim_, "*STB?"), "32\n");
    // Enabling the summary bit for service requests adds 64 to the 32 already set, giving 96.
    Ask(sim_, "*SRE 32");
    EXPECT_EQ(Ask(sim_, "*STB?"), "96\n");
    // The queued error adds 4, giving 100. Its own event bit, 32, is not enabled by *ESE 1, so it
    // changes nothing else.
    Ask(sim_, "FOO");
    EXPECT_EQ(Ask(sim_, "*STB?"), "100\n");
    Ask(sim_, "*CLS");
    EXPECT_EQ(Ask(sim_, "*STB?"), "0\n");
    EXPECT_EQ(Ask(sim_, "*ESE?;*SRE?"), "1;32\n");  // *CLS leaves the enable registers
}

TEST_F(InstrumentTest, ReadReturnsSamplesTimesTriggers) {
    struct Case {
        int samples;
        int triggers;
    };
    const Case cases[] = {{1, 1}, {3, 1}, {1, 4}, {5, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.samples) + "x" + std::to_string(c.triggers));
        // CONFigure presets the trigger system, so it has to come before the counts. The last row,
        // 5 samples for each of 7 triggers, must then give 35 readings.
        Ask(sim_,
            "CONF:VOLT:DC 10;:SAMP:COUN " + std::to_string(c.samples) + ";:TRIG:COUN " + std::to_string(c.triggers));
        const std::string reply = Ask(sim_, "READ?");
        EXPECT_EQ(Readings(reply).size(), static_cast<std::size_t>(c.samples * c.triggers)) << reply;
        EXPECT_EQ(Ask(sim_, "FETC?"), reply);  // the readings stay in memory
    }
    // Both counts are accepted on their own, but together they ask for 100,000 readings, which
    // ends in a settings conflict and no reply.
    Ask(sim_, "SAMP:COUN 50000;:TRIG:COUN 2");
    EXPECT_EQ(Ask(sim_, "READ?"), "");
    EXPECT_EQ(NextError(sim_), kSettingsConflict);
}

TEST_F(InstrumentTest, BusTriggerCompletesAWaitingRead) {
    // Two triggers of two samples each are needed. The first *TRG leaves READ? waiting, the second
    // completes the four readings and returns the held reply, and a third finds nothing to
    // trigger.
    Ask(sim_, "CONF:VOLT:DC;:TRIG:SOUR BUS;COUN 2;:SAMP:COUN 2");
    EXPECT_EQ(Ask(sim_, "READ?"), "");
    EXPECT_EQ(Ask(sim_, "*TRG"), "");
    const std::string reply = Ask(sim_, "*TRG");
    EXPECT_EQ(Readings(reply).size(), 4u) << reply;
    EXPECT_EQ(Ask(sim_, "*TRG"), "");
    EXPECT_EQ(NextError(sim_), kTriggerIgnored);

    // The bus source and the sample count of 2 are still in force, so one trigger now gives two
    // readings. The second INIT is refused because the first is still waiting for that trigger.
    Ask(sim_, "TRIG:COUN 1;:INIT");
    Ask(sim_, "INIT");
    EXPECT_EQ(NextError(sim_), kInitIgnored);
    EXPECT_EQ(Ask(sim_, "FETC?;*OPC?"), "");
    // Parsing stops at the semicolon, where strtod converts nothing, so the 1 from *OPC? is not
    // counted as a reading.
    EXPECT_EQ(Readings(Ask(sim_, "*TRG")).size(), 2u);  // "r,r;1": both parts released together

    Ask(sim_, "INIT");
    EXPECT_EQ(Ask(sim_, "FETC?"), "");
    // A new message while FETC? is still waiting discards the pending reply and queues the
    // interruption, yet is itself answered. The measurement stays armed: the next *TRG completes
    // it silently, and a later FETC? finds its two readings.
    EXPECT_EQ(Ask(sim_, "*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(NextError(sim_), kQueryInterrupted);
    EXPECT_EQ(Ask(sim_, "*TRG"), "");  // the interrupted reply is gone for good
    EXPECT_EQ(Readings(Ask(sim_, "FETC?")).size(), 2u);
}

TEST_F(InstrumentTest, OperationCompleteWaitsForTheMeasurement) {
    // *OPC is sent while the measurement waits for its trigger, so the event bit stays 0 until
    // *TRG completes it.
    Ask(sim_, "TRIG:SOUR BUS;:INIT;*OPC");
    EXPECT_EQ(Ask(sim_, "*ESR?"), "0\n");
    Ask(sim_, "*TRG");
    EXPECT_EQ(Ask(sim_, "*ESR?"), "1\n");
    Ask(sim_, "INIT");
    // The query form holds back its reply instead of setting a bit, so the 1 arrives as the answer
    // to *TRG.
    EXPECT_EQ(Ask(sim_, "*OPC?"), "");
    EXPECT_EQ(Ask(sim_, "*TRG"), "1\n");
}

TEST_F(InstrumentTest, FetchWithoutMeasurementIsStale) {
    struct Case {
        const char* before;
    };
    // The last two rows do take readings first, so it is the later change of trigger count or the
    // abort that makes them unavailable to FETC?.
    const Case cases[] = {{"*RST"}, {"CONF:RES"}, {"READ?;:TRIG:COUN 2"}, {"READ?;:ABOR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Send(sim_, c.before);
        EXPECT_EQ(Ask(sim_, "FETC?"), "");
        EXPECT_EQ(NextError(sim_), kDataStale);
    }
}

TEST_F(InstrumentTest, UnterminatedQueryAtHangUp) {
    // The argument is what had arrived without a terminator when the peer hung up. A command there
    // leaves no error, a query does.
    sim_.ConnectionClosed("*CLS");
    EXPECT_EQ(NextError(sim_), 0);
    sim_.ConnectionClosed("*IDN?");
    EXPECT_EQ(NextError(sim_), kQueryUnterminated);
}

// Both bounds are inclusive. Equal bounds demand one exact value, which is how the overload
// reading 9.9e37 is pinned with its sign.
struct ReadingCase {
    const char* setup;
    double low;
    double high;
};

TEST_F(InstrumentTest, ReadingsFollowInputRangeAndOverload) {
    // A 10 V range reads up to 10 * 1.2 = 12, so 11.5 is measured and 15 is an overload. The limit
    // can depend on more than the function: 1300 degrees overloads a type J thermocouple but not a
    // type K. AUTO copes with 500 V but still overloads at 5000.
    const ReadingCase cases[] = {
        {"SIM:INP dcv,1.2345;:CONF:VOLT:DC 10", 1.2340, 1.2350},
        {"SIM:INP dcv,-1.2345;:CONF:VOLT:DC 10", -1.2350, -1.2340},
        {"SIM:INP dcv,11.5;:CONF:VOLT:DC 10", 11.49, 11.51},  // within the 20 % overrange
        {"SIM:INP dcv,15;:CONF:VOLT:DC 10", 9.9e37, 9.9e37},
        {"SIM:INP dcv,-15;:CONF:VOLT:DC 10", -9.9e37, -9.9e37},
        {"SIM:INP dcv,500;:CONF:VOLT:DC AUTO", 499.99, 500.01},
        {"SIM:INP dcv,5000;:CONF:VOLT:DC AUTO", 9.9e37, 9.9e37},
        {"SIM:INP res,4700;:CONF:RES", 4699.9, 4700.1},
        {"SIM:INP res,4700;:CONF:RES 1000", 9.9e37, 9.9e37},
        {"SIM:INP acv,-3;:CONF:VOLT:AC 10", 2.9999, 3.0001},  // AC readings are magnitudes
        {"SIM:INP freq,12345;:CONF:FREQ 10", 12344.0, 12346.0},
        {"SIM:INP temp,1300;:CONF:TEMP TC,J", 9.9e37, 9.9e37},
        {"SIM:INP temp,1300;:CONF:TEMP TC,K", 1299.9, 1300.1},
        {"SIM:INP cont,5000;:CONF:CONT", 9.9e37, 9.9e37},
        {"SIM:INP diod,0.65;:CONF:DIOD", 0.6499, 0.6501},
        {"SIM:INP cap,4.7e-7;:CONF:CAP", 4.69e-7, 4.71e-7},
        {"SIM:INP dcv,11.99;NOIS 1e6;:CONF:VOLT:DC 10", -12.0, 12.0},  // clipped at the overrange
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.setup);
        // Each row gets its own instrument, since inputs and noise set through SIM commands would
        // otherwise reach the rows after it.
        Instrument sim{SimConfig{}};
        Ask(sim, c.setup);
        ASSERT_EQ(NextError(sim), 0);
        // Sent after the setup because that contains CONFigure. With twenty samples, noise has
        // twenty chances to leave the expected band.
        Ask(sim, "SAMP:COUN 20");
        const std::vector<double> values = Readings(Ask(sim, "READ?"));
        ASSERT_EQ(values.size(), 20u);
        for (double v : values) {
            EXPECT_GE(v, c.low);
            EXPECT_LE(v, c.high);
        }
    }
}

TEST(NoiseDeterminism, SameSeedSameReadings) {
    SimConfig a;
    a.seed = 42;
    SimConfig b = a;
    SimConfig other = a;
    other.seed = 43;
    Instrument first(a), second(b), third(other);
    const std::string setup = "CONF:VOLT:DC 10,1e-6;:SAMP:COUN 10";
    Ask(first, setup);
    Ask(second, setup);
    Ask(third, setup);
    const std::string reply = Ask(first, "READ?");
    EXPECT_EQ(Ask(second, "READ?"), reply);
    EXPECT_NE(Ask(third, "READ?"), reply);
    // Distinct readings: the noise is really there at this resolution.
    const std::vector<double> values = Readings(reply);
    EXPECT_NE(values.front(), values.back());
    // Setting the seed again restarts the noise sequence, so the same instrument must repeat its
    // first ten readings character for character.
    Ask(first, "SIM:SEED 42");
    EXPECT_EQ(Ask(first, "READ?"), reply);
}

TEST(Configuration, IdentityAndInputsFromTheCommandLine) {
    SimConfig config;
    config.model = "ZX4127E";
    config.serialNumber = "SN999";
    config.firmware = "2.0.1";
    // Without noise the reading is exactly the configured input, so the reply can be compared as
    // text.
    config.noisePpm = 0;
    config.inputs = {{Function::kResistance, 220.0}};
    Instrument sim(config);
    EXPECT_EQ(Ask(sim, "*IDN?"), "Vantorix,ZX4127E,SN999,2.0.1\n");
    EXPECT_EQ(Ask(sim, "CONF:RES 1000;:READ?"), "+2.20000000E+02\n");
    EXPECT_EQ(Ask(sim, "SIM:INP? RES"), "+2.20000000E+02\n");
}

}  // namespace
}  // namespace zxsim
