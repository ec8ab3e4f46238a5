// The simulator's single thread: one poll over every descriptor a server watches, timers,
// and SIGTERM/SIGINT as a readable byte so that every wait can see them.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "server/fd.hpp"

namespace zxsim {

class EventLoop {
public:
    using Handler = std::function<void(short revents)>;
    using TimerId = std::uint64_t;
    using Clock = std::chrono::steady_clock;

    // The signal pipe and handlers; false (errno set) when the pipe cannot be made.
    bool Install();

    // Calls `handler` whenever `fd` shows one of `events` (or an error or hang-up); replaces
    // an earlier watch of the same descriptor. Safe to call from a handler.
    void Watch(int fd, short events, Handler handler);
    void SetEvents(int fd, short events);
    void Unwatch(int fd);

    // Runs `callback` once, `milliseconds` from now, unless cancelled first.
    TimerId After(int milliseconds, std::function<void()> callback);
    void Cancel(TimerId id);

    // Sleeps, but wakes for a signal: true (and the loop stops) when the simulator is to stop.
    bool Sleep(int milliseconds);
    // True when a signal arrived or Stop() was called.
    bool stopping() const { return stop_; }
    void Stop() { stop_ = true; }
    int signalFd() const { return signalRead_.get(); }

    // Serves until a signal or Stop(); false when poll itself fails.
    bool Run();

private:
    struct Watcher {
        short events = 0;
        Handler handler;
        std::uint64_t serial = 0;
    };
    int NextTimeoutMs() const;
    void RunDueTimers();

    Fd signalRead_;
    Fd signalWrite_;
    std::map<int, Watcher> watchers_;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    std::uint64_t nextSerial_ = 1;
    TimerId nextTimer_ = 1;
    bool stop_ = false;
};

}  // namespace zxsim
