#pragma once
// One peer on a byte stream (a TCP connection or the pty master): cuts what it sends into
// program messages, runs them on the instrument and writes the replies back.

#include <string>
#include <string_view>

#include "core/instrument.h"
#include "core/message_framer.h"
#include "core/wire_log.h"
#include "server/event_loop.h"

namespace zxsim {

class StreamPeer {
public:
    // `canHangUp`: a socket can be closed by the hang-up faults, a pty cannot.
    StreamPeer(EventLoop& loop, Instrument& instrument, WireLog& log, bool canHangUp)
        : loop_(loop), instrument_(instrument), log_(log), canHangUp_(canHangUp) {}

    // A new connection on `fd`: an empty input buffer.
    void Attach(int fd);
    // Received bytes; false when the peer is to be closed (a hang-up fault, a failed send,
    // or the simulator stopping during a delay).
    bool Feed(std::string_view bytes);
    // What came after the last terminator; the buffer is empty afterwards.
    std::string TakePartial() { return framer_.TakePartial(); }
    // Why the last Feed asked for the close.
    const char* closeReason() const { return closeReason_; }

private:
    bool Execute(const std::vector<Action>& actions);
    bool Send(const std::string& bytes);

    EventLoop& loop_;
    Instrument& instrument_;
    WireLog& log_;
    const bool canHangUp_;
    int fd_ = -1;
    MessageFramer framer_;
    const char* closeReason_ = "";
};

}  // namespace zxsim
