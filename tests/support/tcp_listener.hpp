// A loopback TCP peer for a test: a listener on an ephemeral port, a client connection, and
// the socket controls tests need (delivery, reset). Every wait has a deadline.
#pragma once

#include <cstdint>
#include <string>

#include "support/fd.hpp"

namespace zxtest {

class TcpListener {
public:
    // Binds the loopback address of the family (AF_INET or AF_INET6) on port 0.
    explicit TcpListener(int family = 2 /* AF_INET */, int backlog = 64);
    bool Ok() const { return fd_.Get() >= 0; }
    void Close() { fd_.Reset(); }
    uint16_t Port() const { return port_; }
    std::string SocketResource() const;  // TCPIP0::127.0.0.1::<port>::SOCKET
    Fd Accept(int timeoutMs = 2000);

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// A connection to 127.0.0.1:port; an empty Fd when nobody accepts.
Fd ConnectLoopback(uint16_t port);
// Waits until the peer has acknowledged everything sent on fd, so it is readable there.
bool WaitDelivered(int fd, int timeoutMs = 2000);
// Closes with a reset instead of an orderly shutdown.
void CloseWithReset(Fd& fd);

}  // namespace zxtest
