// Why a session failed to open stays readable through ZX4127_GetError(VI_NULL, ...).
#include <thread>

#include "support/driver_fixture.hpp"

namespace {

using zxtest::DriverTest;

// Makes opening a session fail in many ways and checks that the returned status, the zeroed handle
// and the record under VI_NULL tell the same story. A table row supplies options and instrument
// replies, Script arms the doubles with them, and NullRecord fetches what was recorded. Calls are
// counted anew after doubles::Reset, so a failure armed for call 1 means the first call of that
// row. Further tests cover two threads failing at once, a record that outlives a successful
// session, and failures after the resource was opened, where the I/O must be closed too.
struct Failure {
    const char* name;
    const char* options;
    const char* identity;  // reply to "*IDN?"
    const char* esr;       // reply to "*ESR?"
    bool storeMissing;
    ViStatus code;
    const char* description;
};

class InitFailureTest : public DriverTest {
protected:
    // Has to run after doubles::Reset and before the open it prepares.
    static void Script(const Failure& f) {
        const std::string identity = f.identity, esr = f.esr;
        // The responder is called after this function has returned, so it captures its own copies
        // of the replies.
        doubles::visa::SetResponder([identity, esr](const std::string& write) -> std::string {
            // The comparison includes the line feed that the driver sends with the query. Whatever
            // is not scripted here gets the default reply.
            if (write == "*IDN?\n") return identity;
            if (write == "*ESR?\n") return esr;
            return doubles::visa::DefaultResponder()(write);
        });
        // The same status stands as the expected code in the table's last row; the two have to be
        // changed together.
        if (f.storeMissing) doubles::FailAt("IviConfig_Deserialize", 1, VI_STATUS_FROM_U32(0xBFFA1202u));
    }
    // Must run on the thread whose open failed, because the VI_NULL record belongs to the calling
    // thread. The status of ZX4127_GetError is dropped: if it wrote nothing, the pair stays 0 and
    // empty and does not match an expected failure.
    static std::pair<ViStatus, std::string> NullRecord() {
        ViStatus code = 0;
        char text[1024] = {};
        ZX4127_GetError(VI_NULL, &code, sizeof text, text);
        return {code, text};
    }
};

// Each row has one cause of failure and otherwise harmless input. Option names and DriverSetup
// keys are compared without regard to case, so "Cache=1, cache=0" is a repetition, and the message
// quotes the second spelling. In the status row, 32 is the command error bit of the standard event
// status register, which is looked at because QueryInstrStatus is on.
const Failure kFailures[] = {
    {"bad option name", "Bogus=1", "Vantorix,ZX4127,1,1\n", "0\n", false, IVI_ERROR_BAD_OPTION_NAME,
     "  Unknown option 'Bogus'. The options are Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, "
     "RecordCoercions, Simulate and DriverSetup."},
    {"malformed option", "Simulate=\"1\"", "Vantorix,ZX4127,1,1\n", "0\n", false, IVI_ERROR_BAD_OPTION_VALUE,
     "  The option string holds 'Simulate=\"1\"', which is no option=value pair (options take True, False, 1, 0, "
     "VI_TRUE or VI_FALSE)."},
    {"repeated option", "Cache=1, cache=0", "Vantorix,ZX4127,1,1\n", "0\n", false, IVI_ERROR_CANNOT_RECOVER,
     "  Inherent option 'cache' appears more than once."},
    {"repeated DriverSetup key", "DriverSetup=Model:A, model:B", "Vantorix,ZX4127,1,1\n", "0\n", false,
     IVI_ERROR_CANNOT_RECOVER, "  DriverSetup option 'model' appears more than once."},
    {"interchange check", "InterchangeCheck=1", "Vantorix,ZX4127,1,1\n", "0\n", false, IVI_ERROR_BAD_OPTION_VALUE,
     "  Interchange checking is not supported by the driver."},
    {"unknown model", "", "Vantorix,ABC,1,1\n", "0\n", false, IVI_ERROR_ID_QUERY_FAILED,
     "Instrument ID query failed.  Unrecognized model: ABC"},
    {"status bit during initialization", "QueryInstrStatus=1", "Vantorix,ZX4127,1,1\n", "32\n", false,
     IVI_ERROR_INSTRUMENT_STATUS, "Instrument error detected."},
    {"configuration store missing", "", "Vantorix,ZX4127,1,1\n", "0\n", true, VI_STATUS_FROM_U32(0xBFFA1202u),
     "injected failure in IviConfig_Deserialize"},
};

TEST_F(InitFailureTest, EachFailureLeavesItsReasonOnTheNullRecord) {
    for (const auto& f : kFailures) {
        doubles::Reset();
        Script(f);
        // A start value other than 0 shows that the failing call itself cleared the handle.
        ViSession vi = 99;
        EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("GPIB0::5::INSTR"), VI_TRUE, VI_FALSE, f.options, &vi),
                  f.code)
            << f.name;
        EXPECT_EQ(vi, 0u) << f.name;
        const auto [code, text] = NullRecord();
        EXPECT_EQ(code, f.code) << f.name;
        EXPECT_EQ(text, f.description) << f.name;
        // Holds for rows refused on their options as well as for those that fail after talking to
        // the instrument.
        EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u) << f.name;
    }
}

// The two workers fail for different reasons, so a record shared between threads would show up as
// the other one's code or text.
TEST_F(InitFailureTest, TwoThreadsFailingAtOnceEachReadTheirOwn) {
    doubles::visa::SetResponder(doubles::visa::DefaultResponder());
    auto worker = [](const char* options, ViStatus expected, const char* description, bool* ok) {
        *ok = true;
        // Many rounds make it likely that the two threads overlap between the failing open and the
        // reading of its record.
        for (int i = 0; i < 200; ++i) {
            ViSession vi = 0;
            const ViStatus status = ZX4127_InitWithOptions(const_cast<ViRsrc>("X"), VI_TRUE, VI_FALSE, options, &vi);
            const auto [code, text] = NullRecord();
            // The result goes into a flag that only this thread writes; the main thread reads it
            // after the join.
            if (status != expected || code != expected || text != description) *ok = false;
        }
    };
    bool okA = false, okB = false;
    std::thread a(worker, "Simulate=1, Bogus=1", IVI_ERROR_BAD_OPTION_NAME,
                  "  Unknown option 'Bogus'. The options are Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, "
                  "RecordCoercions, Simulate and DriverSetup.",
                  &okA);
    std::thread b(worker, "Simulate=1, Cache=1, cache=0", IVI_ERROR_CANNOT_RECOVER,
                  "  Inherent option 'cache' appears more than once.", &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

TEST_F(InitFailureTest, SuccessfulOpenAndCloseLeaveTheNullRecordAlone) {
    // Puts a known entry on this thread's VI_NULL record before the session exists.
    IviSession_SetError(VI_NULL, ZX4127_ERROR_INVALID_VALUE, "earlier");
    const ViSession vi = OpenSimulated();
    char buffer[256];
    ZX4127_error_message(vi, 12345, buffer);  // something recorded on the session itself
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    Forget(vi);
    // Neither the successful open, nor the error recorded on the session, nor the close may clear
    // or overwrite the earlier entry.
    const auto [code, text] = NullRecord();
    EXPECT_EQ(code, ZX4127_ERROR_INVALID_VALUE);
    EXPECT_EQ(text, "earlier");
}

}  // namespace

namespace {

// Failures after the resource was opened: the status comes back, the I/O is closed again, and
// the failure is recorded once: a VISA failure with VISA's text for its status.
TEST_F(InitFailureTest, FailuresAfterOpeningCloseTheIo) {
    const ViStatus visaFailure = VI_ERROR_IO;
    // The rows follow the initialization step by step. Options and reset flag are chosen so that
    // the step takes place: viPrintf is reached with QueryInstrStatus=1, viWrite and viRead with a
    // reset. A row has either a failing VISA function or an error queue reply, and the other is
    // null.
    const struct {
        const char* name;
        const char* options;
        ViBoolean reset;
        const char* failing;  // VISA function failing at its first call
        const char* errorQueueReply;
        ViStatus status;
    } cases[] = {
        {"open", "", VI_FALSE, "viOpen", nullptr, visaFailure},
        {"time-out after opening", "", VI_FALSE, "viSetAttribute", nullptr, visaFailure},
        {"clear status", "QueryInstrStatus=1", VI_FALSE, "viPrintf", nullptr, visaFailure},
        {"identity query", "", VI_FALSE, "viQueryf", nullptr, visaFailure},
        {"reset write", "", VI_TRUE, "viWrite", nullptr, visaFailure},
        {"reset error queue", "QueryInstrStatus=1", VI_TRUE, nullptr, "-100,\"Command error\"\n",
         ZX4127_ERROR_INSTRUMENT_ERROR},
        {"reset wait", "", VI_TRUE, "viRead", nullptr, visaFailure},
    };
    for (const auto& c : cases) {
        doubles::Reset();
        if (c.failing != nullptr) doubles::FailAt(c.failing, 1, visaFailure);
        if (c.errorQueueReply != nullptr) {
            const std::string reply = c.errorQueueReply;
            doubles::visa::SetResponder([reply](const std::string& write) -> std::string {
                // Only the error queue query is answered with the error, so the initialization
                // gets as far as the check after the reset.
                return write == "SYST:ERR?\n" ? reply : doubles::visa::DefaultResponder()(write);
            });
        }
        ViSession vi = 99;
        EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>("GPIB0::5::INSTR"), VI_TRUE, c.reset, c.options, &vi),
                  c.status)
            << c.name;
        EXPECT_EQ(vi, 0u) << c.name;
        // A failed viOpen counts here too, since the resource manager was opened before it.
        EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u) << c.name;
        // The instrument's text is recorded (the queue entry is gone once read), or VISA's.
        EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 1) << c.name;
        // The error queue row is left out because its description comes from the instrument and
        // not from VISA's text for VI_ERROR_IO.
        if (c.failing != nullptr) {
            EXPECT_EQ(NullRecord().second, "Could not perform operation because of I/O error.") << c.name;
        }
    }
}

}  // namespace
