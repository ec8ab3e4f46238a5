/*
 * Finds VXI-11 instruments by asking the portmappers of the local networks, over UDP broadcast,
 * for the port of the core channel. One call is encoded and sent out on each suitable IPv4
 * interface; replies are then gathered until the time window closes, and each valid one turns its
 * sender's address into a resource name. The random xid ties replies to this query. Failures are
 * not reported: the caller gets whatever was found, possibly nothing.
 */
#include "lan_discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <random>

#include "io_wait.h"
#include "unique_fd.h"

namespace zxvisa {
namespace {

constexpr uint32_t kPortmapProgram = 100000;
constexpr uint32_t kPortmapVersion = 2;
constexpr uint32_t kGetport = 3;
// 395183 in decimal, the form in which RPC tools usually list it.
constexpr uint32_t kVxi11Core = 0x0607AF;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint16_t kPortmapPort = 111;

// Most significant byte first, as XDR requires: 100000 goes out as 00 01 86 A0.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

bool Get32(const uint8_t* data, size_t length, size_t* at, uint32_t* v) {
    // Checking for fewer than 4 bytes first keeps length - 4 from wrapping. In 28 bytes, offset 24
    // is the last that can be read; on failure neither *at nor *v changes.
    if (length < 4 || *at > length - 4) return false;
    *v = (uint32_t(data[*at]) << 24) | (uint32_t(data[*at + 1]) << 16) | (uint32_t(data[*at + 2]) << 8) |
         uint32_t(data[*at + 3]);
    *at += 4;
    return true;
}

}  // namespace

// 0 is a valid setting and switches the broadcast off. "50" gives 50, "50ms" the default 250, and
// "20000" is cut to 10000.
unsigned DiscoveryTimeMs() {
    const char* text = std::getenv("ZX4127_VISA_BROADCAST_MS");
    if (!text || !*text) return 250;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || text[0] == '-') return 250;
    return v > 10000 ? 10000 : static_cast<unsigned>(v);
}

// Fourteen words, 56 bytes in all. The final 0 stands in the port field of the query, which
// GETPORT ignores.
std::vector<uint8_t> EncodeGetportCall(uint32_t xid) {
    std::vector<uint8_t> m;
    for (uint32_t v : {xid, 0u /* CALL */, 2u /* RPC version */, kPortmapProgram, kPortmapVersion, kGetport, 0u, 0u, 0u,
                       0u /* AUTH_NULL credentials and verifier */, kVxi11Core, 1u, kProtocolTcp, 0u})
        Put32(&m, v);
    return m;
}

// The shortest reply that passes has seven words, 28 bytes, with an empty verifier. Port 0 means
// that no VXI-11 server is registered, so such hosts are dropped here.
bool DecodeGetportReply(const uint8_t* data, size_t length, uint32_t xid, uint16_t* port) {
    size_t at = 0;
    uint32_t v = 0;
    if (!Get32(data, length, &at, &v) || v != xid) return false;
    if (!Get32(data, length, &at, &v) || v != 1) return false;  // REPLY
    if (!Get32(data, length, &at, &v) || v != 0) return false;  // MSG_ACCEPTED
    uint32_t verifierLength = 0;
    if (!Get32(data, length, &at, &v) || !Get32(data, length, &at, &verifierLength)) return false;
    if (verifierLength > 400 || verifierLength > length - at) return false;  // an opaque body of at most 400
    // Opaque data is padded to whole words: a verifier of 5 bytes takes up 8. The rounding can
    // carry at past the end by up to 3 bytes, which the next Get32 refuses.
    at += (verifierLength + 3) & ~3u;
    if (!Get32(data, length, &at, &v) || v != 0) return false;  // SUCCESS
    if (!Get32(data, length, &at, &v) || v == 0 || v > 65535) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

std::vector<std::string> DiscoverVxi11Instruments(unsigned timeMs) {
    std::vector<std::string> found;
    if (timeMs == 0) return found;
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!sock.Valid()) return found;
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address.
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
        to.sin_port = htons(kPortmapPort);
        if (::sendto(sock.Get(), call.data(), call.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0)
            ++sent;
    }
    ::freeifaddrs(interfaces);
    // With no query sent no answer can come, so the window is not waited out.
    if (sent == 0) return found;

    const Deadline deadline = Deadline::AfterMs(timeMs);
    uint8_t reply[512];
    // Rejected datagrams count towards the limit too, so stray traffic cannot keep the loop busy
    // without end.
    for (int answers = 0; answers < 4096 && !deadline.Expired(); ++answers) {
        pollfd p{sock.Get(), POLLIN, 0};
        const int ready = RetryOnEintr([&] { return ::poll(&p, 1, deadline.PollTimeoutMs()); });
        // Zero means that the window is over, a negative value that poll failed; both end the
        // search with the names gathered so far.
        if (ready <= 0) break;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(sock.Get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        uint16_t port = 0;
        if (n <= 0 || !DecodeGetportReply(reply, static_cast<size_t>(n), xid, &port)) continue;
        char address[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address)) continue;
        // The reply proves only that a core channel exists, not which devices sit behind it, so
        // the usual first name, inst0, is put in.
        const std::string name = std::string("TCPIP0::") + address + "::inst0::INSTR";
        // An instrument answers more than once when several interfaces reach its network; it is
        // listed once, in the order of first replies.
        bool seen = false;
        for (const auto& f : found) seen = seen || f == name;
        if (!seen) found.push_back(name);
    }
    return found;
}

}  // namespace zxvisa
