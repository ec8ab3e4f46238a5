/*
 * Builds the driver's option string, owns one driver session, and finds a text for a status.
 * Option text is split at commas, edited and rejoined, with the DriverSetup part taken to run to
 * the end of the string. A session handle is kept only after a successful open and given up on
 * close. Status texts come from a chain of sources, each asked only when the ones before it gave
 * nothing.
 */
#include "common/driver_session.hpp"

#include "vi_visa.h"

#include <cctype>
#include <cstdio>
#include <vector>

namespace zxcli {

std::string BuildOptionString(bool simulate, const std::string& options) {
    if (!simulate) return options;
    return options.empty() ? std::string("Simulate=1") : "Simulate=1, " + options;
}

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Where the DriverSetup part's value starts, or npos: "DriverSetup", blanks, "=".
std::size_t DriverSetupValue(const std::string& options) {
    // Lowering keeps every character's position, so an index found here is valid in the original
    // text. In "Simulate=1, DriverSetup=Model=A" the word starts at 12, its 11 letters end before
    // the "=" at 23, and 24 is returned.
    const std::string lower = Lower(options);
    for (std::size_t at = lower.find("driversetup"); at != std::string::npos; at = lower.find("driversetup", at + 1)) {
        std::size_t i = at + 11;
        while (i < lower.size() && (lower[i] == ' ' || lower[i] == '\t')) ++i;
        if (i < lower.size() && lower[i] == '=') return i + 1;
    }
    // An occurrence of the word without "=" after it is skipped, so text that merely mentions it
    // does not count as the part.
    return std::string::npos;
}

std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsIoTimeoutEntry(const std::string& entry) {
    // The key ends at the first ":" or "=", so "IoTimeout:500" and "iotimeout = 500" both match;
    // with neither sign the whole entry is the key.
    const std::string key = Lower(TrimBlanks(entry.substr(0, entry.find_first_of(":="))));
    return key == "iotimeout";
}

// The entries of a DriverSetup text, split at commas.
std::vector<std::string> Entries(const std::string& setup) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    for (std::size_t comma = setup.find(',');; comma = setup.find(',', from)) {
        // After the last comma the count is npos, which takes the rest of the text. Blank pieces
        // are dropped, so "A=1, ,B=2," gives two entries.
        const std::string entry = TrimBlanks(setup.substr(from, comma == std::string::npos ? comma : comma - from));
        if (!entry.empty()) entries.push_back(entry);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return entries;
}

std::string Joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const std::string& entry : entries) text += (text.empty() ? "" : ", ") + entry;
    return text;
}

}  // namespace

// With 500 ms, "Simulate=1" and a store setup of "Model=A, IoTimeout=2000" give "Simulate=1,
// DriverSetup=Model=A, IoTimeout=500". The store's entries have to be copied in because a
// DriverSetup in the options replaces the store's.
std::string WithIoTimeout(const std::string& options, const std::string& storeSetup, int ioTimeoutMs) {
    if (ioTimeoutMs <= 0) return options;
    const std::string key = "IoTimeout=" + std::to_string(ioTimeoutMs);
    const std::size_t value = DriverSetupValue(options);
    if (value != std::string::npos) {
        // Everything after the "=" is read as setup entries, so another option placed behind
        // DriverSetup would be treated as one of them.
        std::vector<std::string> entries = Entries(options.substr(value));
        for (const std::string& entry : entries)
            if (IsIoTimeoutEntry(entry)) return options;  // the user's own key wins
        entries.push_back(key);
        return options.substr(0, value) + Joined(entries);
    }
    std::vector<std::string> entries;
    for (const std::string& entry : Entries(storeSetup))
        if (!IsIoTimeoutEntry(entry)) entries.push_back(entry);
    entries.push_back(key);
    const std::string head = TrimBlanks(options);
    return (head.empty() ? "" : head + ", ") + "DriverSetup=" + Joined(entries);
}

DriverSession::~DriverSession() { Close(); }

ViStatus DriverSession::Open(const std::string& resource, const std::string& options) {
    // One object holds at most one session, so reopening ends the old one first, even if the new
    // open then fails.
    Close();
    ViSession vi = 0;
    // The driver takes the name through a non-const pointer, hence a writable copy with its own
    // terminator.
    std::vector<ViChar> name(resource.begin(), resource.end());
    name.push_back('\0');
    const ViStatus status = ZX4127_InitWithOptions(name.data(), VI_TRUE, VI_FALSE, options.c_str(), &vi);
    // Positive statuses are warnings and still deliver a session, which must be kept so that it
    // gets closed.
    if (status >= VI_SUCCESS) vi_ = vi;
    return status;
}

ViStatus DriverSession::Close() {
    if (vi_ == 0) return VI_SUCCESS;
    const ViStatus status = ZX4127_close(vi_);
    // Cleared even when the close fails, so a later Close or the destructor does not pass the same
    // handle to the driver again.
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
    // The record may belong to another failure, so its text is used only when its code equals the
    // status asked about.
    if (got < VI_SUCCESS || code != status) return {};
    return description;
}

std::string FromMessageTable(ViStatus status) {
    ViChar message[256] = {0};
    // VI_NULL: looking a text up must not leave a record on anyone's session.
    if (ZX4127_error_message(VI_NULL, status, message) < VI_SUCCESS) return {};
    return message;
}

// Our VISA library's text, "VI_ERROR_RSRC_BUSY: ...", for every status it returns.
std::string FromVisa(ViStatus status) {
    ViChar text[256] = {0};
    // Compared with VI_SUCCESS exactly: for a code it does not know, VISA returns a positive
    // warning, and its generic text would keep the table below from being tried.
    if (viStatusDesc(VI_NULL, status, text) != VI_SUCCESS) return {};
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace

std::string DescribeStatus(ViSession vi, ViStatus status) {
    // The record comes first because it can describe this particular failure, while the later
    // sources know only the code.
    std::string text = FromRecord(vi, status);
    if (text.empty()) text = FromMessageTable(status);
    if (text.empty()) text = FromVisa(status);
    if (!text.empty()) return text;
    for (const KnownStatus& known : kKnownStatuses) {
        if (known.code == status) return known.text;
    }
    return "no description for this status";
}

std::string FormatStatus(ViSession vi, ViStatus status) {
    char hex[32];
    // The cast shows the negative status as its 32-bit pattern, so -1 prints as 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    return "status " + std::string(hex) + ": " + DescribeStatus(vi, status);
}

}  // namespace zxcli
