// One open driver session, closed when the object goes; and the text of a failed status.
#pragma once

#include <string>

#include "ZX4127.h"

namespace zxcli {

// The option string the driver gets: "Simulate=1" first when asked, then the user's text,
// whose DriverSetup part (if any) must stay last.
std::string BuildOptionString(bool simulate, const std::string& options);

// The option string with "IoTimeout=<ioTimeoutMs>" added to its DriverSetup part; when it has
// none, to storeSetup (the store's DriverSetup for the resource, which a DriverSetup part of the
// options would replace). An IoTimeout already in the options' DriverSetup is kept; one in
// storeSetup gives way. ioTimeoutMs <= 0 returns the options unchanged.
std::string WithIoTimeout(const std::string& options, const std::string& storeSetup, int ioTimeoutMs);

class DriverSession {
public:
    DriverSession() = default;
    ~DriverSession();
    DriverSession(const DriverSession&) = delete;
    DriverSession& operator=(const DriverSession&) = delete;

    ViStatus Open(const std::string& resource, const std::string& options);
    ViStatus Close();
    ViSession vi() const { return vi_; }

private:
    ViSession vi_ = 0;
};

// A readable text for a negative status: the session's error record when it holds this status
// (vi = VI_NULL: the record of a failed open), else the driver's message table, else the
// names of the VISA and IVI codes the header defines.
std::string DescribeStatus(ViSession vi, ViStatus status);

// "status 0xBFFA000C: <text>"
std::string FormatStatus(ViSession vi, ViStatus status);

}  // namespace zxcli
