// The exported IviSession_* functions: check the arguments, delegate to the
// process's SessionServices, and turn any escaping exception into a status.
#include "ivi_session.h"

#include <new>

#include "session_services.hpp"

namespace {

// The first call builds both objects; C++ makes that initialisation thread-safe, so concurrent
// first callers get the same pair.
ivisession::SessionServices& Services() {
    // Never destroyed: a library unloading after ours may still dispose its
    // sessions from its own exit handlers.
    static auto* table = new ivisession::SessionTable();
    // Built after the table because it keeps a reference to it.
    static auto* services = new ivisession::SessionServices(*table);
    return *services;
}

// Runs one service call behind the C boundary. It is noexcept, so an exception getting past the
// handlers would end the process. Callers invoke Services() inside the lambda so that a failed
// first construction also becomes a status.
template <typename Work>
ViStatus Guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return IVI_ERROR_CANNOT_RECOVER;
    }
}

}  // namespace

extern "C" {

IVI_SESSION_API ViStatus IviSession_New(ViSession* vi) {
    if (vi == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    return Guarded([&] { return Services().New(vi); });
}

IVI_SESSION_API ViStatus IviSession_Dispose(ViSession vi) {
    return Guarded([&] { return Services().Dispose(vi); });
}

IVI_SESSION_API ViStatus IviSession_SetDataPtr(ViSession vi, ViAddr data) {
    return Guarded([&] { return Services().SetDataPtr(vi, data); });
}

IVI_SESSION_API ViStatus IviSession_GetDataPtr(ViSession vi, ViAddr* data) {
    if (data == nullptr) {
        return IVI_ERROR_NULL_POINTER;
    }
    *data = VI_NULL;
    // The services leave *data untouched when the number is unknown or closed, so the null stored
    // beforehand is what the caller reads on failure.
    return Guarded([&] { return Services().GetDataPtr(vi, data); });
}

IVI_SESSION_API ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) {
    return Guarded([&] { return Services().Lock(vi, callerHasLock); });
}

IVI_SESSION_API ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock) {
    return Guarded([&] { return Services().Unlock(vi, callerHasLock); });
}

IVI_SESSION_API ViStatus IviSession_SetError(ViSession vi, ViStatus code, ViConstString description) {
    return Guarded([&] { return Services().SetError(vi, code, description); });
}

IVI_SESSION_API ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* code, ViChar description[]) {
    // CopyOut converts the size to size_t: -1 would become a huge room and the text would no
    // longer be cut to the buffer.
    if (bufferSize < 0) {
        return IVI_ERROR_INVALID_VALUE;
    }
    return Guarded([&] { return Services().GetError(vi, bufferSize, code, description); });
}

}  // extern "C"
