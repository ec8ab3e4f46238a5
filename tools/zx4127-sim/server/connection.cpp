#include "server/connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zxsim {

Connection::Connection(EventLoop& loop, Fd fd, DataHandler onData, CloseHandler onClose, bool connecting)
    : loop_(loop),
      fd_(std::move(fd)),
      onData_(std::move(onData)),
      onClose_(std::move(onClose)),
      connecting_(connecting) {
    loop_.Watch(fd_.get(), POLLIN, [this](short revents) { OnEvents(revents); });
    UpdateEvents();
}

Connection::~Connection() {
    if (finishTimer_ != 0) loop_.Cancel(finishTimer_);
    if (closeTimer_ != 0) loop_.Cancel(closeTimer_);
    if (fd_.valid()) loop_.Unwatch(fd_.get());
}

void Connection::Finish(const char* why) {
    if (!usable() || finishing_) return;
    finishing_ = true;
    finishReason_ = why;
    paused_ = false;
    if (!Flush()) {
        CloseSoon("send failed");
        return;
    }
    if (outputSent_ == output_.size()) {
        ::shutdown(fd_.get(), SHUT_WR);
        shutDown_ = true;
    }
    finishTimer_ = loop_.After(2000, [this] {
        finishTimer_ = 0;
        Close(finishReason_);
    });
    UpdateEvents();
}

void Connection::Send(std::string_view bytes) {
    if (!usable() || finishing_) return;
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
    output_.append(bytes.data(), bytes.size());
    if (output_.size() - outputSent_ > kOutputLimit) {
        CloseSoon("peer not reading");
        return;
    }
    if (!connecting_ && !Flush()) {
        CloseSoon("send failed");
        return;
    }
    UpdateEvents();
}

void Connection::Pause(bool paused) {
    paused_ = paused;
    UpdateEvents();
}

// The owner may be in the middle of using its state for this connection: the close and its
// handler run from the loop. Until then the connection neither reads nor sends.
void Connection::CloseSoon(const char* why) {
    if (!fd_.valid() || closeTimer_ != 0) return;
    closeReason_ = why;
    output_.clear();
    outputSent_ = 0;
    loop_.SetEvents(fd_.get(), 0);
    closeTimer_ = loop_.After(0, [this] {
        closeTimer_ = 0;
        Close(closeReason_);
    });
}

void Connection::OnEvents(short revents) {
    if (connecting_ && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Close("connect failed");
            return;
        }
        connecting_ = false;
    }
    if (closeTimer_ != 0) return;
    if ((revents & POLLOUT) != 0 && !Flush()) {
        Close("send failed");
        return;
    }
    if (finishing_ && !shutDown_ && outputSent_ == output_.size()) {
        ::shutdown(fd_.get(), SHUT_WR);
        shutDown_ = true;
    }
    if (finishing_ && (revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char drop[4096];
        const ssize_t n = ::recv(fd_.get(), drop, sizeof drop, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) Close(finishReason_);
        return;
    }
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !paused_) {
        char buffer[16384];
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            Close("peer closed");
            return;
        }
        onData_(*this, std::string_view(buffer, static_cast<std::size_t>(n)));  // may close
    } else if ((revents & (POLLHUP | POLLERR)) != 0) {
        Close("peer closed");
        return;
    }
    UpdateEvents();
}

bool Connection::Flush() {
    while (fd_.valid() && outputSent_ < output_.size()) {
        const ssize_t n =
            ::send(fd_.get(), output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outputSent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;
    }
    return true;
}

void Connection::Close(const char* why) {
    if (!fd_.valid()) return;
    for (EventLoop::TimerId* timer : {&finishTimer_, &closeTimer_}) {
        if (*timer != 0) loop_.Cancel(*timer);
        *timer = 0;
    }
    loop_.Unwatch(fd_.get());
    fd_.Reset();
    CloseHandler onClose = onClose_;  // the handler may destroy this connection's owner's state
    onClose(*this, why);
}

void Connection::UpdateEvents() {
    if (!usable()) return;
    short events = paused_ ? 0 : POLLIN;
    if (connecting_ || outputSent_ < output_.size()) events |= POLLOUT;
    loop_.SetEvents(fd_.get(), events);
}

}  // namespace zxsim
