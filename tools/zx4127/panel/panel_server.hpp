// The soft front panel's HTTP side: who may talk to it, and the routes of the page.
#pragma once

#include <string>
#include <vector>

namespace zxcli {

// A random token of 32 hexadecimal digits from the kernel's generator; empty when there is none.
std::string MakePanelToken();

// True when given equals expected; the time taken depends on expected's length only.
bool TokenMatches(const std::string& given, const std::string& expected);

// The Host header values a page served on address:port may carry: the address as given (IPv6
// in brackets), and "localhost" when the address is loopback. Without the port for port 80.
std::vector<std::string> AllowedHosts(const std::string& address, int port);

// Why a request with these Host and Origin headers is refused; empty when it may pass. An
// absent Origin passes (programs send none); a present one must name one of the hosts.
std::string CheckHostAndOrigin(const std::vector<std::string>& allowedHosts, const std::string& host, bool hasOrigin,
                               const std::string& origin);

}  // namespace zxcli
