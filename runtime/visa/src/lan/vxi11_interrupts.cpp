#include "lan/vxi11_interrupts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "transport/io_wait.hpp"
#include "protocols/onc_rpc.hpp"
#include "transport/unique_fd.hpp"
#include "vi_visa.h"
#include "protocols/vxi11_protocol.hpp"

namespace zxvisa {
namespace {

// A handful of instruments call back at once. A new connection beyond this many makes room
// by dropping the one idle the longest (one that never carried a service request first).
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxCallRecord = 4096;
constexpr size_t kHandleBytes = 16;

struct Listener {
    UniqueFd fd;
    uint16_t port = 0;
    int refs = 0;
};

struct Connection {
    UniqueFd fd;
    rpc::RecordAssembler rx{kMaxCallRecord};
    std::string peer;
    std::chrono::steady_clock::time_point lastActive;
    bool carried = false;  // has carried a service request of one of its peer's links
};

struct Entry {
    std::weak_ptr<EventSink> sink;
    std::string address;  // ours, where the listener is
    std::string peer;     // the instrument's
    std::vector<uint8_t> handle;
};

// Random bytes from the kernel; the handle is what tells a link's service request from a
// forged one on the same address.
std::vector<uint8_t> RandomHandle() {
    std::vector<uint8_t> handle(kHandleBytes);
    size_t got = 0;
    while (got < handle.size()) {
        const ssize_t n = ::getrandom(handle.data() + got, handle.size() - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            std::random_device device;
            for (size_t i = got; i < handle.size(); ++i) handle[i] = static_cast<uint8_t>(device());
            break;
        }
    }
    return handle;
}

// Whether a connection from `from` may speak for an instrument at `instrument`: the same
// address, or both on this host's loopback (an instrument on 127.a.b.c calls back from
// whatever loopback address the kernel picks; any local process could bind it anyway, so the
// handle is what tells them apart there).
bool SamePeer(const std::string& instrument, const std::string& from) {
    if (instrument == from) return true;
    return instrument.compare(0, 4, "127.") == 0 && from.compare(0, 4, "127.") == 0;
}

std::string PeerAddress(const sockaddr_in& sa) {
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text) ? text : "";
}

class Server {
public:
    static Server& Instance() {
        // Never destroyed: registrations may end during static destruction.
        static Server* server = new Server;
        return *server;
    }

    ViStatus Register(const std::string& address, const std::string& peer, const std::weak_ptr<EventSink>& sink,
                      InterruptServer::Registration* out) {
        std::lock_guard<std::mutex> life(lifecycle_);
        uint16_t port = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = listeners_.find(address);
            if (it == listeners_.end() || it->second.refs == 0) {
                if (it == listeners_.end() || !it->second.fd.Valid()) {
                    Listener l;
                    const ViStatus st = Listen(address, &l);
                    if (st < 0) return st;
                    listeners_[address] = std::move(l);
                }
                it = listeners_.find(address);
            }
            ++it->second.refs;
            port = it->second.port;
            const uint64_t id = nextId_++;
            std::vector<uint8_t> handle = RandomHandle();
            while (handles_.count(handle)) handle = RandomHandle();
            entries_[id] = Entry{sink, address, peer, handle};
            handles_[handle] = id;
            out->id = id;
            out->port = port;
            out->handle = handle;
        }
        if (!thread_.joinable()) {
            wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
            if (!wake_.Valid()) {
                Unregister(out->id, false);
                return VI_ERROR_SYSTEM_ERROR;
            }
            stop_ = false;
            thread_ = std::thread([this] { Run(); });
        }
        Wake();
        return VI_SUCCESS;
    }

    void Unregister(uint64_t id, bool takeLifecycle = true) {
        std::unique_lock<std::mutex> life(lifecycle_, std::defer_lock);
        if (takeLifecycle) life.lock();
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(id);
            if (it == entries_.end()) return;
            auto l = listeners_.find(it->second.address);
            if (l != listeners_.end()) --l->second.refs;
            handles_.erase(it->second.handle);
            entries_.erase(it);
            last = entries_.empty();
            if (last) stop_ = true;
        }
        if (!thread_.joinable()) {
            if (last) CloseListeners();
            return;
        }
        Wake();
        if (last) {
            thread_.join();
            wake_.Reset();
        }
    }

private:
    static ViStatus Listen(const std::string& address, Listener* out) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return VI_ERROR_NSUP_MECH;
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.Valid()) return VI_ERROR_SYSTEM_ERROR;
        if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.Get(), 16) != 0)
            return VI_ERROR_SYSTEM_ERROR;
        socklen_t len = sizeof sa;
        if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return VI_ERROR_SYSTEM_ERROR;
        out->fd = std::move(fd);
        out->port = ntohs(sa.sin_port);
        out->refs = 0;
        return VI_SUCCESS;
    }

    void Wake() {
        const uint64_t one = 1;
        if (wake_.Valid()) (void)RetryOnEintr([&] { return ::write(wake_.Get(), &one, sizeof one); });
    }

    void CloseListeners() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = listeners_.begin(); it != listeners_.end();)
            it = it->second.refs <= 0 ? listeners_.erase(it) : std::next(it);
    }

    void Run() {
        std::vector<Connection> connections;
        std::vector<pollfd> fds;
        std::vector<int> listening;
        std::set<std::string> peers;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) break;
                // Only this thread closes listeners, so no descriptor it polls is reused.
                for (auto it = listeners_.begin(); it != listeners_.end();)
                    it = it->second.refs <= 0 ? listeners_.erase(it) : std::next(it);
                listening.clear();
                for (const auto& l : listeners_) listening.push_back(l.second.fd.Get());
                peers.clear();
                for (const auto& e : entries_) peers.insert(e.second.peer);
            }
            // An instrument without a registered link any more has nothing to tell us.
            connections.erase(std::remove_if(connections.begin(), connections.end(),
                                             [&](const Connection& c) {
                                                 for (const auto& p : peers)
                                                     if (SamePeer(p, c.peer)) return false;
                                                 return true;
                                             }),
                              connections.end());
            fds.clear();
            fds.push_back({wake_.Get(), POLLIN, 0});
            for (int fd : listening) fds.push_back({fd, POLLIN, 0});
            for (const auto& c : connections) fds.push_back({c.fd.Get(), POLLIN, 0});
            if (RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), -1); }) < 0) continue;
            if (fds[0].revents) {
                uint64_t v = 0;
                (void)!::read(wake_.Get(), &v, sizeof v);
            }
            for (size_t i = 0; i < listening.size(); ++i) {
                if (!fds[1 + i].revents) continue;
                sockaddr_in sa{};
                socklen_t len = sizeof sa;
                UniqueFd c(RetryOnEintr([&] {
                    return ::accept4(listening[i], reinterpret_cast<sockaddr*>(&sa), &len,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
                }));
                // Only an instrument that has a link with service requests enabled may call.
                const std::string peer = c.Valid() && sa.sin_family == AF_INET ? PeerAddress(sa) : "";
                if (peer.empty() || !KnownPeer(peer)) continue;
                if (connections.size() >= kMaxConnections) MakeRoom(&connections);
                Connection conn;
                conn.fd = std::move(c);
                conn.peer = peer;
                conn.lastActive = std::chrono::steady_clock::now();
                connections.push_back(std::move(conn));
            }
            const size_t first = 1 + listening.size();
            std::vector<bool> drop(connections.size(), false);
            for (size_t i = 0; i + first < fds.size(); ++i) {
                if (fds[first + i].revents) drop[i] = !Serve(connections[i]);
            }
            for (size_t i = connections.size(); i-- > 0;)
                if (drop[i]) connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
        }
        connections.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.clear();
    }

    // Looked up now, not in the loop's copy: a link registered while we polled is known.
    bool KnownPeer(const std::string& peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& e : entries_)
            if (SamePeer(e.second.peer, peer)) return true;
        return false;
    }

    // Drops the connection idle the longest, preferring one that never carried a request.
    static void MakeRoom(std::vector<Connection>* connections) {
        auto victim =
            std::min_element(connections->begin(), connections->end(), [](const Connection& a, const Connection& b) {
                if (a.carried != b.carried) return !a.carried;
                return a.lastActive < b.lastActive;
            });
        if (victim != connections->end()) connections->erase(victim);
    }

    // Reads what is there and answers every complete call; false drops the connection.
    bool Serve(Connection& c) {
        uint8_t buf[4096];
        const ssize_t n = RetryOnEintr([&] { return ::recv(c.fd.Get(), buf, sizeof buf, MSG_DONTWAIT); });
        if (n == 0) return false;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        c.rx.Feed(buf, static_cast<size_t>(n));
        std::vector<uint8_t> record;
        for (;;) {
            switch (c.rx.Next(&record)) {
                case rpc::RecordAssembler::Result::kNeedMore:
                    return true;
                case rpc::RecordAssembler::Result::kTooLong:
                    return false;
                case rpc::RecordAssembler::Result::kRecord:
                    break;
            }
            rpc::Call call;
            if (!rpc::ParseCall(record.data(), record.size(), &call)) return false;
            std::vector<uint8_t> results;
            rpc::AcceptStat status = rpc::kSuccess;
            if (call.program != vxi11::kInterruptProgram) {
                status = rpc::kProgUnavail;
            } else if (call.version != vxi11::kVersion) {
                status = rpc::kProgMismatch;
                rpc::XdrWriter w(&results);
                w.U32(vxi11::kVersion);
                w.U32(vxi11::kVersion);
            } else if (call.procedure == vxi11::kDeviceIntrSrq) {
                std::vector<uint8_t> handle;
                if (!vxi11::DecodeIntrSrq(record.data() + call.argumentsOffset, record.size() - call.argumentsOffset,
                                          &handle))
                    return false;
                // A handle that is not one of this instrument's links: a forgery, or a stranger.
                if (!Deliver(handle, c.peer)) return false;
                c.carried = true;
                c.lastActive = std::chrono::steady_clock::now();
            } else if (call.procedure != 0) {  // procedure 0 is the RPC "ping"
                status = rpc::kProcUnavail;
            }
            // The instrument may not wait for the answer; a full socket just drops it.
            const std::vector<uint8_t> reply = rpc::EncodeAcceptedReply(call.xid, status, results);
            (void)RetryOnEintr(
                [&] { return ::send(c.fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
        }
    }

    // False when the handle names no link of this peer.
    bool Deliver(const std::vector<uint8_t>& handle, const std::string& peer) {
        // Under the registry lock, so that Unregister returning means no further call.
        // RaiseEvent only queues, and never calls back into this server.
        std::lock_guard<std::mutex> lock(mutex_);
        auto h = handles_.find(handle);
        if (h == handles_.end()) return false;
        auto it = entries_.find(h->second);
        if (it == entries_.end() || !SamePeer(it->second.peer, peer)) return false;
        if (auto sink = it->second.sink.lock()) sink->RaiseEvent(VI_EVENT_SERVICE_REQ);
        return true;
    }

    std::mutex lifecycle_;  // orders starting and stopping the thread
    std::mutex mutex_;      // the registry and the listeners
    std::map<uint64_t, Entry> entries_;
    std::map<std::vector<uint8_t>, uint64_t> handles_;
    std::map<std::string, Listener> listeners_;
    uint64_t nextId_ = 1;
    bool stop_ = false;
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace

ViStatus InterruptServer::Register(const std::string& localAddress, const std::string& peerAddress,
                                   const std::weak_ptr<EventSink>& sink, Registration* out) {
    return Server::Instance().Register(localAddress, peerAddress, sink, out);
}

void InterruptServer::Unregister(uint64_t id) { Server::Instance().Unregister(id); }

}  // namespace zxvisa
