#include "lan/vxi11_interrupts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "transport/io_wait.hpp"
#include "protocols/onc_rpc.hpp"
#include "transport/unique_fd.hpp"
#include "vi_visa.h"
#include "protocols/vxi11_protocol.hpp"

namespace zxvisa {
namespace {

// A handful of instruments call back at once; more connections than this are refused.
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxCallRecord = 4096;

struct Listener {
    UniqueFd fd;
    uint16_t port = 0;
    int refs = 0;
};

struct Connection {
    UniqueFd fd;
    rpc::RecordAssembler rx{kMaxCallRecord};
};

struct Entry {
    std::weak_ptr<EventSink> sink;
    std::string address;
};

class Server {
public:
    static Server& Instance() {
        // Never destroyed: registrations may end during static destruction.
        static Server* server = new Server;
        return *server;
    }

    ViStatus Register(const std::string& address, const std::weak_ptr<EventSink>& sink,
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
            entries_[id] = Entry{sink, address};
            out->id = id;
            out->port = port;
            out->handle.clear();
            for (int shift = 56; shift >= 0; shift -= 8) out->handle.push_back(static_cast<uint8_t>(id >> shift));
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
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stop_) break;
                // Only this thread closes listeners, so no descriptor it polls is reused.
                for (auto it = listeners_.begin(); it != listeners_.end();)
                    it = it->second.refs <= 0 ? listeners_.erase(it) : std::next(it);
                listening.clear();
                for (const auto& l : listeners_) listening.push_back(l.second.fd.Get());
            }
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
                UniqueFd c(RetryOnEintr(
                    [&] { return ::accept4(listening[i], nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
                if (c.Valid() && connections.size() < kMaxConnections) {
                    Connection conn;
                    conn.fd = std::move(c);
                    connections.push_back(std::move(conn));
                }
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
                if (vxi11::DecodeIntrSrq(record.data() + call.argumentsOffset, record.size() - call.argumentsOffset,
                                         &handle)) {
                    Deliver(handle);
                } else {
                    status = rpc::kGarbageArgs;
                }
            } else if (call.procedure != 0) {  // procedure 0 is the RPC "ping"
                status = rpc::kProcUnavail;
            }
            // The instrument may not wait for the answer; a full socket just drops it.
            const std::vector<uint8_t> reply = rpc::EncodeAcceptedReply(call.xid, status, results);
            (void)RetryOnEintr(
                [&] { return ::send(c.fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT); });
        }
    }

    void Deliver(const std::vector<uint8_t>& handle) {
        if (handle.size() != 8) return;  // not one of ours
        uint64_t id = 0;
        for (uint8_t b : handle) id = (id << 8) | b;
        // Under the registry lock, so that Unregister returning means no further call.
        // RaiseEvent only queues, and never calls back into this server.
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        if (auto sink = it->second.sink.lock()) sink->RaiseEvent(VI_EVENT_SERVICE_REQ);
    }

    std::mutex lifecycle_;  // orders starting and stopping the thread
    std::mutex mutex_;      // the registry and the listeners
    std::map<uint64_t, Entry> entries_;
    std::map<std::string, Listener> listeners_;
    uint64_t nextId_ = 1;
    bool stop_ = false;
    UniqueFd wake_;
    std::thread thread_;
};

}  // namespace

ViStatus InterruptServer::Register(const std::string& localAddress, const std::weak_ptr<EventSink>& sink,
                                   Registration* out) {
    return Server::Instance().Register(localAddress, sink, out);
}

void InterruptServer::Unregister(uint64_t id) { Server::Instance().Unregister(id); }

}  // namespace zxvisa
