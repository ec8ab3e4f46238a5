// Replies longer than every reply buffer, served by the VISA double: each query's result stays
// inside the caller's buffer, NUL-terminated, with a sane status (AddressSanitizer watches the
// driver's own buffers in the sanitizer tree; a guard after each caller buffer watches ours).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ZX4127.h"
#include "call_log.hpp"
#include "visa_double.hpp"

namespace {

constexpr const char* kResource = "TCPIP::192.0.2.1::5025::SOCKET";

// A caller's 256-byte message buffer followed by a guard that must stay untouched.
struct GuardedText {
    ViChar text[256];
    unsigned char guard[32];
    GuardedText() {
        std::memset(text, 0x55, sizeof text);
        std::memset(guard, 0xAA, sizeof guard);
    }
    bool GuardIntact() const {
        for (unsigned char g : guard)
            if (g != 0xAA) return false;
        return true;
    }
    bool Terminated() const { return std::memchr(text, '\0', sizeof text) != nullptr; }
};

struct LongReplyCase {
    const char* name;
    std::string reply;
    // Runs the query on an open session; returns its status. Checks its own outputs.
    std::function<ViStatus(ViSession, GuardedText&)> call;
    std::size_t maxTextLength;  // longest result text allowed (when the call gives one)
};

void PrintTo(const LongReplyCase& c, std::ostream* out) { *out << c.name; }

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

class LongReplies : public ::testing::TestWithParam<LongReplyCase> {
protected:
    void SetUp() override { doubles::Reset(); }
};

TEST_P(LongReplies, StayInsideTheirBuffers) {
    const LongReplyCase& c = GetParam();
    ViSession vi = 0;
    ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>(kResource), VI_FALSE, VI_FALSE, "Cache=0", &vi), VI_SUCCESS);
    doubles::visa::PushReply(c.reply);
    GuardedText out;
    const ViStatus status = c.call(vi, out);
    EXPECT_GE(status, VI_SUCCESS) << std::hex << status;
    EXPECT_TRUE(out.GuardIntact()) << "the result ran past the caller's buffer";
    if (status >= VI_SUCCESS && out.text[0] != 0x55) {
        ASSERT_TRUE(out.Terminated());
        EXPECT_LE(std::strlen(out.text), c.maxTextLength);
    }
    // The session still answers: a fresh reply after the oversized one.
    ViReal64 reading = 0;
    doubles::visa::PushReply("+2.5E+00\n");
    EXPECT_EQ(ZX4127_Read(vi, 100, &reading), VI_SUCCESS);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

ViStatus ReadExpecting(ViSession vi, double expected) {
    ViReal64 reading = -1;
    const ViStatus status = ZX4127_Read(vi, 100, &reading);
    if (std::isfinite(expected)) {
        EXPECT_DOUBLE_EQ(reading, expected);
    } else {
        EXPECT_FALSE(std::isfinite(reading));
    }
    return status;
}

const LongReplyCase kLongReplies[] = {
    // READ? 4096: the first of many readings.
    {"ReadManyReadings", "+1.5E+00," + Repeat('9', 6000) + "\n",
     [](ViSession vi, GuardedText&) { return ReadExpecting(vi, 1.5); }, 0},
    // The 512-byte work buffer: a number longer than it is cut after 511 characters.
    {"ReadOneHugeNumber", Repeat('1', 5000) + "\n",
     [](ViSession vi, GuardedText&) { return ReadExpecting(vi, HUGE_VAL); }, 0},
    {"FetchLongNumberThenComma", "0." + Repeat('5', 600) + ",1\n",
     [](ViSession vi, GuardedText&) {
         ViReal64 reading = -1;
         const ViStatus status = ZX4127_Fetch(vi, &reading);
         EXPECT_NEAR(reading, 0.5555555, 1e-6);
         return status;
     },
     0},
    // SYST:ERR? 256, and the caller's message of 256.
    {"ErrorQueryQuotedText", "-113,\"" + Repeat('m', 400) + "\"\n",
     [](ViSession vi, GuardedText& out) {
         ViInt32 code = 0;
         const ViStatus status = ZX4127_error_query(vi, &code, out.text);
         EXPECT_EQ(code, -113);
         return status;
     },
     255},
    {"ErrorQueryHugeCode", Repeat('7', 300) + ",\"x\"\n",
     [](ViSession vi, GuardedText& out) {
         ViInt32 code = 0;
         return ZX4127_error_query(vi, &code, out.text);
     },
     255},
    // SYST:SER? 128 into a 256-byte attribute buffer.
    {"SerialNumber", Repeat('S', 300) + "\n",
     [](ViSession vi, GuardedText& out) {
         return ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, sizeof out.text, out.text);
     },
     127},
    // *TST? 64.
    {"SelfTest", "1" + Repeat('0', 200) + "\n",
     [](ViSession vi, GuardedText& out) {
         ViInt16 result = 0;
         const ViStatus status = ZX4127_self_test(vi, &result, out.text);
         EXPECT_STREQ(out.text, "Self test failed");
         return status;
     },
     255},
    // *ESR? 32.
    {"EventRegister", "4" + Repeat(' ', 100) + "\n",
     [](ViSession vi, GuardedText&) {
         ViInt32 value = 0;
         const ViStatus status = ZX4127_StatusStandardEventReadEventRegister(vi, &value);
         EXPECT_EQ(value, 4);
         return status;
     },
     0},
    // *OPC? 32: the wait inside Initiate with Cache on.
    {"OperationComplete", Repeat('1', 100) + "\n",
     [](ViSession vi, GuardedText&) {
         EXPECT_EQ(ZX4127_SetAttributeViBoolean(vi, "", ZX4127_ATTR_CACHE, VI_TRUE), VI_SUCCESS);
         return ZX4127_Initiate(vi);
     },
     0},
};

INSTANTIATE_TEST_SUITE_P(AllBuffers, LongReplies, ::testing::ValuesIn(kLongReplies),
                         [](const ::testing::TestParamInfo<LongReplyCase>& info) { return info.param.name; });

// *IDN? with fields longer than the 256 characters of the field buffers: the open either fails
// cleanly or keeps at most 256 characters of each field.
TEST(LongIdentity, FieldsAreCutOrRefused) {
    doubles::Reset();
    doubles::visa::PushReply(Repeat('M', 300) + "," + Repeat('Z', 300) + ",S,F\n");
    ViSession vi = 0;
    const ViStatus status = ZX4127_InitWithOptions(const_cast<ViRsrc>(kResource), VI_FALSE, VI_FALSE, "", &vi);
    if (status < VI_SUCCESS) {
        EXPECT_EQ(vi, 0u);
        return;
    }
    GuardedText out;
    // A text that does not fit gives a positive warning.
    ASSERT_GE(ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_INSTRUMENT_MANUFACTURER, sizeof out.text, out.text),
              VI_SUCCESS);
    EXPECT_TRUE(out.GuardIntact());
    EXPECT_LE(std::strlen(out.text), 255u);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

}  // namespace
