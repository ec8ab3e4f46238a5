// What every command does the same way: open the session, report a failure in one line.
#pragma once

#include <string>

#include "common/commands.hpp"
#include "common/driver_session.hpp"

namespace zxcli {

// "zx4127: <context>: status 0x...: <text>" on stderr; returns kExitFailure.
int ReportFailure(ViSession vi, const std::string& context, ViStatus status);
// "zx4127: <message>" on stderr; returns kExitUsage.
int ReportUsage(const std::string& message);

// The option string a session of these options opens with: "Simulate=1" when asked, the
// user's options, and "IoTimeout=<ms>" for --timeout merged into the DriverSetup (the store's
// DriverSetup for the resource when the options have none).
std::string SessionOptionString(const SessionOptions& options);

// Opens the session the options name; on failure reports it (from the VI_NULL record) and
// returns false.
bool OpenSession(const SessionOptions& options, DriverSession& session);

// A write to stdout failed (a full disk, a closed stdout): says so on stderr; returns kExitFailure.
int ReportOutputError();

// Ends the process with a message and kExitFailure when the command is not done within
// timeoutMs (0: no limit). For commands whose driver calls have no time-out of their own.
void LimitCommandTime(int timeoutMs, const std::string& command);

// Reads a string attribute whole (the driver cuts at the buffer it is given).
ViStatus ReadStringAttribute(ViSession vi, ViAttr attribute, std::string& value);

}  // namespace zxcli
