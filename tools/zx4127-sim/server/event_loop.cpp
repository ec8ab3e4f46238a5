/*
 * Runs descriptor handlers and timers on one thread around a single poll call. Install has to come
 * first, as it makes the pipe through which signals arrive. Each turn of Run rebuilds the poll
 * list with that pipe in slot 0, waits for an event or the earliest deadline, calls the handlers
 * and then the due timers. Handlers may change the watches meanwhile, so serial numbers tell a
 * current watch from an outdated one.
 */
#include "server/event_loop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zxsim {
namespace {

// A signal handler gets no object pointer, so the descriptor is kept in a global; the latest
// Install wins.
int g_signalWrite = -1;
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalWrite, &byte, 1);
    (void)ignored;
}

}  // namespace

bool EventLoop::Install() {
    int fds[2];
    // Non-blocking, so that a full pipe can never hang the signal handler.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    signalRead_ = Fd(fds[0]);
    signalWrite_ = Fd(fds[1]);
    g_signalWrite = signalWrite_.get();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void EventLoop::Watch(int fd, short events, Handler handler) {
    // Even a replacement gets a new serial, so an event already collected for the old watch is not
    // given to the new handler.
    watchers_[fd] = Watcher{events, std::move(handler), nextSerial_++};
}

void EventLoop::SetEvents(int fd, short events) {
    const auto it = watchers_.find(fd);
    if (it != watchers_.end()) it->second.events = events;
}

void EventLoop::Unwatch(int fd) { watchers_.erase(fd); }

EventLoop::TimerId EventLoop::After(int milliseconds, std::function<void()> callback) {
    const TimerId id = nextTimer_++;
    // The id in the key keeps equal deadlines apart and lets them fire in the order they were
    // added.
    timers_.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(milliseconds), id), std::move(callback));
    return id;
}

void EventLoop::Cancel(TimerId id) {
    // Ids are not the leading part of the key, so this is a linear search. An id that has already
    // fired is simply not found.
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.second == id) {
            timers_.erase(it);
            return;
        }
    }
}

bool EventLoop::Sleep(int milliseconds) {
    pollfd fd{signalRead_.get(), POLLIN, 0};
    if (::poll(&fd, 1, milliseconds) > 0) stop_ = true;
    return stop_;
}

int EventLoop::NextTimeoutMs() const {
    if (timers_.empty()) return -1;
    const auto wait = timers_.begin()->first.first - Clock::now();
    // The cast cuts fractions, so 0.4 ms would become 0 and poll would spin; adding one makes it
    // 1. A wait of -5 ms gives -4 and is returned as 0.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
    return ms < 0 ? 0 : static_cast<int>(ms > 60000 ? 60000 : ms);
}

void EventLoop::RunDueTimers() {
    const Clock::time_point now = Clock::now();
    // Each due timer is taken out before it runs, so a callback may add or cancel timers.
    while (!stop_ && !timers_.empty() && timers_.begin()->first.first <= now) {
        std::function<void()> callback = std::move(timers_.begin()->second);
        timers_.erase(timers_.begin());
        callback();
    }
}

bool EventLoop::Run() {
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> serials;
    while (!stop_) {
        fds.clear();
        serials.clear();
        fds.push_back({signalRead_.get(), POLLIN, 0});
        // A filler for the signal pipe that keeps both vectors on the same index.
        serials.push_back(0);
        for (const auto& [fd, watcher] : watchers_) {
            fds.push_back({fd, watcher.events, 0});
            serials.push_back(watcher.serial);
        }
        if (::poll(fds.data(), fds.size(), NextTimeoutMs()) < 0) {
            // The interrupting signal has left its byte in the pipe, so the next poll sees it.
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[0].revents != 0) break;
        for (std::size_t i = 1; i < fds.size() && !stop_; ++i) {
            if (fds[i].revents == 0) continue;
            // A handler may have closed this descriptor, or another one now has its number.
            const auto it = watchers_.find(fds[i].fd);
            if (it == watchers_.end() || it->second.serial != serials[i]) continue;
            Handler handler = it->second.handler;  // the watch may go away while it runs
            handler(fds[i].revents);
        }
        RunDueTimers();
    }
    // Also set when the pipe ended the loop, so stopping() is true afterwards.
    stop_ = true;
    return true;
}

}  // namespace zxsim
