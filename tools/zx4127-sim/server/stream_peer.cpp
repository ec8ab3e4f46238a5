#include "server/stream_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zxsim {

StreamPeer::StreamPeer(EventLoop& loop, Instrument& instrument, WireLog& log, bool canHangUp, CloseHandler onClose)
    : loop_(loop), instrument_(instrument), log_(log), canHangUp_(canHangUp), onClose_(std::move(onClose)) {
    // A reply of this peer's that waited for a trigger another transport carried.
    client_ = instrument_.AddClient([this](const std::string& bytes, bool) {
        if (fd_ < 0) return;
        Queue(bytes);
        Flush();  // a failed connection shows on its next event
    });
}

StreamPeer::~StreamPeer() { instrument_.RemoveClient(client_); }

void StreamPeer::Attach(int fd) {
    fd_ = fd;
    framer_ = MessageFramer();
    output_.clear();
    outputSent_ = 0;
    hangUpAfterOutput_ = false;
    loop_.Watch(fd_, POLLIN, [this](short revents) {
        // A stop during a delay leaves the connection to the exit.
        if (!OnEvents(revents) && !loop_.stopping()) onClose_(closeReason_);
    });
}

void StreamPeer::Detach() {
    if (hangUpTimer_ != 0) loop_.Cancel(hangUpTimer_);
    hangUpTimer_ = 0;
    if (pendingOutput() > 0) log_.Event("reply cut: " + std::to_string(pendingOutput()) + " bytes never sent");
    output_.clear();
    outputSent_ = 0;
    if (fd_ >= 0) loop_.Unwatch(fd_);
    fd_ = -1;
}

bool StreamPeer::OnEvents(short revents) {
    if ((revents & POLLOUT) != 0 && !Flush()) return false;
    if (hangUpAfterOutput_) {
        if (pendingOutput() > 0 && (revents & (POLLHUP | POLLERR)) == 0) return true;
        closeReason_ = "closed by fault";
        return false;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) return Receive();
    return true;
}

bool StreamPeer::Receive() {
    char buffer[4096];
    const ssize_t n = canHangUp_ ? ::recv(fd_, buffer, sizeof buffer, 0) : ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        if (canHangUp_) {
            closeReason_ = "peer closed";
            return false;
        }
        // With its own slave descriptor open the pty should not hang up; if it does, do not spin.
        loop_.Sleep(50);
        return !loop_.stopping();
    }
    const std::string_view bytes(buffer, static_cast<std::size_t>(n));
    log_.RawReceived(bytes);
    framer_.Append(bytes);
    if (framer_.TakeOverrun()) instrument_.ReportError(kInputBufferOverrun);
    std::string message;
    std::string raw;
    while (framer_.Next(message, raw)) {
        log_.Received(raw);
        if (!Execute(instrument_.ProcessMessage(message, client_))) return false;
        if (hangUpAfterOutput_) break;  // nothing more is read from a peer being hung up on
    }
    UpdateEvents();
    return true;
}

bool StreamPeer::Execute(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kDelay:
                // The instrument is busy: the latency fault holds every transport alike.
                if (loop_.Sleep(action.delayMs)) {
                    closeReason_ = "simulator stopping";
                    return false;
                }
                break;
            case Action::kSend:
                if (instrument_.Forward(action, client_, true)) break;  // another client's reply
                Queue(action.bytes);
                if (!Flush()) return false;
                break;
            case Action::kClose:
                if (!canHangUp_) {
                    log_.Event("hang-up ignored on the pty");
                    break;
                }
                if (pendingOutput() > 0) {
                    hangUpAfterOutput_ = true;
                    UpdateEvents();
                    // A peer that never takes the cut reply is hung up on all the same.
                    hangUpTimer_ = loop_.After(kHangUpGraceMs, [this] {
                        hangUpTimer_ = 0;
                        onClose_("closed by fault");
                    });
                    return true;
                }
                closeReason_ = "closed by fault";
                return false;
        }
    }
    return true;
}

void StreamPeer::Queue(const std::string& bytes) {
    if (pendingOutput() >= kOutputLimit) {
        log_.Event("reply dropped: peer not reading (" + std::to_string(bytes.size()) + " bytes)");
        return;
    }
    log_.Sent(bytes);
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
    output_ += bytes;
}

// Writes what the peer takes now; false when the connection failed.
bool StreamPeer::Flush() {
    while (outputSent_ < output_.size()) {
        const char* data = output_.data() + outputSent_;
        const std::size_t size = output_.size() - outputSent_;
        const ssize_t n = canHangUp_ ? ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd_, data, size);
        if (n > 0) {
            outputSent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (!canHangUp_) {
            // A pty cannot go away while we hold its slave; drop what it refuses.
            log_.Event("reply cut: " + std::to_string(size) + " bytes not taken by the pty");
            outputSent_ = output_.size();
            break;
        }
        closeReason_ = "send failed";
        return false;
    }
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
    UpdateEvents();
    return true;
}

void StreamPeer::UpdateEvents() {
    if (fd_ < 0) return;
    short events = hangUpAfterOutput_ ? 0 : POLLIN;
    if (pendingOutput() > 0) events |= POLLOUT;
    loop_.SetEvents(fd_, events);
}

}  // namespace zxsim
