#include "server/net.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zxsim {

bool ParseIpv4(const std::string& text, unsigned& addressNetworkOrder) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) {
        std::fprintf(stderr, "zx4127-sim: not an IPv4 address: %s\n", text.c_str());
        return false;
    }
    addressNetworkOrder = address.s_addr;
    return true;
}

bool ReportFailure(const char* what) {
    // Reads errno, so it must be called right after the failed call, before another call can
    // change it.
    std::fprintf(stderr, "zx4127-sim: %s: %s\n", what, std::strerror(errno));
    return false;
}

Fd OpenListener(const std::string& text, int port, int type, int& boundPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (!ParseIpv4(text, address.sin_addr.s_addr)) return Fd();
    Fd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        ReportFailure("socket");
        return Fd();
    }
    const int yes = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ReportFailure("bind");
        return Fd();
    }
    if (type == SOCK_STREAM && ::listen(fd.get(), SOMAXCONN) != 0) {
        ReportFailure("listen");
        return Fd();
    }
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    boundPort = ntohs(address.sin_port);
    return fd;
}

ConnectionLimits& Limits() {
    static ConnectionLimits limits;
    return limits;
}

void ConfigureConnection(int fd) {
    const ConnectionLimits& limits = Limits();
    const int yes = 1;
    const int idle = limits.keepaliveIdleS, interval = limits.keepaliveIntervalS, count = limits.keepaliveCount;
    // Unacknowledged data counts as a dead peer after the same time as unanswered probes.
    const unsigned userTimeout = static_cast<unsigned>(idle + interval * count) * 1000u;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &yes, sizeof yes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

std::vector<Network>& AllowedNetworks() {
    static std::vector<Network> networks;
    return networks;
}

bool ParseNetwork(const std::string& text, Network& network) {
    const std::size_t slash = text.find('/');
    in_addr address{};
    if (::inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        if (length.empty() || length.size() > 2 || length.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        bits = std::stoi(length);
        if (bits > 32) return false;
    }
    network.mask = bits == 0 ? 0u : ~0u << (32 - bits);
    network.address = ntohl(address.s_addr) & network.mask;
    return true;
}

bool AddressAllowed(unsigned addressNetworkOrder, const char* what) {
    const std::vector<Network>& networks = AllowedNetworks();
    if (networks.empty()) return true;
    const unsigned host = ntohl(addressNetworkOrder);
    for (const Network& network : networks) {
        if ((host & network.mask) == network.address) return true;
    }
    in_addr address{};
    address.s_addr = addressNetworkOrder;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    std::fprintf(stderr, "refused %s from %s: not in an allowed network\n", what, text);
    return false;
}

bool PeerAllowed(int fd, const char* what) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET) {
        return AllowedNetworks().empty();
    }
    return AddressAllowed(peer.sin_addr.s_addr, what);
}

ssize_t ReceiveDatagram(int fd, void* buffer, std::size_t size, int flags, Datagram& datagram) {
    datagram = Datagram{};
    char control[256];
    iovec io{buffer, size};
    msghdr header{};
    header.msg_name = &datagram.from;
    header.msg_namelen = sizeof datagram.from;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &header, flags);
    if (got < 0) return got;
    datagram.fromLength = header.msg_namelen;
    datagram.truncated = (header.msg_flags & MSG_TRUNC) != 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            std::memcpy(&datagram.arrival, CMSG_DATA(c), sizeof datagram.arrival);
        }
    }
    return got;
}

}  // namespace zxsim
