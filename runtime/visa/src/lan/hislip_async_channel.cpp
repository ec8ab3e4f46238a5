#include "lan/hislip_async_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "lan/hislip_event_thread.hpp"
#include "transport/tcp_socket.hpp"
#include "vi_visa.h"

namespace zxvisa {

using namespace hislip;

namespace {

// Requests of one session whose replies are still awaited (most of them abandoned ones).
constexpr size_t kMaxPendingRequests = 32;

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

ViStatus SendHislipMessage(int fd, const IoWaiter& waiter, uint8_t type, uint8_t control, uint32_t parameter,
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
        if (SendHislipMessage(fd_.Get(), waiter_, kAsyncLock, 0, 0, nullptr, 0, Deadline::AfterMs(100)) < 0)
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
        if (barrier) st = SendHislipMessage(fd_.Get(), waiter_, kAsyncLockInfo, 0, 0, nullptr, 0, deadline);
        if (st >= 0)
            st = SendHislipMessage(fd_.Get(), waiter_, type, control, parameter,
                                   reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), deadline);
    }
    if (st < 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        AbandonLocked(pending);
        return st;
    }
    return AwaitReply(pending, answerDeadline ? *answerDeadline : deadline, reply);
}

}  // namespace zxvisa
