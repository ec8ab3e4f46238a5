// What the servers share to listen on the bound address.
#pragma once

#include <string>

#include "server/fd.hpp"

namespace zxsim {

// The IPv4 address in network order; false after printing why.
bool ParseIpv4(const std::string& text, unsigned& addressNetworkOrder);
// Reports a failed system call on stderr; always false.
bool ReportFailure(const char* what);
// A socket of `type` (SOCK_STREAM listening, or SOCK_DGRAM) bound to address:port, with the
// port it got in `boundPort`; an invalid Fd after printing why.
Fd OpenListener(const std::string& address, int port, int type, int& boundPort);

}  // namespace zxsim
