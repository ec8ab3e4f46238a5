#include "lan/hislip_transport.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "vi_visa.h"

namespace zxvisa {

using namespace hislip;

namespace {

struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        if (head) ::freeaddrinfo(head);
    }
};

bool IsConnectionLoss(int err) { return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ETIMEDOUT; }

// One connection to host:port before the deadline; the numeric peer address on success.
ViStatus ConnectTcp(const std::string& host, ViUInt16 port, const Deadline& deadline, const IoWaiter& waiter,
                    UniqueFd* out, std::string* address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    AddrInfoList list;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list.head) != 0 || !list.head)
        return VI_ERROR_RSRC_NFOUND;
    for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        UniqueFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        if (!fd.Valid()) return VI_ERROR_SYSTEM_ERROR;
        if (::connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS && errno != EINTR) continue;
            short revents = 0;
            const WaitResult w = waiter.Wait(fd.Get(), POLLOUT, deadline, &revents);
            if (w != WaitResult::kReady) return WaitStatus(w);
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
        }
        const int one = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        char text[NI_MAXHOST] = {};
        if (::getpeername(fd.Get(), reinterpret_cast<sockaddr*>(&ss), &len) == 0)
            ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        *address = text;
        *out = std::move(fd);
        return VI_SUCCESS;
    }
    return VI_ERROR_RSRC_NFOUND;
}

// Header and payload in one go, however the socket splits them.
ViStatus SendMessageOn(int fd, const IoWaiter& waiter, uint8_t type, uint8_t control, uint32_t parameter,
                       const uint8_t* payload, size_t length, const Deadline& deadline) {
    uint8_t header[kHeaderSize];
    EncodeHeader(Header{type, control, parameter, length}, header);
    size_t sent = 0;
    const size_t total = kHeaderSize + length;
    while (sent < total) {
        iovec iov[2];
        int count = 0;
        if (sent < kHeaderSize) iov[count++] = {header + sent, kHeaderSize - sent};
        const size_t payloadSent = sent > kHeaderSize ? sent - kHeaderSize : 0;
        if (length > payloadSent) iov[count++] = {const_cast<uint8_t*>(payload) + payloadSent, length - payloadSent};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = RetryOnEintr([&] { return ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && IsConnectionLoss(errno)) return VI_ERROR_CONN_LOST;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter.Wait(fd, POLLOUT, deadline, &revents));
        if (waited < 0) return waited;
    }
    return VI_SUCCESS;
}

// Requests of one session whose replies are still awaited (most of them abandoned ones).
constexpr size_t kMaxPendingRequests = 32;
// How much longer than its time-out a lock request waits for the server's answer.
constexpr ViUInt32 kLockAnswerMs = 1000;

// Waits on a condition variable until the deadline; false once it has passed.
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (deadline.Infinite()) {
        cv.wait(lock);
        return true;
    }
    const int ms = deadline.PollTimeoutMs();
    if (ms <= 0) return false;
    cv.wait_for(lock, std::chrono::milliseconds(ms));
    return !deadline.Expired();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The asynchronous channel and the event thread that reads it.

class HislipAsyncChannel {
public:
    HislipAsyncChannel(UniqueFd fd, const IoWaiter& waiter) : fd_(std::move(fd)), waiter_(waiter) {}

    // The descriptor to poll, -1 once the channel has failed: an orderly close stays readable
    // for ever and would keep the event thread spinning.
    int PollFd() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_ < 0 ? -1 : fd_.Get();
    }

    // Reads what is readable now, without blocking. Replies go to the requests they answer;
    // the status bytes of service requests are appended to *requests for the caller to
    // deliver. Sends the release of a lock granted after its request gave up.
    void Pump(std::vector<ViUInt16>* requests);
    // Sends one request and waits for its reply (of replyType); the reply is waited for until
    // answerDeadline (the request's own deadline when not given).
    ViStatus Request(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload, uint8_t replyType,
                     const Deadline& deadline, Message* reply, const Deadline* answerDeadline = nullptr);
    void SetCallback(std::function<void(ViUInt16)> callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = std::move(callback);
    }
    std::function<void(ViUInt16)> Callback() {
        std::lock_guard<std::mutex> lock(mutex_);
        return callback_;
    }
    // Wakes the waits of Request; later ones fail at once.
    void Cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    bool Failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failure_ < 0;
    }
    // After this the event thread's Pump finds nothing to read, even if it polled the number.
    void CloseFd() {
        std::lock_guard<std::mutex> sending(sendMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        fd_.Reset();
    }

private:
    // One request on the wire whose reply has not come yet. Replies come in the order of the
    // requests, so a reply answers the oldest request that waits for its type; requests in
    // front of that one were passed over by the server and are dropped.
    struct Pending {
        uint8_t replyType = 0;
        bool abandoned = false;         // nobody waits any more (time-out, abort, or a barrier)
        bool errored = false;           // an Error answered it; its own reply may still come
        bool done = false;              // the waiter has its answer in reply / status
        bool releaseIfGranted = false;  // a lock request: a grant nobody waits for is released
        ViStatus status = VI_SUCCESS;
        Message reply;
    };

    void FailLocked(ViStatus status) {
        if (failure_ >= 0) failure_ = status;
        changed_.notify_all();
    }
    // Hands one reply to the request it answers; false when it answers nothing of ours.
    void Dispatch(Message m);
    // Ends a request its caller no longer waits for: its reply, when it comes, is dropped,
    // and the next request is preceded by a barrier.
    void AbandonLocked(const std::shared_ptr<Pending>& p) {
        p->abandoned = true;
        unsynchronised_ = true;
    }
    ViStatus AwaitReply(const std::shared_ptr<Pending>& pending, const Deadline& deadline, Message* reply);
    // Sends the releases that Dispatch found due (outside mutex_).
    void SendDueReleases();

    UniqueFd fd_;
    const IoWaiter& waiter_;
    std::mutex requestMutex_;  // one request of this session at a time
    std::mutex sendMutex_;     // taken before mutex_: a request is queued and sent in one go
    std::mutex mutex_;         // everything below
    std::condition_variable changed_;
    MessageAssembler assembler_{Channel::kAsync, 0};
    std::deque<std::shared_ptr<Pending>> pending_;
    // A request ended without its own reply: which request a later reply of the same type
    // answers is not known, so the next request is sent after an AsyncLockInfo whose answer
    // (of a type no other request waits for) marks where the old replies end.
    bool unsynchronised_ = false;
    unsigned releasesDue_ = 0;
    ViStatus failure_ = VI_SUCCESS;
    bool cancelled_ = false;
    std::function<void(ViUInt16)> callback_;
};

namespace {

// One thread per process, started with the first HiSLIP session: it polls every session's
// asynchronous channel and calls the service-request callbacks. A callback may call any
// VISA function; a request it makes on its own session reads the channel itself (see
// HislipAsyncChannel::AwaitReply), since this thread is then busy in the callback.
class HislipEventThread {
public:
    static HislipEventThread& Instance() {
        // Never destroyed: sessions may be closed from static destructors of the caller.
        static HislipEventThread* instance = new HislipEventThread();
        return *instance;
    }

    bool OnThread() const { return started_ && std::this_thread::get_id() == threadId_; }

    bool Add(const std::shared_ptr<HislipAsyncChannel>& channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!wake_.Valid()) return false;
        if (!started_) {
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (...) {
                return false;
            }
            threadId_ = thread_.get_id();
            thread_.detach();
            started_ = true;
        }
        channels_.push_back(channel);
        Wake();
        return true;
    }

    // After Remove returns, no callback of the channel is running or will run, and the
    // thread polls its descriptor no more (so it may be closed), unless Remove is called from
    // that very callback.
    void Remove(const std::shared_ptr<HislipAsyncChannel>& channel) {
        std::unique_lock<std::mutex> lock(mutex_);
        channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
        Wake();
        if (OnThread()) return;
        const uint64_t removedAt = generation_;
        idle_.wait(lock, [&] { return dispatching_ != channel.get() && generation_ > removedAt; });
    }

    // Waits until no callback of the channel is running (at once on this thread).
    void Quiesce(const HislipAsyncChannel* channel) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (OnThread()) return;
        idle_.wait(lock, [&] { return dispatching_ != channel; });
    }

    // Requests seen while a callback was busy on this thread, for delivery after it.
    void Defer(HislipAsyncChannel* channel, ViUInt16 stb) {
        std::lock_guard<std::mutex> lock(mutex_);
        deferred_.push_back({channel, stb});
    }

private:
    HislipEventThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void Wake() {
        const uint64_t one = 1;
        (void)RetryOnEintr([&] { return ::write(wake_.Get(), &one, sizeof one); });
    }

    void Run() {
        std::vector<std::shared_ptr<HislipAsyncChannel>> watched;
        std::vector<pollfd> fds;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                watched = channels_;
                ++generation_;
                idle_.notify_all();
            }
            fds.assign(1, pollfd{wake_.Get(), POLLIN, 0});
            for (const auto& c : watched) fds.push_back(pollfd{c->PollFd(), POLLIN, 0});
            if (RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), -1); }) < 0) continue;
            if (fds[0].revents) {
                uint64_t sink = 0;
                (void)RetryOnEintr([&] { return ::read(wake_.Get(), &sink, sizeof sink); });
            }
            for (size_t i = 0; i < watched.size(); ++i) {
                if (fds[i + 1].revents == 0) continue;
                std::vector<ViUInt16> requests;
                watched[i]->Pump(&requests);
                for (const ViUInt16 stb : requests) Deliver(watched[i], stb);
            }
            DeliverDeferred(watched);
            watched.clear();  // a closed session's channel is released here, not kept to the next wake
        }
    }

    void Deliver(const std::shared_ptr<HislipAsyncChannel>& channel, ViUInt16 stb) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) return;
            dispatching_ = channel.get();
        }
        if (auto callback = channel->Callback()) callback(stb);
        std::lock_guard<std::mutex> lock(mutex_);
        dispatching_ = nullptr;
        idle_.notify_all();
    }

    void DeliverDeferred(const std::vector<std::shared_ptr<HislipAsyncChannel>>& watched) {
        for (int round = 0; round < 64; ++round) {  // bounded: callbacks may defer more
            std::vector<std::pair<HislipAsyncChannel*, ViUInt16>> pending;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending.swap(deferred_);
            }
            if (pending.empty()) return;
            for (const auto& p : pending) {
                for (const auto& c : watched)
                    if (c.get() == p.first) Deliver(c, p.second);
            }
        }
    }

    UniqueFd wake_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<HislipAsyncChannel>> channels_;
    std::vector<std::pair<HislipAsyncChannel*, ViUInt16>> deferred_;
    HislipAsyncChannel* dispatching_ = nullptr;
    uint64_t generation_ = 0;  // counts the poll sets built: a removed channel is out of the next
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> started_{false};
};

}  // namespace

void HislipAsyncChannel::Pump(std::vector<ViUInt16>* requests) {
    struct ReleasesAfter {  // sent once mutex_ is free, however Pump returns
        HislipAsyncChannel* channel;
        ~ReleasesAfter() { channel->SendDueReleases(); }
    } releases{this};
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_ < 0 || !fd_.Valid()) return;
    uint8_t chunk[2048];
    // Bounded: what one poll reported readable, at most a few chunks before others get a turn.
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.Get(), chunk, sizeof chunk, MSG_DONTWAIT); });
        if (n == 0 || (n < 0 && IsConnectionLoss(errno))) {
            FailLocked(VI_ERROR_CONN_LOST);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) FailLocked(VI_ERROR_IO);
            return;
        }
        if (assembler_.Append(chunk, static_cast<size_t>(n)) != Check::kOk) {
            // The framing is lost: the server learns why, and every wait ends.
            uint8_t header[kHeaderSize];
            EncodeHeader(Header{kFatalError, kFatalBadHeader, 0, 0}, header);
            (void)::send(fd_.Get(), header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
            FailLocked(VI_ERROR_IO);
        }
        Message m;
        while (assembler_.Next(&m)) {
            const Check check = CheckServerHeader(m.header, Channel::kAsync, 0);
            if (check == Check::kOk && m.header.type == kAsyncServiceRequest) {
                requests->push_back(m.header.control);
            } else if (check == Check::kOk && m.header.type == kAsyncInterrupted) {
                // The synchronous channel drops the interrupted reply by its message id.
            } else if (check == Check::kOk && m.header.type == kFatalError) {
                FailLocked(VI_ERROR_IO);
            } else if (check == Check::kOk) {
                Dispatch(std::move(m));
            } else if (check == Check::kWrongChannel) {
                // A stream that breaks the protocol ends the session, as on the synchronous channel.
                uint8_t header[kHeaderSize];
                EncodeHeader(Header{kFatalError, kFatalUnidentified, 0, 0}, header);
                (void)::send(fd_.Get(), header, sizeof header, MSG_NOSIGNAL | MSG_DONTWAIT);
                FailLocked(VI_ERROR_IO);
            }
            // Unknown and vendor-specific messages are ignored: none is a reply we wait for.
        }
        if (failure_ < 0) return;
        if (static_cast<size_t>(n) < sizeof chunk) return;
    }
}

void HislipAsyncChannel::Dispatch(Message m) {
    if (m.header.type == kError) {
        // An Error answers the oldest request not yet answered by one; unasked, it is dropped.
        for (const auto& p : pending_) {
            if (p->errored) continue;
            p->errored = true;
            if (!p->abandoned && !p->done) {
                p->done = true;
                p->status = VI_ERROR_IO;
                p->reply = std::move(m);
                changed_.notify_all();
            }
            return;
        }
        return;
    }
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [&](const std::shared_ptr<Pending>& p) { return p->replyType == m.header.type; });
    if (it == pending_.end()) return;  // asked by nobody: costs no call anything
    // Requests in front of this one were passed over: the server will not answer them.
    for (auto skipped = pending_.begin(); skipped != it; ++skipped) {
        Pending& p = **skipped;
        if (!p.abandoned && !p.done) {
            p.done = true;
            p.status = VI_ERROR_IO;
        }
    }
    const std::shared_ptr<Pending> p = *it;
    pending_.erase(pending_.begin(), it + 1);
    if (!p->abandoned && !p->done) {
        p->done = true;
        p->status = VI_SUCCESS;
        p->reply = std::move(m);
    } else if (p->releaseIfGranted && m.header.control == kLockSuccess) {
        ++releasesDue_;  // a grant that came after its request gave up: the server must not keep it
    }
    changed_.notify_all();
}

void HislipAsyncChannel::SendDueReleases() {
    std::lock_guard<std::mutex> sending(sendMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (; releasesDue_ > 0; --releasesDue_) {
        if (!fd_.Valid() || failure_ < 0) {
            releasesDue_ = 0;
            return;
        }
        auto p = std::make_shared<Pending>();
        p->replyType = kAsyncLockResponse;
        p->abandoned = true;
        pending_.push_back(p);
        // 16 bytes on an idle channel; the short deadline keeps the event thread from waiting.
        if (SendMessageOn(fd_.Get(), waiter_, kAsyncLock, 0, 0, nullptr, 0, Deadline::AfterMs(100)) < 0)
            FailLocked(VI_ERROR_IO);
    }
}

ViStatus HislipAsyncChannel::AwaitReply(const std::shared_ptr<Pending>& pending, const Deadline& deadline,
                                        Message* reply) {
    HislipEventThread& events = HislipEventThread::Instance();
    const bool pumpHere = events.OnThread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (pending->done) {
            *reply = std::move(pending->reply);
            // An Error or a passed-over request: its own reply may still come.
            if (pending->status < 0) unsynchronised_ = true;
            return pending->status;
        }
        if (cancelled_) {
            AbandonLocked(pending);
            return VI_ERROR_ABORT;
        }
        if (failure_ < 0) return failure_;
        if (!pumpHere) {
            if (!WaitUntil(changed_, lock, deadline)) {
                if (pending->done) continue;
                AbandonLocked(pending);
                return VI_ERROR_TMO;
            }
            continue;
        }
        // Called from a callback on the event thread, which is not polling now: read here.
        lock.unlock();
        short revents = 0;
        const WaitResult w = waiter_.Wait(fd_.Get(), POLLIN, deadline, &revents);
        std::vector<ViUInt16> requests;
        if (w == WaitResult::kReady) Pump(&requests);
        for (const ViUInt16 stb : requests) events.Defer(this, stb);
        lock.lock();
        if (pending->done) continue;
        if (w != WaitResult::kReady) {
            AbandonLocked(pending);
            return WaitStatus(w);
        }
    }
}

ViStatus HislipAsyncChannel::Request(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload,
                                     uint8_t replyType, const Deadline& deadline, Message* reply,
                                     const Deadline* answerDeadline) {
    std::lock_guard<std::mutex> serial(requestMutex_);
    auto pending = std::make_shared<Pending>();
    pending->replyType = replyType;
    pending->releaseIfGranted = type == kAsyncLock && control == 1;
    ViStatus st = VI_SUCCESS;
    {
        std::lock_guard<std::mutex> sending(sendMutex_);
        bool barrier = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cancelled_) return VI_ERROR_ABORT;
            if (failure_ < 0) return failure_;
            if (unsynchronised_) {
                auto b = std::make_shared<Pending>();
                b->replyType = kAsyncLockInfoResponse;
                b->abandoned = true;
                pending_.push_back(b);
                unsynchronised_ = false;
                barrier = true;
            }
            pending_.push_back(pending);
            // Bounded against a server that answers nothing: the oldest requests go first.
            while (pending_.size() > kMaxPendingRequests) pending_.pop_front();
        }
        if (barrier) st = SendMessageOn(fd_.Get(), waiter_, kAsyncLockInfo, 0, 0, nullptr, 0, deadline);
        if (st >= 0)
            st = SendMessageOn(fd_.Get(), waiter_, type, control, parameter,
                               reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), deadline);
    }
    if (st < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        AbandonLocked(pending);
        return st;
    }
    return AwaitReply(pending, answerDeadline ? *answerDeadline : deadline, reply);
}

// ---------------------------------------------------------------------------------------
// Opening.

namespace {

// The open sequence reads replies itself: the event thread takes the channel only after it.
ViStatus ReadOpenReply(int fd, const IoWaiter& waiter, Channel channel, const Deadline& deadline, Message* out) {
    MessageAssembler assembler(channel, kMaxControlPayload);
    uint8_t chunk[256];
    for (;;) {
        if (assembler.Next(out)) {
            const Check check = CheckServerHeader(out->header, channel, kMaxControlPayload);
            if (check == Check::kOk) return VI_SUCCESS;
            if (check == Check::kUnknownType || check == Check::kVendorType) continue;
            return VI_ERROR_IO;
        }
        short revents = 0;
        const WaitResult w = waiter.Wait(fd, POLLIN, deadline, &revents);
        if (w != WaitResult::kReady) return WaitStatus(w);
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT); });
        if (n == 0 || (n < 0 && IsConnectionLoss(errno))) return VI_ERROR_RSRC_NFOUND;  // refused after connecting
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return VI_ERROR_IO;
        }
        if (assembler.Append(chunk, static_cast<size_t>(n)) != Check::kOk) return VI_ERROR_IO;
    }
}

// What a refusal at open means to the caller.
ViStatus OpenRefusal(const Message& m) {
    if (m.header.type == kFatalError && m.header.control == kFatalTooManyClients) return VI_ERROR_RSRC_BUSY;
    return VI_ERROR_RSRC_NFOUND;
}

}  // namespace

HislipTransport::HislipTransport() = default;

HislipTransport::~HislipTransport() { Close(); }

ViStatus HislipTransport::Open(const Target& target, const Deadline& deadline, std::unique_ptr<HislipTransport>* out) {
    std::unique_ptr<HislipTransport> t(new HislipTransport());
    if (!t->waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    t->host_ = target.host;
    t->port_ = target.port;
    t->subAddress_ = target.subAddress;
    t->maxMessageKb_ = target.maxMessageKb;
    ViStatus st = ConnectTcp(target.host, target.port, deadline, t->waiter_, &t->sync_, &t->address_);
    if (st < 0) return st;

    st = t->SendSync(kInitialize, 0, InitializeParameter(kProtocolVersion, kVendorId),
                     reinterpret_cast<const uint8_t*>(target.subAddress.data()), target.subAddress.size(), deadline);
    if (st < 0) return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
    Message reply;
    st = ReadOpenReply(t->sync_.Get(), t->waiter_, Channel::kSync, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.type == kFatalError || reply.header.type == kError) return OpenRefusal(reply);
    if (reply.header.type != kInitializeResponse) return VI_ERROR_IO;
    const InitializeReply init = DecodeInitializeResponse(reply.header);
    if ((init.serverVersion >> 8) == 0) return VI_ERROR_IO;  // no version before 1.0 exists
    t->version_ = std::min(init.serverVersion, kProtocolVersion);
    t->sessionId_ = init.sessionId;

    UniqueFd asyncFd;
    std::string ignored;
    st = ConnectTcp(target.host, target.port, deadline, t->waiter_, &asyncFd, &ignored);
    if (st < 0) return st;
    st = SendMessageOn(asyncFd.Get(), t->waiter_, kAsyncInitialize, 0, init.sessionId, nullptr, 0, deadline);
    if (st < 0) return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
    st = ReadOpenReply(asyncFd.Get(), t->waiter_, Channel::kAsync, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.type == kFatalError || reply.header.type == kError) return OpenRefusal(reply);
    if (reply.header.type != kAsyncInitializeResponse) return VI_ERROR_IO;
    t->serverVendor_ = static_cast<uint16_t>(reply.header.parameter & 0xFFFF);

    // The size exchange is the last step read here; the event thread owns the channel after it.
    const std::vector<uint8_t> size = EncodeMaximumMessageSize(uint64_t{target.maxMessageKb} * 1024);
    st = SendMessageOn(asyncFd.Get(), t->waiter_, kAsyncMaximumMessageSize, 0, 0, size.data(), size.size(), deadline);
    if (st < 0) return st;
    st = ReadOpenReply(asyncFd.Get(), t->waiter_, Channel::kAsync, deadline, &reply);
    if (st < 0) return st;
    uint64_t serverMaximum = 0;
    if (reply.header.type != kAsyncMaximumMessageSizeResponse ||
        !DecodeMaximumMessageSize(reply.payload.data(), reply.payload.size(), &serverMaximum) || serverMaximum == 0)
        return VI_ERROR_IO;
    t->serverMaximum_ = serverMaximum;

    t->async_ = std::make_shared<HislipAsyncChannel>(std::move(asyncFd), t->waiter_);
    if (!HislipEventThread::Instance().Add(t->async_)) return VI_ERROR_SYSTEM_ERROR;
    // A server that starts in overlapped mode is asked for synchronized mode, the one whose
    // Interrupted handling we rely on, through the device-clear exchange.
    if (init.overlapped) {
        st = t->DeviceClear(deadline);
        if (st < 0) return st;
    }
    *out = std::move(t);
    return VI_SUCCESS;
}

bool HislipTransport::Ended() const { return broken_ || (async_ && async_->Failed()); }

ViStatus HislipTransport::ExchangeMaximumSize(const Deadline& deadline) {
    Message reply;
    const std::vector<uint8_t> size = EncodeMaximumMessageSize(uint64_t{maxMessageKb_} * 1024);
    const ViStatus st = async_->Request(kAsyncMaximumMessageSize, 0, 0, std::string(size.begin(), size.end()),
                                        kAsyncMaximumMessageSizeResponse, deadline, &reply);
    if (st < 0) return st;
    uint64_t serverMaximum = 0;
    if (!DecodeMaximumMessageSize(reply.payload.data(), reply.payload.size(), &serverMaximum) || serverMaximum == 0)
        return VI_ERROR_IO;
    serverMaximum_ = serverMaximum;
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The synchronous channel.

ViStatus HislipTransport::SendSync(uint8_t type, uint8_t control, uint32_t parameter, const uint8_t* payload,
                                   size_t length, const Deadline& deadline) {
    if (!sync_.Valid()) return VI_ERROR_CONN_LOST;
    return SendMessageOn(sync_.Get(), waiter_, type, control, parameter, payload, length, deadline);
}

ViStatus HislipTransport::Fail(uint8_t fatalCode) {
    if (sync_.Valid()) {
        (void)SendSync(kFatalError, fatalCode, 0, nullptr, 0, Deadline::AfterMs(0));
        sync_.Reset();
    }
    if (async_) async_->Cancel();
    broken_ = true;
    inMessage_ = false;
    return VI_ERROR_IO;
}

ViStatus HislipTransport::RecvSync(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
    *got = 0;
    for (;;) {
        if (rxBegin_ < rxEnd_) {
            *got = std::min(capacity, rxEnd_ - rxBegin_);
            std::memcpy(buf, rx_ + rxBegin_, *got);
            rxBegin_ += *got;
            return VI_SUCCESS;
        }
        // A header and a short reply come in one receive; a long payload goes straight to the caller.
        const bool direct = capacity >= sizeof rx_;
        uint8_t* into = direct ? buf : rx_;
        const ssize_t r =
            RetryOnEintr([&] { return ::recv(sync_.Get(), into, direct ? capacity : sizeof rx_, MSG_DONTWAIT); });
        if (r > 0) {
            if (direct) {
                *got = static_cast<size_t>(r);
                return VI_SUCCESS;
            }
            rxBegin_ = 0;
            rxEnd_ = static_cast<size_t>(r);
            continue;
        }
        if (r == 0 || IsConnectionLoss(errno)) return VI_ERROR_CONN_LOST;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(sync_.Get(), POLLIN, deadline, &revents));
        if (waited < 0) return waited;
    }
}

ViStatus HislipTransport::ReadSyncExactly(uint8_t* buf, size_t n, const Deadline& deadline) {
    size_t done = 0;
    while (done < n) {
        size_t got = 0;
        const ViStatus st = RecvSync(buf + done, n - done, deadline, &got);
        if (st < 0) return st;
        done += got;
    }
    return VI_SUCCESS;
}

ViStatus HislipTransport::DropSyncPayload(uint64_t length, const Deadline& deadline) {
    uint8_t sink[1024];
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof sink));
        const ViStatus st = ReadSyncExactly(sink, n, deadline);
        if (st < 0) return st;
        length -= n;
    }
    return VI_SUCCESS;
}

// A header of a message we must read; messages we skip (stale replies, Interrupted) are
// consumed here. A header that breaks the stream ends the session.
ViStatus HislipTransport::ReadSyncHeader(const Deadline& deadline, Header* header) {
    // Bounded by the deadline; a server that only ever sends stale replies is ended by it.
    for (;;) {
        uint8_t raw[kHeaderSize];
        ViStatus st = ReadSyncExactly(raw, sizeof raw, deadline);
        if (st < 0) return st;
        if (DecodeHeader(raw, sizeof raw, header) != Check::kOk) return Fail(kFatalBadHeader);
        const uint64_t accepted = uint64_t{maxMessageKb_} * 1024;
        switch (CheckServerHeader(*header, Channel::kSync, accepted)) {
            case Check::kOk:
                break;
            case Check::kUnknownType:
            case Check::kVendorType:
                // The framing holds: the server learns we did not understand, the call fails.
                st = DropSyncPayload(header->length, deadline);
                if (st < 0) return st;
                (void)SendSync(kError, header->type >= kFirstVendorType ? kErrUnrecognizedVendor : kErrUnrecognizedType,
                               0, nullptr, 0, deadline);
                return VI_ERROR_IO;
            case Check::kTooLong:
                if (header->type == kData || header->type == kDataEnd) {
                    (void)SendSync(kError, kErrMessageTooLarge, 0, nullptr, 0, Deadline::AfterMs(0));
                }
                return Fail(kFatalBadHeader);
            default:
                return Fail(kFatalUnidentified);
        }
        switch (header->type) {
            case kData:
            case kDataEnd:
                // A reply to an earlier message (interrupted, or after a time-out) is dropped.
                if (!AcceptsReply(header->parameter)) {
                    st = DropSyncPayload(header->length, deadline);
                    if (st < 0) return st;
                    continue;
                }
                return VI_SUCCESS;
            case kInterrupted:
                continue;
            case kFatalError:
                (void)DropSyncPayload(header->length, Deadline::AfterMs(0));
                sync_.Reset();
                if (async_) async_->Cancel();
                broken_ = true;
                return VI_ERROR_IO;
            case kError:
                st = DropSyncPayload(header->length, deadline);
                return st < 0 ? st : VI_ERROR_IO;
            default:
                // InitializeResponse or DeviceClearAcknowledge out of turn: not part of a reply.
                st = DropSyncPayload(header->length, deadline);
                if (st < 0) return st;
                continue;
        }
    }
}

ViStatus HislipTransport::ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules,
                                    const Deadline& deadline, size_t* got, bool* end) {
    (void)rules;  // the termination character is the session's to find: HiSLIP has no way to ask
    *got = 0;
    *end = false;
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    for (;;) {
        if (!inMessage_) {
            Header header;
            const ViStatus st = ReadSyncHeader(deadline, &header);
            if (st < 0) return st;
            inMessage_ = true;
            messageIsEnd_ = header.type == kDataEnd;
            messageId_ = header.parameter;
            messageLeft_ = header.length;
        }
        if (!AcceptsReply(messageId_)) {
            // A new message went out while this reply was half read: the rest of it is stale.
            const ViStatus st = DropSyncPayload(messageLeft_, deadline);
            if (st < 0) return st;
            inMessage_ = false;
            continue;
        }
        if (messageLeft_ > 0 && capacity > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(messageLeft_, capacity));
            const ViStatus st = RecvSync(buf, want, deadline, got);
            if (st < 0) return st;
            messageLeft_ -= *got;
        }
        if (messageLeft_ == 0) {
            inMessage_ = false;
            if (messageIsEnd_) {
                *end = true;
                rmtDelivered_ = true;
                return VI_SUCCESS;
            }
        }
        if (*got > 0) return VI_SUCCESS;
    }
}

ViStatus HislipTransport::ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
    bool end = false;
    for (;;) {
        const ViStatus st = ReadChunk(buf, capacity, ReadTermination{}, deadline, got, &end);
        if (st < 0 || *got > 0) return st;
    }
}

uint8_t HislipTransport::RmtControl() {
    const uint8_t control = rmtDelivered_ ? 1 : 0;
    rmtDelivered_ = false;
    return control;
}

uint32_t HislipTransport::TakeMessageId() {
    const uint32_t id = nextId_;
    lastSentId_ = id;
    nextId_ = NextMessageId(nextId_);
    return id;
}

ViStatus HislipTransport::WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end,
                                       const Deadline& deadline, size_t* written) {
    *written = 0;
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    transferred_ = true;
    // Split at what the server accepts; a message of no bytes is still one DataEnd.
    const uint64_t chunk = std::max<uint64_t>(serverMaximum_, 1);
    do {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - *written, chunk));
        const bool last = *written + n == length;
        const uint8_t type = (last && end.sendEnd) ? kDataEnd : kData;
        const uint32_t id = TakeMessageId();
        // The server answers with the id of the last message it received, Data or DataEnd
        // (a message without END is answered too when it holds a query).
        replyId_ = id;
        anySent_ = true;
        replyDropped_ = false;
        const ViStatus st = SendSync(type, RmtControl(), id, data + *written, n, deadline);
        if (st < 0) return st;
        *written += n;
    } while (*written < length);
    return VI_SUCCESS;
}

ViStatus HislipTransport::WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) {
    return WriteMessage(data, length, WriteEnd{}, deadline, written);
}

ViStatus HislipTransport::DiscardPendingInput() {
    // The rest of the current reply is dropped as it arrives, until the next message goes out.
    replyDropped_ = true;
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The 488.2 operations.

ViStatus HislipTransport::ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    const ViStatus st = async_->Request(kAsyncStatusQuery, rmtDelivered_ ? 1 : 0, lastSentId_, std::string(),
                                        kAsyncStatusResponse, deadline, &reply);
    if (st < 0) return st;
    *status = reply.header.control;
    return VI_SUCCESS;
}

ViStatus HislipTransport::AssertTrigger(const Deadline& deadline) {
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    transferred_ = true;
    return SendSync(kTrigger, RmtControl(), TakeMessageId(), nullptr, 0, deadline);
}

ViStatus HislipTransport::DeviceClear(const Deadline& deadline) {
    if (Ended() || !async_ || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    Message reply;
    ViStatus st =
        async_->Request(kAsyncDeviceClear, 0, 0, std::string(), kAsyncDeviceClearAcknowledge, deadline, &reply);
    if (st < 0) return st;
    // Everything the server sent before it acknowledges the clear is dropped; we ask for
    // synchronized mode (feature bits 0).
    st = SendSync(kDeviceClearComplete, 0, 0, nullptr, 0, deadline);
    if (st < 0) return st;
    if (inMessage_) {
        st = DropSyncPayload(messageLeft_, deadline);
        if (st < 0) return st;
        inMessage_ = false;
    }
    for (;;) {
        uint8_t raw[kHeaderSize];
        st = ReadSyncExactly(raw, sizeof raw, deadline);
        if (st < 0) return st;
        Header header;
        if (DecodeHeader(raw, sizeof raw, &header) != Check::kOk) return Fail(kFatalBadHeader);
        const Check check = CheckServerHeader(header, Channel::kSync, uint64_t{maxMessageKb_} * 1024);
        if (check == Check::kTooLong || check == Check::kWrongChannel) return Fail(kFatalUnidentified);
        st = DropSyncPayload(header.length, deadline);
        if (st < 0) return st;
        if (header.type == kDeviceClearAcknowledge) break;
        if (header.type == kFatalError) return Fail(kFatalUnidentified);
    }
    nextId_ = kFirstMessageId;
    lastSentId_ = kFirstMessageId - 2;
    anySent_ = false;
    rmtDelivered_ = false;
    return VI_SUCCESS;
}

ViStatus HislipTransport::LockShared(const std::string& sharedName, ViUInt32 lockTimeoutMs, const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    // The server answers once it has granted the lock or its time-out has passed, so the
    // answer is waited for a round trip longer than the call's own time-out (even a call
    // without any wait learns what the server did); a grant after that is released at once.
    const Deadline answer = deadline.PlusMs(kLockAnswerMs);
    const ViStatus st =
        async_->Request(kAsyncLock, 1, lockTimeoutMs, sharedName, kAsyncLockResponse, deadline, &reply, &answer);
    if (st < 0) return st;
    switch (reply.header.control) {
        case kLockSuccess:
            return VI_SUCCESS;
        case kLockFailure:
            return VI_ERROR_TMO;  // not granted within the lock time-out
        default:
            return VI_ERROR_RSRC_LOCKED;
    }
}

ViStatus HislipTransport::UnlockDevice(const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    const ViStatus st =
        async_->Request(kAsyncLock, 0, lastSentId_, std::string(), kAsyncLockResponse, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.control == kLockSuccess || reply.header.control == kLockSharedReleased) return VI_SUCCESS;
    return VI_ERROR_IO;  // the server held no lock of ours
}

ViStatus HislipTransport::SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    // HiSLIP's remote/local codes are the modes of viGpibControlREN, 0 to 6.
    const uint8_t code = static_cast<uint8_t>(mode);
    Message reply;
    return async_->Request(kAsyncRemoteLocalControl, code, lastSentId_, std::string(), kAsyncRemoteLocalResponse,
                           deadline, &reply);
}

void HislipTransport::SetServiceRequestCallback(std::function<void(ViUInt16)> callback) {
    if (!async_) return;
    // Deliver marks the channel busy before it reads the callback, so after the wait below
    // no call of the old one is left.
    async_->SetCallback(std::move(callback));
    HislipEventThread::Instance().Quiesce(async_.get());
}

ViStatus HislipTransport::EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                                const Deadline& deadline) {
    (void)deadline;  // the server sends service requests unasked: nothing goes on the wire
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    if (!enable) {
        SetServiceRequestCallback(nullptr);
        return VI_SUCCESS;
    }
    SetServiceRequestCallback([sink](ViUInt16) {
        if (auto s = sink.lock()) s->RaiseEvent(VI_EVENT_SERVICE_REQ);
    });
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Attributes and lifetime.

ViStatus HislipTransport::GetAttribute(ViAttr attribute, AttrValue* value) const {
    if (TcpipNameAttribute(attribute, address_, host_, subAddress_, value)) return VI_SUCCESS;
    switch (attribute) {
        case VI_ATTR_TCPIP_PORT:
            *value = AttrValue::U16(port_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_IS_HISLIP:
            *value = AttrValue::Bool(true);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_VERSION:
            // ViVersion layout: major in bits 20..31, minor in bits 8..19.
            *value = AttrValue::U32((static_cast<uint64_t>(version_ >> 8) << 20) |
                                    (static_cast<uint64_t>(version_ & 0xFF) << 8));
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB:
            *value = AttrValue::U32(maxMessageKb_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
            *value = AttrValue::Bool(false);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus HislipTransport::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: {
            if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            // The server has been told our size; it may change only before data has flowed.
            if (transferred_) return VI_ERROR_ATTR_READONLY;
            const ViUInt32 previous = maxMessageKb_;
            maxMessageKb_ = static_cast<ViUInt32>(value);
            const ViStatus st = ExchangeMaximumSize(Deadline::AfterMs(2000));
            if (st < 0) maxMessageKb_ = previous;
            return st;
        }
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            // Synchronized mode only: it is what keeps a stale reply from the next query.
            return value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_DEVICE_NAME:
        case VI_ATTR_TCPIP_PORT:
        case VI_ATTR_TCPIP_IS_HISLIP:
        case VI_ATTR_TCPIP_HISLIP_VERSION:
            return VI_ERROR_ATTR_READONLY;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

void HislipTransport::Cancel() {
    waiter_.Cancel();
    if (!async_) return;
    async_->Cancel();
    // Here rather than in Close: Close may run under the session's lock, which a running
    // service-request callback of this session may be waiting for.
    HislipEventThread::Instance().Remove(async_);
}

void HislipTransport::Close() {
    if (async_) {
        async_->Cancel();
        HislipEventThread::Instance().Remove(async_);
        async_->CloseFd();
        async_.reset();
    }
    sync_.Reset();
}

}  // namespace zxvisa
