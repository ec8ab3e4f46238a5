// Reset, self-test, error query and raw writes.
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "attributes/accessors.hpp"
#include "support/driver_fixture.hpp"

namespace instrument_tests {

using namespace zxtest;  // the fixture and the resources of the unit tests
using InstrumentTest = DriverTest;
namespace {

using Strings = std::vector<std::string>;

// Only casts, without a copy. The count is passed separately, so the literal's closing NUL is not
// sent unless a test counts it in.
ViConstBuf Bytes(const char* text) { return reinterpret_cast<ViConstBuf>(text); }

// The reply to *TST? and the two outputs expected from it.
struct SelfTestCase {
    const char* reply;
    ViInt16 result;
    const char* message;
};

TEST_F(InstrumentTest, SelfTestReportsTheInstrumentsCode) {
    const SelfTestCase cases[] = {
        {"0\n", 0, "Self test passed"},
        {"1\n", 1, "Self test failed"},
        {"+4\n", 4, "Self test failed"},
        // The code is the reply's leading number, 0 when it has none: passed. Unlike a reading,
        // where a reply without a number is ZX4127_ERROR_INVALID_READING (measurement_test),
        // the self-test reports its code and never fails on the reply's form.
        {"no number\n", 0, "Self test passed"},
        // The 16-bit result reads 0; the full code still fails the test.
        {"65536\n", 0, "Self test failed"},
    };
    OpenInstrument();
    for (const SelfTestCase& c : cases) {
        SCOPED_TRACE(c.reply);
        doubles::visa::PushReply(c.reply);
        // Starts at a value no row expects, so that a result of 0 must have been written.
        ViInt16 result = -1;
        char message[256] = "";
        ASSERT_EQ(ZX4127_self_test(vi_, &result, message), VI_SUCCESS);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(message, c.message);
    }
    Mark();
    // Both outputs may be null; the query is made all the same. No reply is queued now, so the
    // default responder answers.
    ASSERT_EQ(ZX4127_self_test(vi_, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"*TST?\n"}));
}

TEST_F(InstrumentTest, SelfTestThatCannotBeAskedLeavesTheOutputs) {
    OpenInstrument();
    // Without a responder no reply arrives and the query times out. The outputs are written only
    // once there is a reply, so both keep their starting values.
    doubles::visa::SetResponder(nullptr);
    ViInt16 result = -1;
    char message[256] = "untouched";
    EXPECT_EQ(ZX4127_self_test(vi_, &result, message), VI_ERROR_TMO);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(message, "untouched");
}

TEST_F(InstrumentTest, SimulatedSelfTestAndErrorQueryAnswerWithoutIo) {
    OpenSimulated();
    ViInt16 result = -1;
    char message[256] = "";
    ASSERT_EQ(ZX4127_self_test(vi_, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "Self test passed (simulate)");
    ViInt32 code = -1;
    ASSERT_EQ(ZX4127_error_query(vi_, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "No error");
    // Asks the double for its whole list and not for the writes since the mark, so the open is
    // covered too.
    EXPECT_TRUE(doubles::visa::Writes().empty());
}

struct ErrorQueryCase {
    const char* reply;
    ViInt32 code;
    const char* message;
};

// The code is the leading number, the message the text between the first two quotes. Without
// quotes, or without a closing one, the message is empty. A doubled quote ends the text as well:
// "Command error; ""x""" gives "Command error; ".
TEST_F(InstrumentTest, ErrorQueryReadsTheNumberAndTheQuotedText) {
    const ErrorQueryCase cases[] = {
        {"+0,\"No error\"\n", 0, "No error"},
        {"-113,\"Undefined header\"\n", -113, "Undefined header"},
        {"-113\n", -113, ""},
        {"5,\"\"\n", 5, ""},
        {"-350,\"Queue overflow\n", -350, ""},
        {"-100,\"Command error; \"\"x\"\"\"\n", -100, "Command error; "},
    };
    // Even with QueryInstrStatus off, the query is made.
    OpenInstrument(kLanResource, "QueryInstrStatus=0");
    for (const ErrorQueryCase& c : cases) {
        SCOPED_TRACE(c.reply);
        doubles::visa::PushReply(c.reply);
        Mark();
        ViInt32 code = 12345;
        // Old text in the buffer shows that a missing message is written as an empty string and
        // not just skipped.
        char message[256] = "stale";
        ASSERT_EQ(ZX4127_error_query(vi_, &code, message), VI_SUCCESS);
        EXPECT_EQ(code, c.code);
        EXPECT_STREQ(message, c.message);
        EXPECT_EQ(Writes(), (Strings{"SYST:ERR?\n"}));
    }
    doubles::visa::PushReply("-113,\"Undefined header\"\n");
    ViInt32 code = 0;
    ASSERT_EQ(ZX4127_error_query(vi_, &code, nullptr), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    // The message is optional, the code is not.
    EXPECT_EQ(ZX4127_error_query(vi_, nullptr, nullptr), VI_ERROR_INV_PARAMETER);
}

TEST_F(InstrumentTest, ErrorQueryTextMustCloseWithinTheReplyBuffer) {
    OpenInstrument();
    const struct {
        std::size_t length;
        bool whole;
    } cases[] = {{240, true}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'e');
        doubles::visa::PushReply("-1,\"" + text + "\"\n");
        ViInt32 code = 0;
        char message[256];
        // Leaves no NUL in the buffer, so the comparison below also needs the driver to terminate
        // the message.
        std::memset(message, 'x', sizeof message);
        ASSERT_EQ(ZX4127_error_query(vi_, &code, message), VI_SUCCESS);
        EXPECT_EQ(code, -1);
        // The reply holds 255 bytes: a longer text loses its closing quote.
        EXPECT_EQ(std::string(message), c.whole ? text : std::string());
    }
}

TEST_F(InstrumentTest, RawWriteRefusesEmptyCountsAndNullBuffers) {
    OpenInstrument();
    ViInt64 written = -1;
    EXPECT_EQ(ZX4127_viWrite(vi_, 0, Bytes("*RST"), &written), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(ZX4127_viWrite(vi_, -1, Bytes("*RST"), &written), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(ZX4127_viWrite(vi_, 4, nullptr, &written), VI_ERROR_INV_PARAMETER);
    // Refused arguments leave the count alone, unlike a write that VISA itself fails, which stores
    // 0.
    EXPECT_EQ(written, -1);
    EXPECT_TRUE(CallsOf("viWrite").empty());
}

TEST_F(InstrumentTest, RawWriteSendsTheBytesUnchanged) {
    OpenInstrument(kSerialResource);
    ViInt64 written = -1;
    ASSERT_EQ(ZX4127_viWrite(vi_, 5, Bytes("MEAS?"), &written), VI_SUCCESS);
    EXPECT_EQ(written, 5);
    // The count decides how much is sent, not the length of the text: three of six bytes go out.
    // The written count may be null.
    ASSERT_EQ(ZX4127_viWrite(vi_, 3, Bytes("ABCDEF"), nullptr), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"MEAS?", "ABC"}));
    // No write-buffer flush and no error check, unlike a driver command.
    EXPECT_TRUE(CallsOf("viFlush").empty());
}

TEST_F(InstrumentTest, RawWriteGivesVisaTheLow32BitsOfTheCount) {
    OpenInstrument();
    // 4294967299, whose low 32 bits are 3. The buffer holds those three bytes, so the shortened
    // write stays inside it.
    const ViInt64 count = (ViInt64{1} << 32) + 3;
    ViInt64 written = -1;
    ASSERT_EQ(ZX4127_viWrite(vi_, count, Bytes("XYZ"), &written), VI_SUCCESS);
    const auto writes = CallsOf("viWrite");
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].args.at(2), "3");
    EXPECT_EQ(written, 3);
}

TEST_F(InstrumentTest, RawOperationCompleteWaitsForTheInstrument) {
    OpenInstrument();
    ASSERT_EQ(ZX4127_viWrite(vi_, 4, Bytes("*OPC"), nullptr), VI_SUCCESS);
    // The raw bytes go out without a newline; the driver then adds its own *OPC? query, and the
    // call returns after its answer.
    EXPECT_EQ(Writes(), (Strings{"*OPC", "*OPC?\n"}));
}

// The count VISA reported is stored on failure too (the failing double reports none sent).
TEST_F(InstrumentTest, FailedRawWriteStoresTheCountVisaReported) {
    OpenInstrument();
    doubles::FailAlways("viWrite", VI_ERROR_CONN_LOST);
    ViInt64 written = -1;
    EXPECT_EQ(ZX4127_viWrite(vi_, 4, Bytes("*OPC"), &written), VI_ERROR_CONN_LOST);
    EXPECT_EQ(written, 0);
    // A null count must be accepted on the failure path too.
    EXPECT_EQ(ZX4127_viWrite(vi_, 4, Bytes("*OPC"), nullptr), VI_ERROR_CONN_LOST);
}

TEST_F(InstrumentTest, SimulatedRawWriteCountsEverything) {
    OpenSimulated();
    const ViInt64 count = (ViInt64{1} << 32) + 3;
    ViInt64 written = -1;
    // The same count as in the test above with VISA, but here it comes back in full. The buffer is
    // far shorter than the count, so simulation must not read through it.
    ASSERT_EQ(ZX4127_viWrite(vi_, count, Bytes("XYZ"), &written), VI_SUCCESS);
    EXPECT_EQ(written, count);
}

TEST_F(InstrumentTest, SimulatedResetKeepsTheStoredSettings) {
    OpenSimulated();
    // Function 5, range 100 and source 3 all differ from what a new session starts with, so a
    // reset to the defaults would show.
    ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, 5, 100.0, 0.1), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_TRIGGER_SOURCE(vi_, "", 3), VI_SUCCESS);
    ASSERT_EQ(ZX4127_reset(vi_), VI_SUCCESS);
    ViInt32 function = 0, source = 0;
    ViReal64 range = 0.0;
    ASSERT_EQ(zx4127::Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
    ASSERT_EQ(zx4127::Get_TRIGGER_SOURCE(vi_, "", &source), VI_SUCCESS);
    ASSERT_EQ(zx4127::Get_RANGE(vi_, "", &range), VI_SUCCESS);
    EXPECT_EQ(function, 5);
    EXPECT_EQ(source, 3);
    EXPECT_EQ(range, 100.0);
}

TEST_F(InstrumentTest, UtilitiesRefuseUnknownSessions) {
    const ViSession unknown = 616161;
    ViInt32 code = 0;
    EXPECT_EQ(ZX4127_reset(unknown), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_self_test(unknown, nullptr, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
    // Given a valid code pointer, since a null one is an error of its own.
    EXPECT_EQ(ZX4127_error_query(unknown, &code, nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_viWrite(unknown, 4, Bytes("*RST"), nullptr), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
}  // namespace instrument_tests
