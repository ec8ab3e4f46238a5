// The frame every exported function runs: validate the session number, take its lock, fetch the
// object bound to it, do the work, release the lock. Also the guard that keeps exceptions and
// failed allocations from leaving an exported function.
#pragma once

#include <new>

#include "ZX4127.h"
#include "nrt/driver_session.hpp"
#include "nrt/session_registry.hpp"
#include "platform/ivi_session.hpp"

namespace nrt {

// Runs `work` and turns anything it throws into a status.
template <typename Work>
ViStatus Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// Releases a session lock on every path out of a frame, exceptions included.
class SessionUnlocker {
public:
    explicit SessionUnlocker(ViSession vi) : vi_(vi) {}
    ~SessionUnlocker() { IviSession_Unlock(vi_, VI_NULL); }
    SessionUnlocker(const SessionUnlocker&) = delete;
    SessionUnlocker& operator=(const SessionUnlocker&) = delete;

private:
    ViSession vi_;
};

// The frame, handing the work the object found under the lock, which may be null. The number
// is checked before the lock is taken, so that a number the session services do not know is
// refused with the frame's own status whatever their lock would answer. A number whose data
// pointer is not an object of this driver (another driver's session) is refused before
// anything looks at the pointer.
template <typename Session, typename Work>
ViStatus WithLockedSession(ViSession vi, Work&& work) {
    ViAddr data = VI_NULL;
    if (IviSession_GetDataPtr(vi, &data) < VI_SUCCESS) return IVI_ERROR_INVALID_SESSION_HANDLE;
    const ViStatus lockStatus = IviSession_Lock(vi, VI_NULL);
    if (lockStatus < VI_SUCCESS) return lockStatus;
    SessionUnlocker unlock(vi);
    data = VI_NULL;
    if (IviSession_GetDataPtr(vi, &data) < VI_SUCCESS) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (data != VI_NULL && !IsOwnSession(vi, data)) return IVI_ERROR_INVALID_SESSION_HANDLE;
    return work(static_cast<Session*>(static_cast<DriverSession*>(data)));
}

// The frame for work that needs the object: `noObject` is the status when none is bound.
template <typename Session, typename Work>
ViStatus WithSession(ViSession vi, ViStatus noObject, Work&& work) {
    return WithLockedSession<Session>(vi, [&](Session* session) -> ViStatus {
        if (session == nullptr) return noObject;
        return work(*session);
    });
}

}  // namespace nrt
