// Error texts, description composition and recording, ZX4127_error_message.
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "nrt/error_recording.hpp"
#include "support/driver_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using zxtest::DriverTest;
using zxtest::RecordedCode;
using zxtest::RecordedDescription;

// Checks the error side of the driver: the texts of its codes against header and documentation,
// what ZX4127_GetError yields after VISA failures, and how a description is built from a code's
// text, a template and its arguments. Two parsing helpers turn files into DriverCode rows, which
// the first test cross-checks. The other tests provoke a failure through an exported or nrt call
// and read the record back, or compare a composed text directly. Injected failures go by call
// number, so each depends on the calls made before it in the same test.
class ErrorTest : public DriverTest {};

struct DriverCode {
    std::string name;
    ViStatus code;
    std::string text;  // from the documentation's table; empty for a code of the header
};

// Base 16 accepts the 0x prefix that both patterns capture. The cast to the signed ViStatus turns
// a value such as 0xBFFF0067 into the negative number that the driver functions return.
ViStatus FromHex(const std::string& hex) { return static_cast<ViStatus>(std::stoul(hex, nullptr, 16)); }

// Every ZX4127_ERROR_* code the public header defines.
std::vector<DriverCode> HeaderCodes() {
    const std::string header = zxtest::ReadFile(ZX4127_HEADER_PATH);
    // Matches a define only in this exact spelling, with single spaces and the u suffix, so a new
    // code must be written the same way to be checked at all.
    const std::regex define(R"(#define (ZX4127_ERROR_\w+) VI_STATUS_FROM_U32\((0x[0-9A-Fa-f]+)u\))");
    std::vector<DriverCode> codes;
    // The default-constructed iterator marks the end of the matches. The matches point into
    // header, which therefore has to stay alive during the loop.
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it)
        codes.push_back({(*it)[1], FromHex((*it)[2]), ""});
    return codes;
}

// The table of the driver's own codes and their texts in docs/driver.md, which users read.
std::vector<DriverCode> DocumentedCodes() {
    const std::string doc = zxtest::ReadFile(ZX4127_DRIVER_DOC_PATH);
    const std::regex row(R"(\| (0x[0-9A-F]{8}) \| `(\w+)` \| ([^|\n]+) \|\n)");
    // The sentence that introduces the table serves as the anchor, so other tables of the document
    // are not read. If it is reworded, the result is empty and the caller's first assertion
    // reports it.
    const std::size_t table = doc.find("`ZX4127_error_message` gives the text of the driver's own codes");
    std::vector<DriverCode> codes;
    if (table == std::string::npos) return codes;
    const std::string rest = doc.substr(table, doc.find("\n\n", doc.find("|---", table)) - table);
    for (std::sregex_iterator it(rest.begin(), rest.end(), row), end; it != end; ++it)
        codes.push_back({(*it)[2], FromHex((*it)[1]), (*it)[3]});
    return codes;
}

// The texts live once, in the driver's table; the test holds them to the documentation, and
// every code of the header to a documented text.
TEST_F(ErrorTest, EveryDriverCodeHasItsDocumentedText) {
    const std::vector<DriverCode> documented = DocumentedCodes();
    ASSERT_FALSE(documented.empty()) << "no table of codes in docs/driver.md";
    for (const DriverCode& row : documented) {
        SCOPED_TRACE(row.name);
        char buffer[256];
        // No session 5 was opened in this test: a code the driver knows gets its text without a
        // live session.
        EXPECT_EQ(ZX4127_error_message(5, row.code, buffer), VI_SUCCESS);
        EXPECT_EQ(std::string(buffer), row.text);
    }
    const std::vector<DriverCode> defined = HeaderCodes();
    ASSERT_FALSE(defined.empty()) << "no ZX4127_ERROR_* in ZX4127.h";
    for (const DriverCode& code : defined) {
        SCOPED_TRACE(code.name);
        // Name and number must match in the same row, so a documented code whose value has changed
        // in the header counts as not listed.
        const bool listed = std::any_of(documented.begin(), documented.end(), [&](const DriverCode& row) {
            return row.name == code.name && row.code == code.code;
        });
        EXPECT_TRUE(listed) << "not in the table of docs/driver.md";
        // Starts out empty, so a call that succeeds without writing a text fails the check below.
        char buffer[256] = "";
        EXPECT_EQ(ZX4127_error_message(5, code.code, buffer), VI_SUCCESS);
        EXPECT_STRNE(buffer, "");
    }
    // Covers both loops: looking up a known code records nothing.
    EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 0);
}

// A failure that came from VISA is recorded where it happened, with VISA's text for its status.
TEST_F(ErrorTest, VisaFailuresCarryVisasText) {
    ViStatus code = 0;
    ViChar text[1024] = "";
    // At open: on the calling thread's VI_NULL record.
    doubles::FailAt("viOpen", 1, VI_ERROR_RSRC_NFOUND);
    ViSession vi = 0;
    EXPECT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>(zxtest::kLanResource), VI_TRUE, VI_FALSE, "", &vi),
              VI_ERROR_RSRC_NFOUND);
    ASSERT_EQ(ZX4127_GetError(VI_NULL, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_ERROR_RSRC_NFOUND);
    EXPECT_STREQ(text, "Insufficient location information or the resource is not present.");

    // In I/O: the read's time-out.
    OpenInstrument(zxtest::kLanResource, "Cache=0");
    // Without a responder the query gets no answer, so the read ends in a time-out.
    doubles::visa::SetResponder(nullptr);
    ViReal64 reading = 0;
    EXPECT_EQ(ZX4127_Read(vi_, 250, &reading), VI_ERROR_TMO);
    ASSERT_EQ(ZX4127_GetError(vi_, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_ERROR_TMO);
    EXPECT_STREQ(text, "Timeout expired before operation completed.");

    // A status VISA has no text for keeps VISA's generic one; no text at all, an empty description.
    doubles::FailAt("viWrite", doubles::CountOf("viWrite") + 1, VI_ERROR_NSUP_OPER);
    // The failure was armed for one more than the writes so far, which makes it hit this call
    // however many writes the open and the read needed.
    EXPECT_EQ(ZX4127_viWrite(vi_, 4, reinterpret_cast<ViConstBuf>("*CLS"), nullptr), VI_ERROR_NSUP_OPER);
    ASSERT_EQ(ZX4127_GetError(vi_, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_STREQ(text, "Unknown status 0xBFFF0067 (VISA double).");
    doubles::FailAlways("viStatusDesc", VI_ERROR_INV_OBJECT);
    // The responder is still unset, so this read times out again. Now the lookup of VISA's text
    // fails too, and that second failure must not replace VI_ERROR_TMO as the returned or the
    // recorded code.
    EXPECT_EQ(ZX4127_Read(vi_, 250, &reading), VI_ERROR_TMO);
    ASSERT_EQ(ZX4127_GetError(vi_, &code, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(code, VI_ERROR_TMO);
    EXPECT_STREQ(text, "");
}

// Zero, an IVI code and a VISA code are all refused: the buffer keeps its contents and the refusal
// goes on the session's record. The two leading spaces are the separator after the code's own
// text, which is empty for IVI_ERROR_INVALID_VALUE.
TEST_F(ErrorTest, CodesWithoutATextAreRefusedAndRecorded) {
    const ViSession vi = OpenSimulated();
    for (ViStatus code : {ViStatus{0}, IVI_ERROR_NULL_POINTER, VI_ERROR_TMO}) {
        char buffer[256] = "untouched";
        EXPECT_EQ(ZX4127_error_message(vi, code, buffer), IVI_ERROR_INVALID_VALUE);
        EXPECT_STREQ(buffer, "untouched");
        EXPECT_EQ(RecordedCode(vi), IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(RecordedDescription(vi), "  The error code supplied is not defined by the driver.");
    }
}

TEST_F(ErrorTest, UnknownCodeWithoutASessionRecordsNothing) {
    char buffer[256] = "untouched";
    EXPECT_EQ(ZX4127_error_message(VI_NULL, 12345, buffer), IVI_ERROR_INVALID_VALUE);
    // The count includes the VI_NULL record, so the refusal exists only as the returned status.
    EXPECT_EQ(doubles::CountOf("IviSession_SetError"), 0);
}

TEST_F(ErrorTest, NullMessageBufferRecordsANullPointer) {
    const ViSession vi = OpenSimulated();
    // The code itself is a known one, which leaves the null buffer as the sole reason for the
    // refusal.
    EXPECT_EQ(ZX4127_error_message(vi, ZX4127_ERROR_INVALID_VALUE, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(RecordedCode(vi), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(RecordedDescription(vi), "");
}

TEST_F(ErrorTest, LongArgumentIsCutTo1023Characters) {
    const ViSession vi = OpenSimulated();
    // The full text would be 19 characters before the name, 1200 of the name and 25 after it, 1244
    // in all. The cut at 1023 leaves room for the terminator in a 1024 byte buffer.
    const std::string name(1200, 'x');
    EXPECT_EQ(nrt::RecordSessionErrorWithDetail(vi, IVI_ERROR_CANNOT_RECOVER,
                                                "Inherent option '%s' appears more than once.", {name}),
              IVI_ERROR_CANNOT_RECOVER);
    const std::string description = RecordedDescription(vi);
    EXPECT_EQ(description.size(), 1023u);
    EXPECT_EQ(description.substr(0, 20), "  Inherent option 'x");
}

// If recording fails, the caller gets the status of the recording instead of the code that was to
// be recorded.
TEST_F(ErrorTest, FailingRecordReplacesTheCode) {
    const ViSession vi = OpenSimulated();
    const ViStatus failure = VI_STATUS_FROM_U32(0xBFFA7001u);
    doubles::FailAt("IviSession_SetError", 1, failure);
    EXPECT_EQ(nrt::RecordSessionError(vi, ZX4127_ERROR_INVALID_VALUE), failure);
    // The call count runs on from the first check, so the record made for the unknown code 77 is
    // call number 2.
    doubles::FailAt("IviSession_SetError", 2, failure);
    char buffer[256];
    EXPECT_EQ(ZX4127_error_message(vi, 77, buffer), failure);
}

// A description is the code's text, two spaces, then the expanded detail; an empty detail drops
// the separator and the arguments as well. In "100%% and %d of %s" with the one argument "7", %%
// becomes a percent sign, %d takes "7" as text and %s, with nothing left, becomes empty. Surplus
// arguments are ignored.
TEST_F(ErrorTest, CompositionOfTemplates) {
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
        std::vector<std::string_view> views(c.args.begin(), c.args.end());
        std::string composed;
        // The length of a braced list is fixed when compiling, so each argument count needs its
        // own branch. A row with three arguments would need a new case, since the default passes
        // none.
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
