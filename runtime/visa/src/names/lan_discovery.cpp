/*
 * Finds VXI-11 instruments by asking the portmappers of the local networks and turning the sender
 * address of each valid reply into a resource name. DiscoverVxi11Instruments drives the exchange:
 * it builds one datagram with EncodeGetportCall, sends it from a single socket on each suitable
 * interface, then reads until the deadline and lets DecodeGetportReply judge what arrives. The
 * same random xid goes into both, which ties replies to this call. A failure to set up or send
 * gives an empty list, not an error, and no state is kept between calls.
 */
#include "names/lan_discovery.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <random>

#include "transport/io_wait.hpp"
#include "protocols/onc_rpc.hpp"
#include "transport/unique_fd.hpp"
#include "lan/vxi11_link.hpp"
#include "protocols/vxi11_protocol.hpp"

namespace zxvisa {

unsigned DiscoveryTimeMs() {
    const char* text = std::getenv("ZX4127_VISA_BROADCAST_MS");
    if (!text || !*text) return 250;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // Text left after the digits makes it not a number: "300ms" stops at 'm' and gives 250. The
    // sign is checked apart because strtoul accepts "-1" and wraps it to a huge value.
    if (*end != '\0' || text[0] == '-') return 250;
    return v > 10000 ? 10000 : static_cast<unsigned>(v);
}

std::vector<uint8_t> EncodeGetportCall(uint32_t xid) {
    std::vector<uint8_t> call = rpc::EncodeCall(xid, rpc::kPortmapProgram, rpc::kPortmapVersion, rpc::kPortmapGetPort,
                                                vxi11::PortmapGetPortArgs(vxi11::kCoreProgram, vxi11::kVersion));
    call.erase(call.begin(), call.begin() + 4);  // a datagram carries no record mark
    return call;
}

bool DecodeGetportReply(const uint8_t* data, size_t length, uint32_t xid, uint16_t* port) {
    const rpc::Reply reply = rpc::ParseReply(data, length);
    if (reply.kind != rpc::ReplyKind::kSuccess || reply.xid != xid) return false;
    uint16_t p = 0;
    // A portmapper answers port 0 when the program is not registered, so such a host has no VXI-11
    // core to offer.
    if (!vxi11::DecodePort(data + reply.resultsOffset, length - reply.resultsOffset, &p) || p == 0) return false;
    *port = p;
    return true;
}

std::vector<std::string> DiscoverVxi11Instruments(unsigned timeMs) {
    std::vector<std::string> found;
    if (timeMs == 0) return found;
    // Non-blocking, because poll can report a datagram that the kernel then drops; a blocking
    // recvfrom would wait past the deadline.
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.Valid()) return found;
    const int on = 1;
    if (::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return found;

    std::random_device seed;
    const uint32_t xid = static_cast<uint32_t>(seed());
    const std::vector<uint8_t> call = EncodeGetportCall(xid);
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return found;
    int sent = 0;
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
        // Loopback has no broadcast address; only networks that do are asked.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr)
            continue;
        sockaddr_in to = *reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr);
        to.sin_port = htons(Vxi11Link::PortmapperPort());  // where opens look for it too
        if (::sendto(sock.Get(), call.data(), call.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
            ++sent;
    }
    ::freeifaddrs(interfaces);
    if (sent == 0) return found;

    // Listening time starts only after the last send.
    const Deadline deadline = Deadline::AfterMs(timeMs);
    uint8_t reply[512];
    for (int answers = 0; answers < 4096 && !deadline.Expired(); ++answers) {
        pollfd p{sock.Get(), POLLIN, 0};
        const int ready = RetryOnEintr([&] { return ::poll(&p, 1, deadline.PollTimeoutMs()); });
        if (ready <= 0) break;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(sock.Get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        uint16_t port = 0;
        if (n <= 0 || !DecodeGetportReply(reply, static_cast<size_t>(n), xid, &port)) continue;
        char address[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address)) continue;
        const std::string name = std::string("TCPIP0::") + address + "::inst0::INSTR";
        bool seen = false;
        // A host reached through two interfaces may answer twice; it is listed once.
        for (const auto& f : found) seen = seen || f == name;
        if (!seen) found.push_back(name);
    }
    return found;
}

}  // namespace zxvisa
