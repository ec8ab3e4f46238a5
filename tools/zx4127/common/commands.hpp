// The tool's commands. Each returns the process exit status: 0 done, 1 the driver or the
// instrument failed (one line on stderr), 2 a usage error, 130 a reading run stopped by Ctrl-C.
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

// The longest --interval: a day. Beyond it the value is a mistake (1e308 would never end).
constexpr double kMaxIntervalSeconds = 86400.0;

struct ReadOptions {
    std::string function = "dcv";
    std::string range = "auto";
    double resolution = 0.0;
    int count = 1;
    double interval = 0.0;
    bool csv = false;
    bool raw = false;  // bare numbers on the plain output, no units, no marks
};

int RunIdn(const SessionOptions& session);
int RunRead(const SessionOptions& session, const ReadOptions& read);
int RunAttrList();
int RunAttrGet(const SessionOptions& session, const std::string& attribute);
int RunAttrSet(const SessionOptions& session, const std::string& attribute, const std::string& value);
int RunSelfTest(const SessionOptions& session);
int RunErrors(const SessionOptions& session);
int RunReset(const SessionOptions& session);
int RunWrite(const SessionOptions& session, const std::string& text, bool raw);
int RunQuery(const SessionOptions& session, const std::string& text);
// The resources viFindRsrc finds for pattern, one a line; with identities, each resource's
// "*IDN?" answer (asked in parallel, each bounded by timeoutMs, 2000 ms when 0).
int RunList(const std::string& pattern, bool identities, int timeoutMs);

// True when our VISA library parses the text as a resource name (or an alias of the
// resource list).
bool IsVisaResourceName(const std::string& name);

// The query texts `query` answers, for its help.
std::string SupportedQueries();

}  // namespace zxcli
