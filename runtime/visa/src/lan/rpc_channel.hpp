// One ONC RPC client connection over TCP: sends a call, waits for its reply within the
// caller's deadline, and keeps the stream's framing across calls, so that the reply of a
// call given up on (time-out, cancellation) is recognised by its xid and skipped later.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "transport/io_wait.hpp"
#include "protocols/onc_rpc.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {

class RpcChannel {
public:
    // waiter: the cancellation of the owner (Cancel() wakes every wait of this channel).
    RpcChannel(UniqueFd fd, const IoWaiter& waiter);

    // One call. maxReply bounds the reply record (larger ones are refused unread).
    // On VI_SUCCESS *record holds the reply and *results the offset of its results.
    // VI_ERROR_TMO, VI_ERROR_ABORT (cancelled), VI_ERROR_CONN_LOST (the peer closed),
    // VI_ERROR_IO (a malformed, denied or unexpected reply; a record longer than maxReply
    // leaves the stream unusable, so every later call answers VI_ERROR_IO at once),
    // VI_ERROR_NSUP_OPER (the program or procedure is not served).
    ViStatus Call(uint32_t program, uint32_t version, uint32_t procedure, const std::vector<uint8_t>& arguments,
                  size_t maxReply, const Deadline& deadline, std::vector<uint8_t>* record, size_t* results);
    // The same wait on another waiter (used while closing, after the owner was cancelled).
    ViStatus CallWith(const IoWaiter& waiter, uint32_t program, uint32_t version, uint32_t procedure,
                      const std::vector<uint8_t>& arguments, size_t maxReply, const Deadline& deadline,
                      std::vector<uint8_t>* record, size_t* results);

    bool Usable() const { return fd_.Valid() && !broken_; }
    int Fd() const { return fd_.Get(); }
    void Close() { fd_.Reset(); }

private:
    ViStatus Send(const IoWaiter& waiter, const std::vector<uint8_t>& bytes, const Deadline& deadline);
    ViStatus Receive(const IoWaiter& waiter, const Deadline& deadline);
    void Abandon(uint32_t xid);
    bool TakeAbandoned(uint32_t xid);

    UniqueFd fd_;
    const IoWaiter& waiter_;
    rpc::RecordAssembler rx_;
    std::vector<uint8_t> scratch_;
    uint32_t nextXid_;
    std::deque<uint32_t> abandoned_;  // calls given up on whose replies may still come
    size_t limit_ = 4096;             // the largest reply any call so far allowed: late replies fit too
    bool broken_ = false;
    bool lost_ = false;
};

}  // namespace zxvisa
