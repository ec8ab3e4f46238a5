// session_lock.h - the lock callers take on one session number.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "vi_types.h"

namespace ivisession {

// A re-entrant lock owned by one thread at a time, that can be closed for good:
// closing wakes every waiter, and no thread can take it afterwards.
class SessionLock {
public:
    // Waits without limit until the calling thread owns the lock, or until the
    // lock is closed (IVI_ERROR_SESSION_CLOSED).
    ViStatus Acquire();
    // Gives up one level of ownership; IVI_ERROR_LOCK_NOT_HELD, and no change,
    // when the calling thread does not own the lock.
    ViStatus Release();
    void Close();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::uint64_t depth_ = 0;
    bool closed_ = false;
};

}  // namespace ivisession
