/*
 * Runs one remote call at a time over a stream socket. CallWith sends the encoded call, then
 * alternates between asking rx_ for a whole record and receiving more bytes, until the reply
 * carrying its own xid turns up or the deadline ends the wait. Nothing here takes a lock, so calls
 * on one channel must not overlap. Two flags outlive a call and stop later ones early: lost_ for a
 * gone connection, broken_ for a stream whose record boundaries can no longer be trusted.
 */
#include "lan/rpc_channel.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>

#include "transport/tcp_socket.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// The most one recv takes, not a limit on a reply: a longer record is put together in rx_ over
// several reads.
constexpr size_t kScratch = 64 * 1024;
constexpr size_t kAbandonedKept = 32;

uint32_t FirstXid() {
    // Different links of one process start far apart, so a reply can never match another
    // link's call by accident.
    static std::atomic<uint32_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<uint32_t>(now) ^ (counter.fetch_add(1) * 0x9E3779B9u);
}

}  // namespace

// The waiter is kept by reference, so it must outlive the channel. The 4096 given to rx_ matches
// the initial limit_.
RpcChannel::RpcChannel(UniqueFd fd, const IoWaiter& waiter)
    : fd_(std::move(fd)), waiter_(waiter), rx_(4096), scratch_(kScratch), nextXid_(FirstXid()) {}

// At most 32 xids are remembered. The 33rd pushes out the oldest, whose late reply would then
// count as unexpected and fail the call that meets it.
void RpcChannel::Abandon(uint32_t xid) {
    abandoned_.push_back(xid);
    if (abandoned_.size() > kAbandonedKept) abandoned_.pop_front();
}

bool RpcChannel::TakeAbandoned(uint32_t xid) {
    auto it = std::find(abandoned_.begin(), abandoned_.end(), xid);
    if (it == abandoned_.end()) return false;
    abandoned_.erase(it);
    return true;
}

// The socket may take less than asked: if 60 of 100 bytes go out, the next pass starts at byte 60.
ViStatus RpcChannel::Send(const IoWaiter& waiter, const std::vector<uint8_t>& bytes, const Deadline& deadline) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL: a closed peer must give a status, never SIGPIPE.
        const ssize_t n = RetryOnEintr(
            [&] { return ::send(fd_.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && IsConnectionLoss(errno)) {
            lost_ = true;
            return VI_ERROR_CONN_LOST;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter.Wait(fd_.Get(), POLLOUT, deadline, &revents));
        if (waited < 0) {
            // Part of a record is out: the stream's framing is gone for the peer.
            if (sent > 0) broken_ = true;
            return waited;
        }
    }
    return VI_SUCCESS;
}

// Returns after one successful read, however short, because only rx_ can tell whether a record is
// complete.
ViStatus RpcChannel::Receive(const IoWaiter& waiter, const Deadline& deadline) {
    for (;;) {
        const ssize_t n =
            RetryOnEintr([&] { return ::recv(fd_.Get(), scratch_.data(), scratch_.size(), MSG_DONTWAIT); });
        if (n > 0) {
            rx_.Feed(scratch_.data(), static_cast<size_t>(n));
            return VI_SUCCESS;
        }
        // Zero means the peer closed; it is tested first because recv sets no errno then.
        if (n == 0 || IsConnectionLoss(errno)) {
            lost_ = true;
            return VI_ERROR_CONN_LOST;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter.Wait(fd_.Get(), POLLIN, deadline, &revents));
        if (waited < 0) return waited;
    }
}

ViStatus RpcChannel::Call(uint32_t program, uint32_t version, uint32_t procedure, const std::vector<uint8_t>& arguments,
                          size_t maxReply, const Deadline& deadline, std::vector<uint8_t>* record, size_t* results) {
    return CallWith(waiter_, program, version, procedure, arguments, maxReply, deadline, record, results);
}

ViStatus RpcChannel::CallWith(const IoWaiter& waiter, uint32_t program, uint32_t version, uint32_t procedure,
                              const std::vector<uint8_t>& arguments, size_t maxReply, const Deadline& deadline,
                              std::vector<uint8_t>* record, size_t* results) {
    if (lost_ || !fd_.Valid()) return VI_ERROR_CONN_LOST;
    if (broken_) return VI_ERROR_IO;
    const uint32_t xid = nextXid_++;
    ViStatus st = Send(waiter, rpc::EncodeCall(xid, program, version, procedure, arguments), deadline);
    if (st < 0) {
        Abandon(xid);
        return st;
    }
    // The limit only grows: after a call allowing 8192, one asking for 1024 still leaves it at
    // 8192.
    limit_ = std::max(limit_, maxReply);
    rx_.SetLimit(limit_);
    for (;;) {
        // Asked before any receive, since an earlier read may have left a whole record behind.
        switch (rx_.Next(record)) {
            case rpc::RecordAssembler::Result::kTooLong:
                broken_ = true;
                return VI_ERROR_IO;
            case rpc::RecordAssembler::Result::kNeedMore:
                st = Receive(waiter, deadline);
                if (st < 0) {
                    Abandon(xid);
                    return st;
                }
                continue;
            case rpc::RecordAssembler::Result::kRecord:
                break;
        }
        const rpc::Reply reply = rpc::ParseReply(record->data(), record->size());
        if (reply.xid != xid) {
            // The late reply of a call given up on is expected and dropped; any other xid
            // means the peer does not follow the protocol.
            if (record->size() >= 4 && TakeAbandoned(reply.xid)) continue;
            return VI_ERROR_IO;
        }
        switch (reply.kind) {
            case rpc::ReplyKind::kSuccess:
                *results = reply.resultsOffset;
                return VI_SUCCESS;
            case rpc::ReplyKind::kProgUnavail:
            case rpc::ReplyKind::kProgMismatch:
            case rpc::ReplyKind::kProcUnavail:
                return VI_ERROR_NSUP_OPER;
            default:
                // broken_ stays unset: the record was consumed whole, so the next call starts at a
                // boundary.
                return VI_ERROR_IO;
        }
    }
}

}  // namespace zxvisa
