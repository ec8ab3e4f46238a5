// What every command of the tool shares: the exit statuses (0 done, 1 the driver or the instrument
// failed, one line on stderr; 2 a usage error; 130 a reading run stopped by Ctrl-C) and the
// global options that name the session. The commands themselves register in cli/command_line.hpp.
#pragma once

#include <string>

namespace zxcli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct SessionOptions {
    std::string resource = "SampleDMM";
    std::string options;
    bool simulate = false;
    // --timeout: the driver's own I/O waits (DriverSetup IoTimeout), each reading of `read`,
    // and the whole of the other commands, open included; 0: the driver's defaults, no limit.
    int timeoutMs = 0;
};

// True when our VISA library parses the text as a resource name (or an alias of the
// resource list). Defined in command_support.cpp.
bool IsVisaResourceName(const std::string& name);

}  // namespace zxcli
