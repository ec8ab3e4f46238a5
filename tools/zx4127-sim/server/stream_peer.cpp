#include "server/stream_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zxsim {

void StreamPeer::Attach(int fd) {
    fd_ = fd;
    framer_ = MessageFramer();
}

bool StreamPeer::Feed(std::string_view bytes) {
    log_.RawReceived(bytes);
    framer_.Append(bytes);
    if (framer_.TakeOverrun()) instrument_.ReportError(kInputBufferOverrun);
    std::string message;
    std::string raw;
    while (framer_.Next(message, raw)) {
        log_.Received(raw);
        if (!Execute(instrument_.ProcessMessage(message))) return false;
    }
    return true;
}

bool StreamPeer::Execute(const std::vector<Action>& actions) {
    for (const Action& action : actions) {
        switch (action.kind) {
            case Action::kDelay:
                if (loop_.Sleep(action.delayMs)) {
                    closeReason_ = "simulator stopping";
                    return false;
                }
                break;
            case Action::kSend:
                if (!Send(action.bytes)) {
                    closeReason_ = "send failed";
                    return false;
                }
                break;
            case Action::kClose:
                if (!canHangUp_) {
                    log_.Event("hang-up ignored on the pty");
                    break;
                }
                closeReason_ = "closed by fault";
                return false;
        }
    }
    return true;
}

// Writes everything, or gives up after a few seconds of a peer that does not read.
bool StreamPeer::Send(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = canHangUp_
                              ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd fds[2] = {{fd_, POLLOUT, 0}, {loop_.signalFd(), POLLIN, 0}};
            if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) break;
            continue;
        }
        break;
    }
    log_.Sent(std::string_view(bytes.data(), done));
    if (done < bytes.size()) log_.Event("reply cut: peer not reading");
    return done == bytes.size() || !canHangUp_;
}

}  // namespace zxsim
