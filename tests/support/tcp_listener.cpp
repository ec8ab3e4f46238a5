/*
 * Gives a test both ends of a loopback TCP connection. The constructor binds to port 0 and reads
 * back the port the kernel chose; a client connects to that port, and Accept hands out the server
 * end. WaitDelivered and CloseWithReset then act on a connected socket, to settle when sent data
 * has arrived and how the connection ends.
 */
#include "support/tcp_listener.hpp"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace zxtest {

TcpListener::TcpListener(int family, int backlog) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd.Get(), backlog) != 0) return;
    len = sizeof ss;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    // Stored last, so a failure at an earlier step leaves fd_ empty and Ok() false.
    fd_ = std::move(fd);
}

std::string TcpListener::SocketResource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

Fd TcpListener::Accept(int timeoutMs) {
    pollfd p{fd_.Get(), POLLIN, 0};
    // A time-out and a poll error both give an empty Fd; polling first keeps accept4 from blocking
    // without limit.
    if (::poll(&p, 1, timeoutMs) != 1) return Fd();
    return Fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

Fd ConnectLoopback(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd.Get() < 0 || ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
    return fd;
}

bool WaitDelivered(int fd, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int unacked = 0;
        // For a TCP socket SIOCOUTQ gives the bytes not yet acknowledged, whether unsent or in
        // flight.
        if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return false;
        if (unacked == 0) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CloseWithReset(Fd& fd) {
    // Linger on with zero seconds makes the close drop unsent data and send RST.
    linger l{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.Reset();
}

}  // namespace zxtest
