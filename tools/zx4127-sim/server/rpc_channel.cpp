#include "server/rpc_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace zxsim {

RpcChannel::RpcChannel(EventLoop& loop, Fd fd, RecordHandler onRecord, CloseHandler onClose, bool connecting)
    : loop_(loop),
      fd_(std::move(fd)),
      onRecord_(std::move(onRecord)),
      onClose_(std::move(onClose)),
      connecting_(connecting) {
    loop_.Watch(fd_.get(), POLLIN, [this](short revents) { OnEvents(revents); });
    UpdateEvents();
}

RpcChannel::~RpcChannel() {
    if (fd_.valid()) loop_.Unwatch(fd_.get());
}

void RpcChannel::Send(const std::string& message) {
    if (!fd_.valid()) return;
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
    output_ += RecordMark(message);
    if (output_.size() - outputSent_ > kOutputLimit) {
        Fail("peer not reading its replies");
        return;
    }
    if (!connecting_) Flush();
    UpdateEvents();
}

void RpcChannel::Pause(bool paused) {
    paused_ = paused;
    if (!paused_) Dispatch();
    UpdateEvents();
}

void RpcChannel::OnEvents(short revents) {
    if (connecting_ && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            Fail("connect failed");
            return;
        }
        connecting_ = false;
    }
    if ((revents & POLLOUT) != 0) Flush();
    if (!fd_.valid()) return;
    if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !paused_) {
        char buffer[16384];
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            Fail("peer closed");
            return;
        }
        assembler_.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
        Dispatch();
    } else if ((revents & (POLLHUP | POLLERR)) != 0) {
        Fail("peer closed");
        return;
    }
    if (fd_.valid()) UpdateEvents();
}

void RpcChannel::Dispatch() {
    if (dispatching_) return;  // a handler that unpauses must not recurse
    dispatching_ = true;
    std::string record;
    while (fd_.valid() && !paused_) {
        const RecordAssembler::Result result = assembler_.Next(record);
        if (result == RecordAssembler::kNone) break;
        if (result == RecordAssembler::kTooLong) {
            dispatching_ = false;
            Fail("record too long");
            return;
        }
        onRecord_(*this, std::move(record));  // may pause, send, or close the channel
    }
    dispatching_ = false;
}

void RpcChannel::Flush() {
    while (fd_.valid() && outputSent_ < output_.size()) {
        const ssize_t n =
            ::send(fd_.get(), output_.data() + outputSent_, output_.size() - outputSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            outputSent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        Fail("send failed");
        return;
    }
}

void RpcChannel::Fail(const char* why) {
    if (!fd_.valid()) return;
    loop_.Unwatch(fd_.get());
    fd_.Reset();
    // Last: the handler may destroy this channel.
    CloseHandler onClose = onClose_;
    onClose(*this, why);
}

void RpcChannel::UpdateEvents() {
    if (!fd_.valid()) return;
    short events = paused_ ? 0 : POLLIN;
    if (connecting_ || outputSent_ < output_.size()) events |= POLLOUT;
    loop_.SetEvents(fd_.get(), events);
}

}  // namespace zxsim
