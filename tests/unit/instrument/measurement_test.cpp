// Configure, initiate, read, fetch, trigger and abort: the bytes on the wire, the read
// time-out handling and the reading taken from the reply.
#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "attributes/accessors.hpp"
#include "support/driver_fixture.hpp"

namespace instrument_tests {

using namespace zxtest;  // the fixture and the resources of the unit tests
using InstrumentTest = DriverTest;
namespace {

using Strings = std::vector<std::string>;

// Answers "READ?" and "FETC?" with `reading`, everything else as the default instrument.
void AnswerReadingsWith(const std::string& reading) {
    // The lambda owns a copy of the reply, because the responder is called long after this
    // function has returned. Both queries are matched with their newline, as the driver sends
    // them; CONF, *OPC? and SYST:ERR? still get their usual answers.
    doubles::visa::SetResponder([reading](const std::string& write) -> std::string {
        if (write == "READ?\n" || write == "FETC?\n") return reading;
        return doubles::visa::DefaultResponder()(write);
    });
}

// No setting is touched here, so the CONF line shows the defaults: function 1, range 10,
// resolution 1e-05. The whole list is compared, so an extra write or a changed order fails the
// test.
TEST_F(InstrumentTest, DefaultReadSendsConfigurationWaitsThenReads) {
    OpenInstrument();
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    EXPECT_EQ(reading, 1.0);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "*OPC?\n", "READ?\n"}));
}

// The first check follows CONF directly and comes before the *OPC? wait; the second follows the
// reading.
TEST_F(InstrumentTest, ReadWithQueryInstrStatusChecksTheErrorQueueTwice) {
    OpenInstrument(kLanResource, "QueryInstrStatus=1");
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_MeasurementRead(vi_, 0, &reading), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "SYST:ERR?\n", "*OPC?\n", "READ?\n", "SYST:ERR?\n"}));
}

TEST_F(InstrumentTest, ReadWithoutCacheAndFetchAlwaysSendOnlyTheQuery) {
    OpenInstrument(kLanResource, "Cache=0");
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    CloseSession();
    // Copied before the second open, so that each session's traffic is compared on its own.
    const Strings uncachedRead = Writes();

    OpenInstrument(kLanResource, "Cache=1");
    ASSERT_EQ(ZX4127_Fetch(vi_, &reading), VI_SUCCESS);
    EXPECT_EQ(uncachedRead, (Strings{"READ?\n"}));
    EXPECT_EQ(Writes(), (Strings{"FETC?\n"}));
}

TEST_F(InstrumentTest, InitiateWithCacheSendsEveryStoredSettingFirst) {
    OpenInstrument(kLanResource, "Cache=1");
    // The setters only store: the list of writes is still empty after all six. In the commands
    // sent later, function 5 becomes CONF:RES, source 3 BUS and slope 1 NEG, while range and
    // resolution keep their defaults of 10 and 1e-05.
    ASSERT_EQ(zx4127::Set_FUNCTION(vi_, "", 5), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_TRIGGER_SOURCE(vi_, "", 3), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_TRIGGER_DELAY(vi_, "", 0.25), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_TRIGGER_SLOPE(vi_, "", 1), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_SAMPLE_COUNT(vi_, "", 5), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_TRIGGER_COUNT(vi_, "", 2), VI_SUCCESS);
    ASSERT_TRUE(Writes().empty());

    // The configuration and its wait go first, then the trigger and sample settings, and INIT
    // last, so that the measurement starts with everything in place.
    ASSERT_EQ(ZX4127_Initiate(vi_), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:RES 10,1e-05\n", "*OPC?\n", "TRIG:SOUR BUS\n", "TRIG:DEL 0.25\n",
                                 "TRIG:SLOP NEG\n", "SAMP:COUN 5\n", "TRIG:COUN 2\n", "INIT\n"}));
}

TEST_F(InstrumentTest, InitiateWithoutCacheSendsOnlyInit) {
    OpenInstrument(kLanResource, "Cache=0");
    ASSERT_EQ(ZX4127_Initiate(vi_), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"INIT\n"}));
}

TEST_F(InstrumentTest, InitiateStopsAtTheFirstFailedSetting) {
    OpenInstrument(kLanResource, "Cache=1, RangeCheck=0");
    // With RangeCheck=0 the setter accepts 11, a function the driver has no command for. The error
    // shows up when the configuration is built, before its first byte is written, so neither the
    // trigger settings nor INIT follow.
    ASSERT_EQ(zx4127::Set_FUNCTION(vi_, "", 11), VI_SUCCESS);
    EXPECT_EQ(ZX4127_Initiate(vi_), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_TRUE(Writes().empty());
}

// One row of the time-out test. The first entry of sets is the read's own time-out and the second,
// where there is one, the value put back: {"250", "2000"} means 250 ms for the read, then 2000
// again.
struct TimeoutCase {
    const char* name;
    ViInt32 maxTime;
    std::optional<ViUInt32> before;  // the time-out in force before the read; none: the driver's 60000
    bool readOfTimeoutFails;
    Strings sets;  // every viSetAttribute of the time-out during the read
};

// The rows pin which previous values are put back. 2000 and 0x7FFFFFFF are; 0, 0x80000000 and
// VI_TMO_INFINITE (0xFFFFFFFF) are not, and the read's 250 then stays in force. Taken as signed
// 32-bit numbers, these last three are zero or negative.
TEST_F(InstrumentTest, ReadSetsItsTimeoutAndPutsThePreviousOneBack) {
    const TimeoutCase cases[] = {
        {"given", 250, std::nullopt, false, {"250", "60000"}},
        {"zero means 60000", 0, std::nullopt, false, {"60000", "60000"}},
        {"negative means 60000", -1, std::nullopt, false, {"60000", "60000"}},
        {"other previous value", 250, 2000, false, {"250", "2000"}},
        {"previous unreadable", 250, 2000, true, {"250", "60000"}},
        {"previous 0 stays replaced", 250, 0, false, {"250"}},
        {"previous infinite stays replaced", 250, VI_TMO_INFINITE, false, {"250"}},
        {"previous with the top bit set stays replaced", 250, 0x80000000u, false, {"250"}},
        {"largest positive previous value", 250, 0x7FFFFFFFu, false, {"250", "2147483647"}},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the viGetAttribute failure that the "previous unreadable" row installs; otherwise
        // the rows after it would fall back to 60000 as well.
        doubles::Reset();
        OpenInstrument(kLanResource, "Cache=0");
        if (c.before) {
            // Set through VISA and not through the driver, which can therefore learn the value
            // only by asking VISA for it. When that question fails, 60000 is put back although
            // 2000 was in force.
            ASSERT_EQ(viSetAttribute(InstrumentSession(), VI_ATTR_TMO_VALUE, *c.before), VI_SUCCESS);
        }
        if (c.readOfTimeoutFails) doubles::FailAlways("viGetAttribute", VI_ERROR_NSUP_ATTR);
        // Marked after the set-up above, so that the test's own viSetAttribute is not counted
        // among the read's.
        Mark();
        ViReal64 reading = 0.0;
        ASSERT_EQ(ZX4127_Read(vi_, c.maxTime, &reading), VI_SUCCESS);
        EXPECT_EQ(AttributeSets(VI_ATTR_TMO_VALUE), c.sets);
        CloseSession();
    }
}

// The restore has to run on the error path too, or later queries of the session would be left with
// this read's 250 ms.
TEST_F(InstrumentTest, FailedReadStillRestoresTheTimeout) {
    OpenInstrument(kLanResource, "Cache=0");
    doubles::visa::SetResponder(nullptr);  // no reply: the read times out
    ViReal64 reading = -7.0;
    EXPECT_EQ(ZX4127_Read(vi_, 250, &reading), VI_ERROR_TMO);
    // The output is written only when there is a reading, so the starting value survives.
    EXPECT_EQ(reading, -7.0);
    EXPECT_EQ(AttributeSets(VI_ATTR_TMO_VALUE), (Strings{"250", "60000"}));
    // Asks the double for the value now in force, beyond the list of calls made.
    EXPECT_EQ(doubles::visa::Attribute(InstrumentSession(), VI_ATTR_TMO_VALUE), 60000u);
}

TEST_F(InstrumentTest, RefusedTimeoutStopsTheRead) {
    OpenInstrument(kLanResource, "Cache=0");
    doubles::FailAlways("viSetAttribute", VI_ERROR_NSUP_ATTR_STATE);
    ViReal64 reading = 0.0;
    // Fetch takes no time of its own and asks for 60000. When VISA refuses that, the query is not
    // sent, and as nothing was changed there is no second set to restore anything: the list holds
    // just the refused attempt.
    EXPECT_EQ(ZX4127_Fetch(vi_, &reading), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(AttributeSets(VI_ATTR_TMO_VALUE), (Strings{"60000"}));
}

// Answers "*OPC?" only after `delay`, everything else as the default instrument.
void AnswerOperationCompleteAfter(std::chrono::milliseconds delay) {
    // Sleeping in the responder lets real time pass inside the driver's own exchange, which is
    // what the driver has to deduct from the caller's time.
    doubles::visa::SetResponder([delay](const std::string& write) -> std::string {
        if (write == "*OPC?\n") std::this_thread::sleep_for(delay);
        return doubles::visa::DefaultResponder()(write);
    });
}

// Recorded arguments are text. Limits have to be compared as numbers, since as strings "90" would
// sort after "160".
ViUInt32 Number(const std::string& text) { return static_cast<ViUInt32>(std::stoul(text)); }

// A positive maxTime bounds the whole read: the configuration's *OPC? wait comes out of it.
TEST_F(InstrumentTest, ConfigurationWaitComesOutOfTheReadTime) {
    OpenInstrument();
    // Installed after the open, so that only the read meets the delay.
    AnswerOperationCompleteAfter(std::chrono::milliseconds(100));
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 250, &reading), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "*OPC?\n", "READ?\n"}));
    const Strings sets = AttributeSets(VI_ATTR_TMO_VALUE);
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets.front(), "250");             // the configuration and its wait
    // At most 160: the 100 ms delay less 10 ms of slack for coarse clocks. There is no lower limit
    // here, because a slow machine may leave less.
    EXPECT_LE(Number(sets.at(1)), 250u - 90u);  // the reading: what is left
    EXPECT_EQ(sets.back(), "60000");            // the time-out before the read
}

TEST_F(InstrumentTest, ReadWhoseTimeIsSpentBeforeTheReadingSendsNoQuery) {
    OpenInstrument();
    AnswerOperationCompleteAfter(std::chrono::milliseconds(300));
    ViReal64 reading = -7.0;
    // The *OPC? answer takes 300 ms of a 200 ms allowance, so nothing is left for the reading. A
    // READ? sent now could leave a reply behind that a later query would take for its own; the
    // driver reports the time-out without sending it.
    EXPECT_EQ(ZX4127_Read(vi_, 200, &reading), VI_ERROR_TMO);
    EXPECT_EQ(reading, -7.0);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "*OPC?\n"}));
    EXPECT_EQ(doubles::visa::Attribute(InstrumentSession(), VI_ATTR_TMO_VALUE), 60000u);
    // The session is in step: the next read sends what a read always sends.
    doubles::visa::SetResponder(doubles::visa::DefaultResponder());
    // With the prompt responder back, the same 200 ms are enough. The mark drops the writes of the
    // failed read from the comparison.
    Mark();
    EXPECT_EQ(ZX4127_Read(vi_, 200, &reading), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "*OPC?\n", "READ?\n"}));
}

// IoTimeout bounds the driver's own queries; the reading's read may use all of maxTime.
TEST_F(InstrumentTest, IoTimeoutBoundsTheConfigurationNotTheReading) {
    OpenInstrument(kLanResource, "QueryInstrStatus=1, DriverSetup=IoTimeout=100");
    ViReal64 reading = 0.0;
    ASSERT_EQ(ZX4127_Read(vi_, 5000, &reading), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:VOLT:DC 10,1e-05\n", "SYST:ERR?\n", "*OPC?\n", "READ?\n", "SYST:ERR?\n"}));
    // Four sets in order: 100 for CONF, its error check and *OPC?, then the rest of the 5000 for
    // READ?, then 100 for the second error check, then 100 as the session's own value.
    const Strings sets = AttributeSets(VI_ATTR_TMO_VALUE);
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets.at(0), "100");
    // Well above 100, so it must come from maxTime and not from IoTimeout. The margin of a second
    // keeps a slow machine from failing the test.
    EXPECT_GT(Number(sets.at(1)), 4000u);
    EXPECT_LE(Number(sets.at(1)), 5000u);
    EXPECT_EQ(sets.at(2), "100");  // the error queue after the reading
    EXPECT_EQ(sets.at(3), "100");  // back to the session's time-out
    // Without a maxTime of its own the read keeps the driver's 60000 ms for the reading.
    Mark();
    // Nothing is set ahead of the reading this time, as the session's 100 is already in force and
    // no maxTime has to be shared out.
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    EXPECT_EQ(AttributeSets(VI_ATTR_TMO_VALUE), (Strings{"60000", "100"}));
}

// A reply as it comes off the wire, terminator included, and the number to be taken from it.
struct ReplyCase {
    const char* reply;
    ViReal64 reading;
};

// Leading blanks and tabs are skipped, and the number ends where its characters do, so a unit, a
// comma or the line end may follow. For "  -2.5e1,3\n" two blanks are skipped, -2.5e1 gives -25,
// and the 3 after the comma is ignored.
TEST_F(InstrumentTest, ReadingIsTheFirstValueOfTheReply) {
    const ReplyCase cases[] = {
        {"+1.23456E-03,+1.23460E-03\n", 0.00123456},
        {"9.9E+37\n", 9.9e37},
        {"  -2.5e1,3\n", -25.0},
        {"7.5V\n", 7.5},
        {"0\n", 0.0},
        {"-0.000E+00 VDC\n", 0.0},
        {"+1.5E+00\r\n", 1.5},
        {"\t+2.0E+00\t\n", 2.0},
        {"+1.0E+03 OHM,+1.1E+03 OHM\n", 1000.0},
        {"4", 4.0},  // no terminator (END on the line)
    };
    OpenInstrument(kLanResource, "Cache=0");
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.reply);
        AnswerReadingsWith(c.reply);
        // No row expects -1, so a reading that was never stored cannot pass, not even in the rows
        // that expect 0.
        ViReal64 reading = -1.0;
        ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
        EXPECT_DOUBLE_EQ(reading, c.reading);
    }
    // Only the first 511 characters are looked at.
    AnswerReadingsWith(std::string(510, ' ') + "5\n");
    ViReal64 reading = -1.0;
    ASSERT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(reading, 5.0);
}

TEST_F(InstrumentTest, ReplyWithoutANumberFailsAndKeepsTheReading) {
    const struct {
        const char* name;
        // A std::string with an explicit length, so that a row can hold NUL bytes; built from a
        // plain literal, the NUL row would be empty.
        std::string reply;
        // The quote ends at the first comma or NUL, so ",+5.0E+00\n" is shown as nothing at all.
        // Bytes that are not printable ASCII appear as \x and two upper-case hex digits. A null
        // pointer skips the check of the text.
        const char* quoted;  // how the description shows the reply
    } cases[] = {
        {"empty line", "\n", "\\x0A"},
        {"carriage return and line feed", "\r\n", "\\x0D\\x0A"},
        {"error text", "ERROR\n", "ERROR\\x0A"},
        {"NUL bytes", std::string("\0\0\n", 3), ""},
        {"first value missing", ",+5.0E+00\n", ""},
        {"blank first value", "   ,1\n", "   "},
        {"garbage", "#!\x80\xff\n", "#!\\x80\\xFF\\x0A"},
        {"number beyond the cut", std::string(511, ' ') + "5\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doubles::Reset();
        OpenInstrument(kLanResource, "Cache=0, QueryInstrStatus=1");
        AnswerReadingsWith(c.reply);
        ViReal64 reading = -7.0;
        // QueryInstrStatus is on, yet the result and the recorded error are those of the reply.
        // Read and fetch are both tried, and neither touches the output.
        EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), ZX4127_ERROR_INVALID_READING);
        EXPECT_EQ(reading, -7.0);
        EXPECT_EQ(ZX4127_Fetch(vi_, &reading), ZX4127_ERROR_INVALID_READING);
        EXPECT_EQ(reading, -7.0);
        EXPECT_EQ(doubles::session::Error(vi_).code, ZX4127_ERROR_INVALID_READING);
        if (c.quoted != nullptr) {
            // The fetch came last and replaced the read's error, hence FETC? in the text.
            EXPECT_EQ(
                doubles::session::Error(vi_).description,
                std::string("The instrument's reply holds no reading.  The reply to FETC? was \"") + c.quoted + "\".");
        }
        CloseSession();
    }
}

// A number at the start of line noise is no reading either; the description quotes the reply.
TEST_F(InstrumentTest, NumberFollowedByLineNoiseIsNoReading) {
    // Here the quote runs through the whole reply, past commas and NULs, because the noise may sit
    // behind them. In "+1.0E+00,\x02\x9b\n" the first value is well formed, but the noise in the
    // second makes the entire reply invalid.
    const struct {
        const char* name;
        std::string reply;
        const char* quoted;
    } cases[] = {
        {"a control byte", "7\x01\n", "7\\x01\\x0A"},
        {"bytes outside ASCII", "6\x93\xc4q\n", "6\\x93\\xC4q\\x0A"},
        {"DEL", "5\x7f\n", "5\\x7F\\x0A"},
        {"a NUL and more", std::string("3\0\x05x\n", 5), "3\\x00\\x05x\\x0A"},
        {"noise in a later value", "+1.0E+00,\x02\x9b\n", "+1.0E+00,\\x02\\x9B\\x0A"},
        {"an escape after a unit", "0.5 V\x1b[2J\n", "0.5 V\\x1B[2J\\x0A"},
    };
    // One session serves all rows, so a noisy reply must not keep the next read from working.
    OpenInstrument(kLanResource, "Cache=0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerReadingsWith(c.reply);
        ViReal64 reading = -7.0;
        EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), ZX4127_ERROR_INVALID_READING);
        EXPECT_EQ(reading, -7.0);
        // The code is the same as for a reply without a number; only the words "was line noise"
        // tell the two apart.
        EXPECT_EQ(doubles::session::Error(vi_).description,
                  std::string("The instrument's reply holds no reading.  The reply to READ? was line noise: \"") +
                      c.quoted + "\".");
    }
}

TEST_F(InstrumentTest, InstrumentErrorAfterReadingKeepsTheReading) {
    OpenInstrument(kLanResource, "Cache=0, QueryInstrStatus=1");
    doubles::visa::SetResponder([](const std::string& write) -> std::string {
        // Every status check now reports an error, while FETC? still gets the default reading of
        // 1.0.
        if (write == "SYST:ERR?\n") return "-230,\"Data corrupt or stale\"\n";
        return doubles::visa::DefaultResponder()(write);
    });
    ViReal64 reading = 0.0;
    EXPECT_EQ(ZX4127_Fetch(vi_, &reading), ZX4127_ERROR_INSTRUMENT_ERROR);
    // The reading is stored before the error queue is asked, so the caller gets both the value and
    // the error. The time-out is restored as well: 60000 for the read, then 60000 again.
    EXPECT_EQ(reading, 1.0);
    EXPECT_EQ(AttributeSets(VI_ATTR_TMO_VALUE), (Strings{"60000", "60000"}));
}

// The names of a session's calls since the mark, among those of interest.
std::vector<std::string> SessionServiceCalls(const std::vector<doubles::Call>& calls) {
    // Keeps the order of the calls and drops all others, so a test can pin when the error is
    // recorded relative to the lock without listing every call in between.
    std::vector<std::string> names;
    for (const auto& call : calls)
        if (call.function == "IviSession_Lock" || call.function == "IviSession_Unlock" ||
            call.function == "IviSession_SetError")
            names.push_back(call.function);
    return names;
}

TEST_F(InstrumentTest, NullReadingIsRecordedUnderTheLockAndSendsNothing) {
    const struct {
        const char* name;
        // Wraps three functions with different parameters in one signature.
        std::function<ViStatus(ViSession)> call;
    } cases[] = {
        {"read", [](ViSession vi) { return ZX4127_Read(vi, 0, nullptr); }},
        {"measurement read", [](ViSession vi) { return ZX4127_MeasurementRead(vi, 250, nullptr); }},
        {"fetch", [](ViSession vi) { return ZX4127_Fetch(vi, nullptr); }},
    };
    OpenInstrument();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row, so that one row's lock calls are not counted in the next.
        const std::size_t before = doubles::Calls().size();
        EXPECT_EQ(c.call(vi_), IVI_ERROR_NULL_POINTER);
        EXPECT_EQ(doubles::session::Error(vi_).code, IVI_ERROR_NULL_POINTER);
        const auto all = doubles::Calls();
        // The error belongs to the session, which other threads may use too, so it has to be
        // recorded before the lock is released.
        EXPECT_EQ(SessionServiceCalls({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}),
                  (Strings{"IviSession_Lock", "IviSession_SetError", "IviSession_Unlock"}));
    }
    EXPECT_TRUE(Writes().empty());
    // Covers all three rows: the null pointer is noticed before even the time-out is changed.
    EXPECT_TRUE(CallsOf("viSetAttribute").empty());
}

TEST_F(InstrumentTest, UnknownSessionNumbersAreRefused) {
    // No session is opened in this test, so the number cannot belong to one. The other arguments
    // are valid, which leaves the handle as the only reason to refuse.
    const ViSession unknown = 987654;
    ViReal64 reading = 0.0;
    EXPECT_EQ(ZX4127_Read(unknown, 0, &reading), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_Fetch(unknown, &reading), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_ConfigureMeasurement(unknown, 1, 1.0, 0.0), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_DCVoltageConfigure(unknown, 1.0, 0), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_Initiate(unknown), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_Abort(unknown), IVI_ERROR_INVALID_SESSION_HANDLE);
}

struct FormCase {
    const char* name;
    // The six functions share this signature: session, range, resolution.
    ViStatus (*configure)(ViSession, ViReal64, ViInt32);
    ViInt32 function;
    const char* keyword;
};

TEST_F(InstrumentTest, SingleFunctionFormsStoreAndSendTheirFunction) {
    const FormCase cases[] = {
        {"DC volts", ZX4127_DCVoltageConfigure, 1, "CONF:VOLT:DC"},
        {"AC volts", ZX4127_ACVoltageConfigure, 2, "CONF:VOLT:AC"},
        {"DC current", ZX4127_DCCurrentConfigure, 3, "CONF:CURR:DC"},
        {"AC current", ZX4127_ACCurrentConfigure, 4, "CONF:CURR:AC"},
        {"resistance", ZX4127_ResistanceConfigure, 5, "CONF:RES"},
        {"frequency", ZX4127_FrequencyConfigure, 7, "CONF:FREQ"},
    };
    OpenInstrument();
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Resolution 0 is left out of the command, 5 is sent: "CONF:RES 10\n" against "CONF:RES
        // 10,5\n". Both are stored as given, the integer widened to a real.
        for (const ViInt32 resolution : {0, 5}) {
            Mark();
            ASSERT_EQ(c.configure(vi_, 10.0, resolution), VI_SUCCESS);
            const std::string command = std::string(c.keyword) + (resolution ? " 10,5\n" : " 10\n");
            EXPECT_EQ(Writes(), (Strings{command, "*OPC?\n"}));
            ViInt32 function = 0;
            ViReal64 stored = -1.0;
            ASSERT_EQ(zx4127::Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
            ASSERT_EQ(zx4127::Get_RESOLUTION_ABSOLUTE(vi_, "", &stored), VI_SUCCESS);
            EXPECT_EQ(function, c.function);
            EXPECT_EQ(stored, static_cast<ViReal64>(resolution));
        }
    }
}

TEST_F(InstrumentTest, TemperatureFormStoresAutomaticRangeAndResolution) {
    OpenInstrument();
    ASSERT_EQ(ZX4127_TemperatureConfigure(vi_), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"CONF:TEMP TCouple,J\n", "*OPC?\n"}));
    // Starting at -1 shows that the zeros below were really read back.
    ViReal64 range = -1.0, resolution = -1.0;
    ASSERT_EQ(zx4127::Get_RANGE(vi_, "", &range), VI_SUCCESS);
    ASSERT_EQ(zx4127::Get_RESOLUTION_ABSOLUTE(vi_, "", &resolution), VI_SUCCESS);
    EXPECT_EQ(range, 0.0);
    EXPECT_EQ(resolution, 0.0);
}

TEST_F(InstrumentTest, ConfigurationThatFailsToSendStaysStored) {
    OpenInstrument(kLanResource, "Cache=1");
    doubles::FailAlways("viWrite", VI_ERROR_CONN_LOST);
    // The settings are stored first and sent afterwards, and a failed write does not undo the
    // store. The getters below succeed although every write fails, so they answer from the stored
    // values.
    EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, 6, 100.0, 0.01), VI_ERROR_CONN_LOST);
    ViInt32 function = 0;
    ViReal64 range = 0.0;
    ASSERT_EQ(zx4127::Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
    ASSERT_EQ(zx4127::Get_RANGE(vi_, "", &range), VI_SUCCESS);
    EXPECT_EQ(function, 6);
    EXPECT_EQ(range, 100.0);
}

TEST_F(InstrumentTest, InvalidFunctionIsNotStoredWithRangeCheck) {
    OpenInstrument(kLanResource, "RangeCheck=1");
    EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, 10, 1.0, 0.0), ZX4127_ERROR_INVALID_VALUE);
    ViInt32 function = 0;
    ASSERT_EQ(zx4127::Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
    // The check comes before the store, so the default function 1 is still there.
    EXPECT_EQ(function, 1);
}

TEST_F(InstrumentTest, UnsupportedFunctionStoredWithoutRangeCheckFailsEveryRead) {
    OpenInstrument(kLanResource, "RangeCheck=0, Cache=1");
    EXPECT_EQ(ZX4127_ConfigureMeasurement(vi_, 10, 1.0, 0.0), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    ViReal64 reading = 0.0;
    // Each read builds its configuration from the stored function and fails again, until a
    // supported one is stored.
    EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), ZX4127_ERROR_UNSUPPORTED_FUNCTION);
    ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, 1, 1.0, 0.0), VI_SUCCESS);
    EXPECT_EQ(ZX4127_Read(vi_, 0, &reading), VI_SUCCESS);
}

TEST_F(InstrumentTest, SoftwareTriggerNeedsTheSoftwareSource) {
    for (const bool simulate : {true, false}) {
        SCOPED_TRACE(simulate ? "simulated" : "instrument");
        doubles::Reset();
        if (simulate)
            OpenSimulated();
        else
            OpenInstrument(kLanResource, "Cache=1");
        // The source a session starts with is not the software one, so the trigger is refused at
        // first, and source 2 is refused just the same. Only source 3 lets it through.
        EXPECT_EQ(ZX4127_SendSoftwareTrigger(vi_), ZX4127_ERROR_TRIGGER_NOT_SOFTWARE);
        ASSERT_EQ(zx4127::Set_TRIGGER_SOURCE(vi_, "", 2), VI_SUCCESS);
        EXPECT_EQ(ZX4127_SendSoftwareTrigger(vi_), ZX4127_ERROR_TRIGGER_NOT_SOFTWARE);
        EXPECT_TRUE(Writes().empty());
        ASSERT_EQ(zx4127::Set_TRIGGER_SOURCE(vi_, "", 3), VI_SUCCESS);
        EXPECT_EQ(ZX4127_SendSoftwareTrigger(vi_), VI_SUCCESS);
        // Simulation applies the same source check but writes nothing. On the instrument only *TRG
        // goes out; the cached source is not sent along with it.
        EXPECT_EQ(Writes(), simulate ? Strings{} : Strings{"*TRG\n"});
        CloseSession();
    }
}

TEST_F(InstrumentTest, AbortSendsNothingAndChangesNothing) {
    OpenInstrument();
    // The session is a real one on the VISA double, so the silence comes from the call itself and
    // not from simulation.
    ASSERT_EQ(ZX4127_Abort(vi_), VI_SUCCESS);
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(CallsOf("viWrite").empty());
}

}  // namespace
}  // namespace instrument_tests
