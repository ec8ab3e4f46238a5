// Deadlines on the monotonic clock and the one place where the library blocks on a
// descriptor: poll() retried on EINTR, woken early when the session is being closed.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>

#include "transport/unique_fd.hpp"
#include "vi_types.h"
#include "vi_visa.h"

namespace zxvisa {

class Deadline {
public:
    // VI_TMO_INFINITE never expires; 0 expires at once (only what is already there is used).
    static Deadline AfterMs(ViUInt32 ms);
    static Deadline Never() { return Deadline(); }

    bool Infinite() const { return infinite_; }
    bool Expired() const;
    // Milliseconds to pass to poll(): -1 for no limit, rounded up so that a wait does not
    // wake a fraction of a millisecond too early and spin.
    int PollTimeoutMs() const;
    // What is left, for a protocol that sends its time-out to the device: VI_TMO_INFINITE for
    // no limit, else milliseconds rounded down (0 once expired).
    ViUInt32 RemainingMs() const;
    // The earlier of this deadline and one ms milliseconds from now.
    Deadline CappedAt(ViUInt32 ms) const;
    // The same deadline ms milliseconds later (no limit stays no limit).
    Deadline PlusMs(ViUInt32 ms) const;

private:
    Deadline() = default;
    bool infinite_ = true;
    std::chrono::steady_clock::time_point at_{};
};

enum class WaitResult { kReady, kTimedOut, kCancelled, kFailed };

// The status a transport call answers for a wait: VI_SUCCESS when the descriptor is ready.
inline ViStatus WaitStatus(WaitResult result) {
    switch (result) {
        case WaitResult::kReady:
            return VI_SUCCESS;
        case WaitResult::kTimedOut:
            return VI_ERROR_TMO;
        case WaitResult::kCancelled:
            return VI_ERROR_ABORT;
        case WaitResult::kFailed:
            break;
    }
    return VI_ERROR_IO;
}

// Retries a system call while it fails with EINTR.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
    for (;;) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

// Waits for readiness of one descriptor. Close() of the session cancels every wait, so that
// a thread blocked in a read without time-out does not keep a closed session alive forever.
class IoWaiter {
public:
    IoWaiter();
    bool Valid() const { return cancel_.Valid(); }
    // events: POLLIN or POLLOUT. *revents receives what poll reported for fd.
    WaitResult Wait(int fd, short events, const Deadline& deadline, short* revents) const;
    void Cancel();
    bool Cancelled() const;
    // Takes a Cancel() back: later waits wait again.
    void Resume();

private:
    UniqueFd cancel_;
};

}  // namespace zxvisa
