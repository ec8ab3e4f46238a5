// One peer on a byte stream (a TCP connection or the pty master): cuts what it sends into
// program messages, runs them on the instrument and writes the replies back without ever
// blocking, so that a peer that does not read cannot stall the others.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/instrument.hpp"
#include "core/message_framer.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"

namespace zxsim {

class StreamPeer {
public:
    // Replies wait here while the peer does not take them; past this a reply is dropped.
    static constexpr std::size_t kOutputLimit = 64 * 1024;

    using CloseHandler = std::function<void(const char* why)>;

    // `canHangUp`: a socket can be closed by the hang-up faults, a pty cannot. `onClose` runs
    // when the peer is to be closed: it hung up, a hang-up fault, or a failed send.
    StreamPeer(EventLoop& loop, Instrument& instrument, WireLog& log, bool canHangUp, CloseHandler onClose);
    ~StreamPeer();
    StreamPeer(const StreamPeer&) = delete;
    StreamPeer& operator=(const StreamPeer&) = delete;

    // The peer as the instrument's client.
    ClientId client() const { return client_; }

    // A new connection on `fd`: empty buffers; the peer watches the descriptor from now on.
    void Attach(int fd);
    // The connection is gone: stops watching, and notes output that never left.
    void Detach();

    // What came after the last terminator; the buffer is empty afterwards.
    std::string TakePartial() { return framer_.TakePartial(); }
    // Bytes of replies queued but not yet taken by the peer.
    std::size_t pendingOutput() const { return output_.size() - outputSent_; }

private:
    // False when the peer is to be closed, with the reason in closeReason_.
    bool OnEvents(short revents);
    bool Receive();
    bool Execute(const std::vector<Action>& actions);
    void Queue(const std::string& bytes);
    bool Flush();
    void UpdateEvents();

    EventLoop& loop_;
    Instrument& instrument_;
    WireLog& log_;
    const bool canHangUp_;
    CloseHandler onClose_;
    int fd_ = -1;
    MessageFramer framer_;
    std::string output_;
    std::size_t outputSent_ = 0;
    bool hangUpAfterOutput_ = false;  // a hang-up fault waits for the cut reply to leave
    static constexpr int kHangUpGraceMs = 2000;
    EventLoop::TimerId hangUpTimer_ = 0;
    const char* closeReason_ = "";
    ClientId client_ = 0;
};

}  // namespace zxsim
