/*
 * Turns session options and driver statuses into an open session, a string value, or one line on
 * stderr plus the exit code the caller can return.
 */
#include "command_support.h"

#include <cstdio>
#include <vector>

namespace zxcli {

int ReportFailure(ViSession vi, const std::string& context, ViStatus status) {
    std::fprintf(stderr, "zx4127: %s: %s\n", context.c_str(), FormatStatus(vi, status).c_str());
    return kExitFailure;
}

int ReportUsage(const std::string& message) {
    std::fprintf(stderr, "zx4127: %s\n", message.c_str());
    return kExitUsage;
}

bool OpenSession(const SessionOptions& options, DriverSession& session) {
    const ViStatus status = session.Open(options.resource, BuildOptionString(options.simulate, options.options));
    if (status >= VI_SUCCESS) return true;
    // VI_NULL stands in for the session because a failed open leaves none to ask for the text.
    ReportFailure(VI_NULL, "cannot open \"" + options.resource + "\"", status);
    return false;
}

ViStatus ReadStringAttribute(ViSession vi, ViAttr attribute, std::string& value) {
    std::vector<ViChar> buffer(ZX4127_STRING_BUFFER_SIZE, '\0');
    const ViStatus status =
        ZX4127_GetAttributeViString(vi, VI_NULL, attribute, static_cast<ViInt32>(buffer.size()), buffer.data());
    if (status < VI_SUCCESS) return status;
    // The last element is forced to null, so building the string stops inside the buffer even if
    // the driver filled it.
    buffer.back() = '\0';
    value = buffer.data();
    return VI_SUCCESS;
}

}  // namespace zxcli
