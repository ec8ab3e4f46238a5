/*
 * Counts nested ownership by one thread under a briefly held mutex, while other threads wait on a
 * condition variable until the depth is zero or the lock is closed.
 */
#include "session_lock.hpp"

#include "ivi_session.h"

namespace ivisession {

ViStatus SessionLock::Acquire() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    if (closed_) {
        return IVI_ERROR_SESSION_CLOSED;
    }
    if (depth_ != 0 && owner_ == self) {
        ++depth_;
        return VI_SUCCESS;
    }
    released_.wait(guard, [this] { return depth_ == 0 || closed_; });
    // Closing wins over a free lock: a waiter that finds both must not become owner.
    if (closed_) {
        return IVI_ERROR_SESSION_CLOSED;
    }
    owner_ = self;
    depth_ = 1;
    return VI_SUCCESS;
}

ViStatus SessionLock::Release() {
    std::unique_lock<std::mutex> guard(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) {
        return IVI_ERROR_LOCK_NOT_HELD;
    }
    // After two Acquires the first Release leaves depth 1 and wakes nobody.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        guard.unlock();
        released_.notify_one();
    }
    return VI_SUCCESS;
}

void SessionLock::Close() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
    }
    released_.notify_all();
}

}  // namespace ivisession
