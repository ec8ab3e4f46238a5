// Error texts, description composition and recording, ZX4127_error_message.
#include <cstring>

#include "nrt/error_recording.hpp"
#include "support/driver_fixture.hpp"

namespace {

using zxtest::DriverTest;
using zxtest::RecordedCode;
using zxtest::RecordedDescription;

// Adds nothing to the fixture and only gives these tests a suite name of their own.
class ErrorTest : public DriverTest {};

TEST_F(ErrorTest, MessagesOfTheDriversOwnCodes) {
    const struct {
        ViStatus code;
        const char* text;
    } rows[] = {
        {ZX4127_ERROR_INVALID_VALUE, "Invalid value."},
        {ZX4127_ERROR_UNSUPPORTED_FUNCTION, "Unsupported function."},
        {ZX4127_ERROR_IO_TIMEOUT, "I/O timeout."},
        {ZX4127_ERROR_INSTRUMENT_ERROR, "Instrument reported an error."},
        {ZX4127_ERROR_NOT_INITIALIZED, "Not initialized."},
        {ZX4127_ERROR_TRIGGER_NOT_SOFTWARE, "Trigger source is not software/bus."},
        {ZX4127_ERROR_INVALID_READING, "The instrument's reply holds no reading."},
        {IVI_ERROR_INSTRUMENT_STATUS, "Instrument error detected."},
        {IVI_ERROR_ID_QUERY_FAILED, "Instrument ID query failed."},
    };
    for (const auto& row : rows) {
        // Left uninitialized, so the comparison works only if the driver writes the text together
        // with its terminator.
        char buffer[256];
        // 5 is not a session opened here. Looking up a known code does not depend on the handle.
        EXPECT_EQ(ZX4127_error_message(5, row.code, buffer), VI_SUCCESS);
        EXPECT_STREQ(buffer, row.text);
    }
    // A successful lookup must leave the error records alone, since callers use it while reporting
    // an earlier error.
    EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 0);
}

TEST_F(ErrorTest, CodesWithoutATextAreRefusedAndRecorded) {
    const ViSession vi = OpenSimulated();
    // Success, an IVI code and a VISA code: none has a text in the driver's own table, so they are
    // refused instead of getting a generic message.
    for (ViStatus code : {ViStatus{0}, IVI_ERROR_NULL_POINTER, VI_ERROR_TMO}) {
        char buffer[256] = "untouched";
        EXPECT_EQ(ZX4127_error_message(vi, code, buffer), IVI_ERROR_INVALID_VALUE);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(RecordedCode(vi), IVI_ERROR_INVALID_VALUE);
        // The two spaces normally separate a code's text from the detail. IVI_ERROR_INVALID_VALUE
        // has no text here, so the description starts with them.
        EXPECT_EQ(RecordedDescription(vi), "  The error code supplied is not defined by the driver.");
    }
}

TEST_F(ErrorTest, UnknownCodeWithoutASessionRecordsNothing) {
    char buffer[256] = "untouched";
    // With no session there is nowhere to put the refusal: the status is returned and SetError is
    // not called at all, not even for the null session.
    EXPECT_EQ(ZX4127_error_message(VI_NULL, 12345, buffer), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 0);
}

TEST_F(ErrorTest, NullMessageBufferRecordsANullPointer) {
    const ViSession vi = OpenSimulated();
    EXPECT_EQ(ZX4127_error_message(vi, ZX4127_ERROR_INVALID_VALUE, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(RecordedCode(vi), IVI_ERROR_NULL_POINTER);
    // This code has no text and no detail is given, so only the code tells what happened.
    EXPECT_EQ(RecordedDescription(vi), "");
}

TEST_F(ErrorTest, LongArgumentIsCutTo1023Characters) {
    const ViSession vi = OpenSimulated();
    // Uncut, the description would have 19 characters before the name, 1200 of name and 25 after
    // it, 1244 in all. Cut to 1023 it ends within the name, and with its terminator it fills 1024
    // bytes.
    const std::string name(1200, 'x');
    EXPECT_EQ(nrt::RecordSessionErrorWithDetail(vi, IVI_ERROR_CANNOT_RECOVER,
                                                "Inherent option '%s' appears more than once.", {name}),
              IVI_ERROR_CANNOT_RECOVER);
    const std::string description = RecordedDescription(vi);
    EXPECT_EQ(description.size(), 1023u);
    EXPECT_EQ(description.substr(0, 20), "  Inherent option 'x");
}

TEST_F(ErrorTest, FailingRecordReplacesTheCode) {
    const ViSession vi = OpenSimulated();
    const ViStatus failure = VI_STATUS_FROM_U32(0xBFFA7001u);
    // If recording itself fails, the caller gets that failure and not the code that was to be
    // recorded. The call count goes on, so the second injection names occurrence 2.
    doubles::FailAt("IviSession_SetError", 1, failure);
    EXPECT_EQ(nrt::RecordSessionError(vi, ZX4127_ERROR_INVALID_VALUE), failure);
    doubles::FailAt("IviSession_SetError", 2, failure);
    char buffer[256];
    EXPECT_EQ(ZX4127_error_message(vi, 77, buffer), failure);
}

TEST_F(ErrorTest, CompositionOfTemplates) {
    // The detail follows the code's text after two spaces, and those spaces remain when the text
    // is empty. With neither text nor detail the result is empty. Surplus arguments are ignored, a
    // placeholder without an argument becomes empty, "%%" gives one percent sign, and "%d" inserts
    // its argument as text just like "%s".
    const struct {
        ViStatus code;
        const char* detail;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {ZX4127_ERROR_INVALID_VALUE, "", {"ignored"}, "Invalid value."},
        {ZX4127_ERROR_INVALID_VALUE, "Bad %s here", {"x", "ignored"}, "Invalid value.  Bad x here"},
        {IVI_ERROR_NULL_POINTER, "", {"fn", "param"}, ""},
        {IVI_ERROR_BAD_OPTION_VALUE,
         "Interchange checking is not supported by the driver.",
         {"True"},
         "  Interchange checking is not supported by the driver."},
        {VI_SUCCESS, "100%% and %d of %s", {"7"}, "  100% and 7 of "},
        // Text that arrives as an argument is never a template.
        {IVI_ERROR_ID_QUERY_FAILED,
         "Unrecognized model: %s",
         {"%s%n%x"},
         "Instrument ID query failed.  Unrecognized model: %s%n%x"},
    };
    for (const auto& c : cases) {
        // The views point into c.args, which outlives the call, so nothing needs to be copied.
        std::vector<std::string_view> views(c.args.begin(), c.args.end());
        std::string composed;
        // The length of a braced list is fixed in the source, so each argument count needs its own
        // call. A row with three or more arguments would fall into the default branch and be
        // composed with none; add a case first.
        switch (views.size()) {
            case 1:
                composed = nrt::ComposeDescription(c.code, c.detail, {views[0]});
                break;
            case 2:
                composed = nrt::ComposeDescription(c.code, c.detail, {views[0], views[1]});
                break;
            default:
                composed = nrt::ComposeDescription(c.code, c.detail, {});
                break;
        }
        EXPECT_EQ(composed, c.expected) << c.detail;
    }
}

}  // namespace
