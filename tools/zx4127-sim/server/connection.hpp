// One non-blocking TCP connection on the event loop: bytes in through a handler, bytes out
// through an output buffer that the loop drains. Shared by the servers that speak a
// message protocol over TCP.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/event_loop.hpp"
#include "server/fd.hpp"

namespace zxsim {

class Connection {
public:
    // A peer that lets this much output pile up is not reading: it is closed.
    static constexpr std::size_t kOutputLimit = 8 * 1024 * 1024;

    using DataHandler = std::function<void(Connection& self, std::string_view bytes)>;
    using CloseHandler = std::function<void(Connection& self, const char* why)>;

    // Watches `fd` (connected, or still connecting when `connecting`). After onClose the
    // connection is closed; destroy it later from the loop, never inside its own handlers.
    Connection(EventLoop& loop, Fd fd, DataHandler onData, CloseHandler onClose, bool connecting = false);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Send, Pause and Finish never close the connection while they run, so the caller's
    // state stays valid after them: a peer that is not reading, or a failed send, closes the
    // connection from the loop a moment later (nothing more is sent or read until then).
    void Send(std::string_view bytes);
    // While paused nothing is read (the peer's bytes wait in the kernel).
    void Pause(bool paused);
    // Closes now: onClose runs inside this call.
    void Close(const char* why);
    // Sends what is queued, then closes: the peer reads everything before its EOF. What it
    // sends meanwhile is dropped; a peer that never closes is cut off after two seconds.
    void Finish(const char* why);
    // False once the connection is closed or about to be (see Send).
    bool usable() const { return fd_.valid() && closeTimer_ == 0; }
    bool open() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

private:
    void OnEvents(short revents);
    // False when the connection failed: the caller closes it (now, or soon, see Send).
    bool Flush();
    void CloseSoon(const char* why);
    void UpdateEvents();

    EventLoop& loop_;
    Fd fd_;
    DataHandler onData_;
    CloseHandler onClose_;
    std::string output_;
    std::size_t outputSent_ = 0;
    bool paused_ = false;
    bool connecting_ = false;
    bool finishing_ = false;
    bool shutDown_ = false;
    const char* finishReason_ = "";
    EventLoop::TimerId finishTimer_ = 0;
    EventLoop::TimerId closeTimer_ = 0;
    const char* closeReason_ = "";
};

}  // namespace zxsim
