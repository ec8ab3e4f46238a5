// What the servers share to listen on the bound address.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "server/fd.hpp"

namespace zxsim {

// The IPv4 address in network order; false after printing why.
bool ParseIpv4(const std::string& text, unsigned& addressNetworkOrder);
// Reports a failed system call on stderr; always false.
bool ReportFailure(const char* what);
// A socket of `type` (SOCK_STREAM listening, or SOCK_DGRAM) bound to address:port, with the
// port it got in `boundPort`; an invalid Fd after printing why.
Fd OpenListener(const std::string& address, int port, int type, int& boundPort);

// What every server allows one TCP connection, for the whole process (set once at start).
struct ConnectionLimits {
    // A connection that has not finished its set-up by then is closed: a HiSLIP channel
    // without a whole session (Initialize and AsyncInitialize), a VXI-11 core connection
    // without a link.
    int setupTimeoutMs = 5000;
    // TCP keepalive: the first probe after this many idle seconds, then one every interval;
    // after `count` unanswered probes (or as long unacknowledged data) the peer is dead and
    // its connection closes, with its locks.
    int keepaliveIdleS = 10;
    int keepaliveIntervalS = 2;
    int keepaliveCount = 3;
};
ConnectionLimits& Limits();
// TCP_NODELAY and the keepalive of Limits() on a connected TCP socket.

// The client networks accepted, for the whole process: empty accepts every address.
struct Network {
    unsigned address = 0;  // host order
    unsigned mask = 0;
};
std::vector<Network>& AllowedNetworks();
// "192.0.2.0/24", "127.0.0.1" (a /32); false when the text is none.
bool ParseNetwork(const std::string& text, Network& network);
// True when the peer of the accepted `fd` (or the datagram's sender) is in an allowed network;
// a refused peer is reported on stderr with `what`.
bool PeerAllowed(int fd, const char* what);
bool AddressAllowed(unsigned addressNetworkOrder, const char* what);
void ConfigureConnection(int fd);

// A datagram's sender and, on a socket with IP_PKTINFO, where it arrived.
struct Datagram {
    sockaddr_in from{};
    socklen_t fromLength = 0;
    bool truncated = false;  // longer than the buffer
    in_pktinfo arrival{};    // all zero when the socket gave none
};
// Receives one datagram into buffer with recvmsg(flags); returns what recvmsg returned.
ssize_t ReceiveDatagram(int fd, void* buffer, std::size_t size, int flags, Datagram& datagram);

}  // namespace zxsim
