#include "panel/panel_http.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

namespace zxcli {

namespace {

using Clock = std::chrono::steady_clock;

// A stop of the server is noticed within this time by every connection that waits.
constexpr std::chrono::milliseconds kStopPoll{100};
constexpr std::size_t kReadChunk = 4096;
constexpr std::chrono::milliseconds kLinger{500};
constexpr std::size_t kLingerBytes = 256 * 1024;

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, v6.sin6_addr.s6_addr + 12, sizeof v4);
            inet_ntop(AF_INET, &v4, text, sizeof text);
        } else {
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        }
    }
    return text;
}

int PortOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

enum class Wait { Ready, TimedOut, Stopped, Failed };

// The socket's connection to the library: reads come from a buffer that the head was read into
// (then from the socket), each request may read only its head and a bounded body, and every wait
// ends at the request's deadline or when the server stops.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, const HttpLimits& limits, std::function<bool()> stopped)
        : sock_(sock), limits_(limits), stopped_(std::move(stopped)) {}

    enum class Head { Complete, Closed, TooLarge, TimedOut };

    // Reads until the buffer holds a whole request head: the request line, the header fields
    // and the empty line, as the library reads them (lines end with LF; the empty line is CRLF).
    Head ReadHead() {
        buffer_.erase(0, pos_);
        pos_ = 0;
        if (buffer_.empty()) {
            const Wait w = WaitFor(POLLIN, Clock::now() + limits_.idle);
            if (w != Wait::Ready) return w == Wait::TimedOut ? Head::TimedOut : Head::Closed;
        }
        deadline_ = Clock::now() + limits_.requestDeadline;
        std::size_t scanned = 0;
        std::size_t lines = 0;
        for (;;) {
            for (; scanned < buffer_.size(); ++scanned) {
                if (buffer_[scanned] != '\n') continue;
                // A line that is just CRLF (after the request line) ends the head.
                if (lines > 0 && scanned >= 1 && buffer_[scanned - 1] == '\r' &&
                    (scanned == 1 || buffer_[scanned - 2] == '\n')) {
                    headBytes_ = scanned + 1;
                    return Head::Complete;
                }
                if (++lines > limits_.maxHeadFields + 1) return Head::TooLarge;
            }
            if (buffer_.size() > limits_.maxHeadBytes) return Head::TooLarge;
            const std::size_t room = limits_.maxHeadBytes + 1 - buffer_.size();
            const ssize_t got = Receive(std::min(room, kReadChunk));
            if (got == 0) return Head::Closed;
            if (got < 0) return lastWait_ == Wait::TimedOut ? Head::TimedOut : Head::Closed;
        }
    }

    // The library reads the head from the buffer and then at most the body the server takes.
    void BeginRequest() {
        allowance_ = headBytes_ + limits_.maxBodyBytes + kReadChunk;
        delivered_ = 0;
    }

    // Sends a refusal the library did not make, then reads and drops what the peer still sends
    // for a moment (bounded), so that the close does not reset the connection before the
    // peer has read the answer.
    void Refuse(const std::string& text, bool linger) {
        write(text.data(), text.size());
        if (!linger) return;
        ::shutdown(sock_, SHUT_WR);
        deadline_ = Clock::now() + kLinger;
        std::size_t dropped = 0;
        while (dropped < kLingerBytes) {
            buffer_.clear();
            const ssize_t n = Receive(kReadChunk);
            if (n <= 0) break;
            dropped += static_cast<std::size_t>(n);
        }
        buffer_.clear();
    }

    bool is_readable() const override {
        if (pos_ < buffer_.size()) return true;
        pollfd p{sock_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(Remaining(deadline_))) > 0;
    }

    bool is_writable() const override {
        pollfd p{sock_, POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(limits_.writeTimeout.count())) > 0 && (p.revents & POLLOUT) != 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (delivered_ >= allowance_) return -1;  // more than a head and a body: not ours to take
        size = std::min(size, allowance_ - delivered_);
        if (pos_ >= buffer_.size()) {
            buffer_.clear();
            pos_ = 0;
            if (Receive(kReadChunk) <= 0) return -1;
        }
        const std::size_t n = std::min(size, buffer_.size() - pos_);
        std::memcpy(ptr, buffer_.data() + pos_, n);
        pos_ += n;
        delivered_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        std::size_t done = 0;
        const auto deadline = Clock::now() + limits_.writeTimeout;
        while (done < size) {
            if (WaitFor(POLLOUT, deadline) != Wait::Ready) return -1;
            const ssize_t n = ::send(sock_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return -1;
            done += static_cast<std::size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        ip = AddressText(address);
        port = PortOf(address);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
        ip = AddressText(address);
        port = PortOf(address);
    }

    socket_t socket() const override { return sock_; }

private:
    static long long Remaining(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left > 0 ? left : 0;
    }

    // Waits in short steps, so that a stop of the server ends the wait.
    Wait WaitFor(short events, Clock::time_point deadline) const {
        for (;;) {
            if (stopped_()) return Wait::Stopped;
            const long long left = Remaining(deadline);
            if (left == 0) return Wait::TimedOut;
            pollfd p{sock_, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopPoll.count())));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Wait::Failed;
            if (n > 0) return Wait::Ready;  // an error or hang-up shows in the read or send
        }
    }

    // Appends up to max bytes from the socket to the buffer, waiting until the request's
    // deadline; 0 when the peer closed, -1 on failure or time-out (lastWait_ says which).
    ssize_t Receive(std::size_t max) {
        for (;;) {
            lastWait_ = WaitFor(POLLIN, deadline_);
            if (lastWait_ != Wait::Ready) return -1;
            char chunk[kReadChunk];
            const ssize_t n = ::recv(sock_, chunk, std::min(max, sizeof chunk), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
            return n;
        }
    }

    const int sock_;
    const HttpLimits& limits_;
    const std::function<bool()> stopped_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t headBytes_ = 0;
    std::size_t allowance_ = 0;
    std::size_t delivered_ = 0;
    Clock::time_point deadline_ = Clock::now();
    Wait lastWait_ = Wait::Ready;
};

std::string PlainAnswer(int status, const char* reason, const std::string& text) {
    const std::string body = "{\"error\":\"" + text + "\"}";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nConnection: close\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

std::string PeerAddressOf(int socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    return AddressText(address);
}

BoundedHttpServer::BoundedHttpServer(const HttpLimits& limits) : limits_(limits) {
    set_payload_max_length(limits_.maxBodyBytes);
}

int BoundedHttpServer::BindTo(const std::string& address, int port) {
    const int bound = port == 0 ? bind_to_any_port(address) : bind_to_port(address, port) ? port : -1;
    // The library listens with a backlog of 5, which turns a burst of connections into SYN
    // retries; listening again on the bound socket sets the usual backlog.
    if (bound > 0 && ::listen(svr_sock_, SOMAXCONN) != 0) return -1;
    return bound;
}

BoundedHttpServer::PeerSlot::PeerSlot(BoundedHttpServer& server, std::string address)
    : server_(server), address_(std::move(address)) {
    std::lock_guard<std::mutex> lock(server_.peersMutex_);
    const auto it = server_.peers_.find(address_);
    const int count = it != server_.peers_.end() ? it->second : 0;
    admitted_ = count < server_.limits_.connectionsPerPeer;
    if (admitted_) server_.peers_[address_] = count + 1;
}

BoundedHttpServer::PeerSlot::~PeerSlot() {
    if (!admitted_) return;
    std::lock_guard<std::mutex> lock(server_.peersMutex_);
    const auto it = server_.peers_.find(address_);
    if (it != server_.peers_.end() && --it->second == 0) server_.peers_.erase(it);
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    {
        ConnectionStream stream(sock, limits_, [this] { return Stopped(); });
        const PeerSlot slot(*this, PeerAddressOf(sock));
        if (!slot.admitted()) {
            // No linger here: a peer over its share must not hold a thread for it.
            stream.Refuse(PlainAnswer(503, "Service Unavailable", "too many connections from this address"), false);
        } else {
            for (int count = 1; count <= limits_.requestsPerConnection && !Stopped(); ++count) {
                const ConnectionStream::Head head = stream.ReadHead();
                if (head == ConnectionStream::Head::TooLarge) {
                    stream.Refuse(PlainAnswer(431, "Request Header Fields Too Large",
                                              "request head larger than " +
                                                  std::to_string(limits_.maxHeadBytes / 1024) + " KiB or more than " +
                                                  std::to_string(limits_.maxHeadFields) + " header fields"),
                                  true);
                    break;
                }
                if (head != ConnectionStream::Head::Complete) break;
                stream.BeginRequest();
                bool closed = false;
                const bool last = count == limits_.requestsPerConnection;
                if (!process_request(stream, last, closed, nullptr) || closed) break;
            }
        }
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

}  // namespace zxcli
