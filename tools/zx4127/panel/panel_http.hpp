// The panel's HTTP server: cpp-httplib's request handling behind a connection loop of our own,
// which bounds what one peer can cost before the library buffers anything: the size and field
// count of a request head, the time a head and body may take, and the connections per address.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zxcli {

struct HttpLimits {
    std::size_t maxHeadBytes = 32 * 1024;  // request line and header fields together
    std::size_t maxHeadFields = 100;
    std::size_t maxBodyBytes = 16 * 1024;
    // A connection waits this long for the first byte of a request, then the whole request
    // (head and body) must arrive within requestDeadline of that byte.
    std::chrono::milliseconds idle{5000};
    std::chrono::milliseconds requestDeadline{10000};
    std::chrono::milliseconds writeTimeout{5000};
    int connectionsPerPeer = 8;
    int requestsPerConnection = 100;
};

// The text of a peer's address as the per-peer cap counts it: an IPv4-mapped IPv6 address as
// the IPv4 address it maps. Empty when the socket has no peer.
std::string PeerAddressOf(int socket);

class BoundedHttpServer : public httplib::Server {
public:
    explicit BoundedHttpServer(const HttpLimits& limits);

    // Binds as the base class does and widens the listen backlog to the system's usual one.
    // Returns the port bound, or -1.
    int BindTo(const std::string& address, int port);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Stopped() const { return svr_sock_ == INVALID_SOCKET; }

    // Counts the connections of one address for as long as the object lives; admitted() is
    // false when the address had its share already.
    class PeerSlot {
    public:
        PeerSlot(BoundedHttpServer& server, std::string address);
        ~PeerSlot();
        PeerSlot(const PeerSlot&) = delete;
        PeerSlot& operator=(const PeerSlot&) = delete;
        bool admitted() const { return admitted_; }

    private:
        BoundedHttpServer& server_;
        std::string address_;
        bool admitted_ = false;
    };

    const HttpLimits limits_;
    std::mutex peersMutex_;
    std::map<std::string, int> peers_;  // address -> open connections
};

}  // namespace zxcli
