// The session objects this driver made, by session number. The session services are shared by
// every driver in the process, so a number may carry another driver's data pointer: the frame
// asks here before it treats a pointer as one of ours, and never dereferences one it does not know.
#pragma once

#include "vi_types.h"

namespace nrt {

class DriverSession;

// Registers our object for a number; may throw std::bad_alloc.
void RegisterSession(ViSession vi, const DriverSession* session);
void UnregisterSession(ViSession vi);
// True when `data` is the object this driver registered for `vi`.
bool IsOwnSession(ViSession vi, const void* data);

// A service-request handler's hold on one of our objects, which has only the object it was
// installed with. While a hold lasts, the object's close waits, without the session lock,
// before it destroys the object: the handler's callback may be waiting for that lock.
class HandlerHold {
public:
    explicit HandlerHold(const void* data);
    ~HandlerHold();
    HandlerHold(const HandlerHold&) = delete;
    HandlerHold& operator=(const HandlerHold&) = delete;

    // The object while it is registered, else null (its close has begun, or it is not ours).
    DriverSession* Session() const { return session_; }

private:
    DriverSession* session_ = nullptr;
    ViSession vi_ = VI_NULL;
};

// True when handlers other than the calling thread's hold the object of `vi`.
bool HandlersHold(ViSession vi, const void* data);
// Waits until no handler but the calling thread's holds it; after UnregisterSession no new hold starts.
void WaitForHandlers(ViSession vi, const void* data);

}  // namespace nrt
