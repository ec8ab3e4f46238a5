// The asynchronous channel of one HiSLIP session: the status byte, locks, device clear,
// remote/local and the size exchange go out as requests whose replies come back in order;
// service requests come unasked. The library's one HiSLIP event thread (hislip_event_thread)
// reads the channel for as long as the session is open: replies go to a small mailbox that
// the request waits on, service requests to the session's callback.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "protocols/hislip_message.hpp"
#include "transport/io_wait.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {

// Sends one HiSLIP message on either channel: header and payload in one go, however the
// socket splits them, before the deadline. VI_ERROR_CONN_LOST when the peer is gone,
// VI_ERROR_TMO, VI_ERROR_ABORT (waiter cancelled), VI_ERROR_IO. payload may be null when
// length is 0.
ViStatus SendHislipMessage(int fd, const IoWaiter& waiter, uint8_t type, uint8_t control, uint32_t parameter,
                           const uint8_t* payload, size_t length, const Deadline& deadline);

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
                     const Deadline& deadline, hislip::Message* reply, const Deadline* answerDeadline = nullptr);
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
        hislip::Message reply;
    };

    void FailLocked(ViStatus status) {
        if (failure_ >= 0) failure_ = status;
        changed_.notify_all();
    }
    // Hands one reply to the request it answers; false when it answers nothing of ours.
    void Dispatch(hislip::Message m);
    // Ends a request its caller no longer waits for: its reply, when it comes, is dropped,
    // and the next request is preceded by a barrier.
    void AbandonLocked(const std::shared_ptr<Pending>& p) {
        p->abandoned = true;
        unsynchronised_ = true;
    }
    ViStatus AwaitReply(const std::shared_ptr<Pending>& pending, const Deadline& deadline, hislip::Message* reply);
    // Sends the releases that Dispatch found due (outside mutex_).
    void SendDueReleases();

    UniqueFd fd_;
    const IoWaiter& waiter_;
    std::mutex requestMutex_;  // one request of this session at a time
    std::mutex sendMutex_;     // taken before mutex_: a request is queued and sent in one go
    std::mutex mutex_;         // everything below
    std::condition_variable changed_;
    hislip::MessageAssembler assembler_{hislip::Channel::kAsync, 0};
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

}  // namespace zxvisa
