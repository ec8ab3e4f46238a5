/*
 * Wraps one driver session handle and turns status codes into text. DriverSession owns the handle:
 * Open() stores it only on success, and Close() or the destructor gives it back, with 0 meaning
 * that nothing is open. FormatStatus() puts the hex code in front of what DescribeStatus() finds
 * in the error record, the driver's message table or the local list, in that order.
 */
#include "driver_session.hpp"

#include <cstdio>
#include <vector>

namespace zxcli {

std::string BuildOptionString(bool simulate, const std::string& options) {
    if (!simulate) return options;
    // With simulate set, "Cache=0" becomes "Simulate=1, Cache=0"; putting the flag in front keeps
    // the end of the user's text last.
    return options.empty() ? std::string("Simulate=1") : "Simulate=1, " + options;
}

DriverSession::~DriverSession() { Close(); }

ViStatus DriverSession::Open(const std::string& resource, const std::string& options) {
    // Reopening releases the earlier session first, otherwise its handle would be overwritten and
    // lost. It is gone even if the new open then fails.
    Close();
    ViSession vi = 0;
    // The driver gets a writable, null-terminated copy instead of the string's const data.
    std::vector<ViChar> name(resource.begin(), resource.end());
    name.push_back('\0');
    const ViStatus status = ZX4127_InitWithOptions(name.data(), VI_TRUE, VI_FALSE, options.c_str(), &vi);
    // Warnings are positive and still deliver a session, so only negative statuses leave vi_ at 0.
    if (status >= VI_SUCCESS) vi_ = vi;
    return status;
}

ViStatus DriverSession::Close() {
    if (vi_ == 0) return VI_SUCCESS;
    const ViStatus status = ZX4127_close(vi_);
    // Cleared even when the close fails, so the destructor does not close the same handle again.
    vi_ = 0;
    return status;
}

namespace {

struct KnownStatus {
    ViStatus code;
    const char* text;
};

// Codes the driver passes through from VISA and the IVI services without a record.
const KnownStatus kKnownStatuses[] = {
    {IVI_ERROR_CANNOT_RECOVER, "IVI_ERROR_CANNOT_RECOVER: unrecoverable failure"},
    {IVI_ERROR_INVALID_ATTRIBUTE, "IVI_ERROR_INVALID_ATTRIBUTE: attribute id not valid"},
    {IVI_ERROR_IVI_ATTR_NOT_WRITABLE, "IVI_ERROR_IVI_ATTR_NOT_WRITABLE: attribute is read-only"},
    {IVI_ERROR_IVI_ATTR_NOT_READABLE, "IVI_ERROR_IVI_ATTR_NOT_READABLE: attribute is write-only"},
    {IVI_ERROR_INVALID_VALUE, "IVI_ERROR_INVALID_VALUE: invalid value"},
    {IVI_ERROR_VALUE_NOT_SUPPORTED, "IVI_ERROR_VALUE_NOT_SUPPORTED: value not supported"},
    {IVI_ERROR_TYPES_DO_NOT_MATCH, "IVI_ERROR_TYPES_DO_NOT_MATCH: attribute has another type"},
    {IVI_ERROR_BAD_OPTION_NAME, "IVI_ERROR_BAD_OPTION_NAME: unknown option name"},
    {IVI_ERROR_BAD_OPTION_VALUE, "IVI_ERROR_BAD_OPTION_VALUE: invalid option value"},
    {IVI_ERROR_OUT_OF_MEMORY, "IVI_ERROR_OUT_OF_MEMORY: out of memory"},
    {IVI_ERROR_NULL_POINTER, "IVI_ERROR_NULL_POINTER: null pointer"},
    {IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, "IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE: simulation state is fixed"},
    {IVI_ERROR_INVALID_SESSION_HANDLE, "IVI_ERROR_INVALID_SESSION_HANDLE: session not open"},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR: unknown system error"},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: invalid session or object reference"},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND: resource not found"},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME: invalid resource name"},
    {VI_ERROR_TMO, "VI_ERROR_TMO: timeout expired before the operation completed"},
    {VI_ERROR_NSUP_OPER, "VI_ERROR_NSUP_OPER: operation not supported by this resource"},
    {VI_ERROR_INV_PARAMETER, "VI_ERROR_INV_PARAMETER: invalid parameter"},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST: connection lost"},
};

std::string FromRecord(ViSession vi, ViStatus status) {
    ViStatus code = 0;
    ViChar description[1024] = {0};
    const ViStatus got = ZX4127_GetError(vi, &code, static_cast<ViInt32>(sizeof description), description);
    // The record may belong to another failure; its text is used only if its code equals the
    // status being described.
    if (got < VI_SUCCESS || code != status) return {};
    return description;
}

std::string FromMessageTable(ViStatus status) {
    // The call takes no buffer length, so this array must be large enough for any message the
    // driver writes.
    ViChar message[256] = {0};
    // VI_NULL: looking a text up must not leave a record on anyone's session.
    if (ZX4127_error_message(VI_NULL, status, message) < VI_SUCCESS) return {};
    return message;
}

}  // namespace

std::string DescribeStatus(ViSession vi, ViStatus status) {
    std::string text = FromRecord(vi, status);
    // An empty text means "not found" at each stage and leads to the next one.
    if (text.empty()) text = FromMessageTable(status);
    if (!text.empty()) return text;
    for (const KnownStatus& known : kKnownStatuses) {
        if (known.code == status) return known.text;
    }
    return "no description for this status";
}

std::string FormatStatus(ViSession vi, ViStatus status) {
    char hex[32];
    // The cast lets %X print a negative status as its 32-bit pattern: -1 gives 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    return "status " + std::string(hex) + ": " + DescribeStatus(vi, status);
}

}  // namespace zxcli
