/*
 * Turns time-outs into points on the steady clock and blocks in poll() on two descriptors at once:
 * the caller's and an eventfd that Cancel() makes readable. Because a Deadline is a fixed moment,
 * a caller can loop over several waits without stretching the total time. A cancel is sticky:
 * Wait() looks at the eventfd but does not read it, so later waits end too until Resume() empties
 * the counter.
 */
#include "transport/io_wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace zxvisa {

Deadline Deadline::AfterMs(ViUInt32 ms) {
    Deadline d;
    if (ms == 0xFFFFFFFFu) return d;
    d.infinite_ = false;
    d.at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return d;
}

bool Deadline::Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= at_; }

// With 1500 us left this gives (1500 + 999) / 1000 = 2 ms. A span above INT_MAX is clamped, and
// Wait() then polls again.
int Deadline::PollTimeoutMs() const {
    if (infinite_) return -1;
    const auto left = at_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    const long long ms = (us + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// The cap at 0xFFFFFFFE keeps a very long finite deadline from reading as no limit; 1500 us left
// gives 1.
ViUInt32 Deadline::RemainingMs() const {
    if (infinite_) return 0xFFFFFFFFu;
    const auto left = at_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    return ms >= 0xFFFFFFFFll ? 0xFFFFFFFEu : static_cast<ViUInt32>(ms);
}

Deadline Deadline::CappedAt(ViUInt32 ms) const {
    const Deadline other = AfterMs(ms);
    if (infinite_) return other;
    if (other.infinite_) return *this;
    return other.at_ < at_ ? other : *this;
}

Deadline Deadline::PlusMs(ViUInt32 ms) const {
    Deadline d = *this;
    if (!d.infinite_) d.at_ += std::chrono::milliseconds(ms);
    return d;
}

// Non-blocking, so that Resume() on a zero counter returns instead of hanging.
IoWaiter::IoWaiter() : cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitResult IoWaiter::Wait(int fd, short events, const Deadline& deadline, short* revents) const {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel_.Get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, deadline.PollTimeoutMs());
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        // Tested before fd and the time-out, so a cancel wins even when data is ready.
        if (fds[1].revents != 0) return WaitResult::kCancelled;
        if (n == 0) {
            // poll() may wake a little early on coarse clocks; only the deadline decides.
            if (deadline.Expired()) return WaitResult::kTimedOut;
            continue;
        }
        *revents = fds[0].revents;
        return WaitResult::kReady;
    }
}

void IoWaiter::Cancel() {
    const uint64_t one = 1;
    // The counter only has to become nonzero; a full counter is already nonzero.
    (void)RetryOnEintr([&] { return ::write(cancel_.Get(), &one, sizeof one); });
}

void IoWaiter::Resume() {
    uint64_t count = 0;
    // Reading an eventfd returns its counter and sets it to zero; EAGAIN when already zero.
    (void)RetryOnEintr([&] { return ::read(cancel_.Get(), &count, sizeof count); });
}

bool IoWaiter::Cancelled() const {
    pollfd p{cancel_.Get(), POLLIN, 0};
    return RetryOnEintr([&] { return ::poll(&p, 1, 0); }) > 0;
}

}  // namespace zxvisa
