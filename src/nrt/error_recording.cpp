/*
 * Turns status codes into descriptions and stores the two together on an IVI session. A recording
 * call looks the code up in a constant table, appends the detail, expands the joined text as a
 * template with ready-made text arguments, and hands the result to IviSession_SetError. The
 * recording functions return the status to pass on, so a caller can record and return in one
 * statement. ErrorMessage reads the same table but writes to the caller's buffer, and turns to the
 * session only when it cannot deliver a text.
 */
#include "nrt/error_recording.hpp"

#include <cctype>
#include <cstring>
#include <map>

#include "ZX4127.h"
#include "nrt/text.hpp"
#include "platform/ivi_session.hpp"

namespace nrt {
namespace {

// Built while the library loads, read-only afterwards.
const std::map<ViStatus, std::string> kErrorMessageTable = {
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

constexpr std::string_view kFlags = "-+ #0'";
constexpr std::string_view kLengths = "hlLqjzt";

// Expands the conversions of a driver template with the arguments in order; a conversion
// without an argument left expands to nothing, arguments beyond the conversions are ignored.
std::string ExpandTemplate(std::string_view tmpl, MessageArgs args) {
    std::string out;
    out.reserve(tmpl.size());
    auto next = args.begin();
    for (std::size_t i = 0; i < tmpl.size() && out.size() < kMaxDescription; ++i) {
        const char c = tmpl[i];
        // A '%' that ends the template has nothing to convert and is copied as it is.
        if (c != '%' || i + 1 >= tmpl.size()) {
            out.push_back(c);
            continue;
        }
        if (tmpl[i + 1] == '%') {
            out.push_back('%');
            ++i;
            continue;
        }
        // Walks over flags, width, precision and length up to the conversion letter. "%-8.3lf" is
        // consumed through its "f" and replaced by the argument's text; no width, precision or
        // type is applied.
        std::size_t j = i + 1;
        while (j < tmpl.size() && kFlags.find(tmpl[j]) != std::string_view::npos) ++j;
        while (j < tmpl.size() && (std::isdigit(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '.')) ++j;
        while (j < tmpl.size() && kLengths.find(tmpl[j]) != std::string_view::npos) ++j;
        if (j >= tmpl.size()) break;
        // The argument goes in whole and is not scanned again, so a '%' inside it stays plain
        // text.
        if (next != args.end()) out.append(*next++);
        i = j;
    }
    // The loop tests the length only before each step, and a single argument can carry the text
    // far past the limit, so the final cut is made here.
    if (out.size() > kMaxDescription) out.resize(kMaxDescription);
    return out;
}

}  // namespace

std::string_view ErrorMessageText(ViStatus code) {
    const auto it = kErrorMessageTable.find(code);
    return it == kErrorMessageTable.end() ? std::string_view() : std::string_view(it->second);
}

bool HasErrorMessageText(ViStatus code) { return kErrorMessageTable.count(code) != 0; }

std::string ComposeDescription(ViStatus code, std::string_view detail, MessageArgs args) {
    std::string tmpl(ErrorMessageText(code));
    if (!detail.empty()) {
        tmpl.append("  ");
        tmpl.append(detail);
    }
    return ExpandTemplate(tmpl, args);
}

ViStatus RecordSessionErrorWithDetail(ViSession vi, ViStatus code, std::string_view detail, MessageArgs args) {
    const std::string description = ComposeDescription(code, detail, args);
    const ViStatus status = IviSession_SetError(vi, code, description.c_str());
    // A failure to record takes the place of the code; with zero or a positive status the caller
    // gets back the code it passed in.
    return status < VI_SUCCESS ? status : code;
}

ViStatus RecordSessionError(ViSession vi, ViStatus code, MessageArgs args) {
    return RecordSessionErrorWithDetail(vi, code, std::string_view(), args);
}

ViStatus RecordNullPointer(ViSession vi, std::string_view functionName, std::string_view parameterList, int position) {
    const std::vector<std::string_view> names = SplitList(parameterList);
    // Position 2 picks names[1]; zero, a negative number or one past the list gives the
    // placeholder instead of indexing outside the vector.
    const std::string_view parameter = (position >= 1 && static_cast<std::size_t>(position) <= names.size())
                                           ? names[static_cast<std::size_t>(position) - 1]
                                           : std::string_view("<unknown parameter>");
    return RecordSessionError(vi, IVI_ERROR_NULL_POINTER, {StripBlanks(functionName), parameter});
}

ViStatus ErrorMessage(ViSession vi, ViStatus errorCode, ViChar* errorMessage) {
    if (errorMessage == nullptr) return RecordNullPointer(vi, "ZX4127_error_message", "ErrorMessage");
    const auto it = kErrorMessageTable.find(errorCode);
    if (it != kErrorMessageTable.end()) {
        // No buffer size is passed in, so each table text plus its NUL must fit the 256 characters
        // ZX4127_error_message declares.
        std::memcpy(errorMessage, it->second.c_str(), it->second.size() + 1);
        return VI_SUCCESS;
    }
    // With no session the unknown code is refused without recording anything; errorMessage stays
    // unwritten here and below.
    if (vi == VI_NULL) return IVI_ERROR_INVALID_VALUE;
    return RecordSessionErrorWithDetail(vi, IVI_ERROR_INVALID_VALUE,
                                        "The error code supplied is not defined by the driver.",
                                        {SignedDecimal(errorCode), "error_message", "ErrorCode"});
}

// MessageArgs holds views, so this string must outlive the recording call: build it inside that
// call's argument list or keep it in a variable.
std::string SignedDecimal(long long value) { return std::to_string(value); }
std::string UnsignedDecimal(unsigned long long value) { return std::to_string(value); }

}  // namespace nrt
