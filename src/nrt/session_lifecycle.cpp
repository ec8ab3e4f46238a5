#include "nrt/session_lifecycle.hpp"

#include <string>

#include "ZX4127.h"
#include "nrt/call_frame.hpp"
#include "platform/ivi_session.hpp"

namespace nrt {

ViStatus CreateSession(ViConstString resourceName, ViBoolean idQuery, ViBoolean reset, ViConstString optionString,
                       ViSession* vi, SessionFactory factory) {
    if (vi == nullptr) return IVI_ERROR_NULL_POINTER;
    *vi = 0;
    if (resourceName == nullptr) return IVI_ERROR_NULL_POINTER;

    ViStatus status = IviSession_New(vi);
    if (status < VI_SUCCESS) return status;

    std::unique_ptr<DriverSession> session;
    bool escaped = true;
    status = Guarded([&]() -> ViStatus {
        session = factory(*vi);
        RegisterSession(*vi, session.get());
        const ViStatus bindStatus = IviSession_SetDataPtr(*vi, static_cast<DriverSession*>(session.get()));
        const ViStatus result =
            bindStatus < VI_SUCCESS
                ? bindStatus
                : session->Initialize(resourceName, idQuery == VI_TRUE, reset == VI_TRUE,
                                      optionString == nullptr ? std::string() : std::string(optionString));
        escaped = false;
        return result;
    });
    if (status >= VI_SUCCESS) {
        session.release();  // now owned by its number until ZX4127_close
        return status;
    }
    // Initialization closes its I/O on every failure it reports; an escaping exception did not.
    if (escaped && session) Guarded([&] { return session->Close(); });
    UnregisterSession(*vi);
    session.reset();
    IviSession_Dispose(*vi);
    *vi = 0;
    return status;
}

ViStatus CloseSession(ViSession vi) {
    ViAddr data = VI_NULL;
    if (IviSession_GetDataPtr(vi, &data) < VI_SUCCESS) return IVI_ERROR_INVALID_SESSION_HANDLE;
    const ViStatus lockStatus = IviSession_Lock(vi, VI_NULL);
    if (lockStatus < VI_SUCCESS) return lockStatus;
    {
        SessionUnlocker unlock(vi);
        data = VI_NULL;
        const ViStatus lookup = IviSession_GetDataPtr(vi, &data);
        if (lookup < VI_SUCCESS) return lookup;
        // Another driver's number, or one bound to nothing: not ours to close.
        if (data == VI_NULL || !IsOwnSession(vi, data)) return IVI_ERROR_INVALID_SESSION_HANDLE;

        // From here no call reaches the session through its number, and no new service-request
        // callback starts.
        UnregisterSession(vi);
        if (HandlersHold(vi, data)) {
            // A callback of this session may be waiting for this lock (a nested serial poll):
            // let it in (its calls now find no session of ours) and wait until every callback
            // is done, so that none runs once the close has returned.
            IviSession_Unlock(vi, VI_NULL);
            WaitForHandlers(vi, data);
            const ViStatus relock = IviSession_Lock(vi, VI_NULL);
            (void)relock;  // only this close can dispose the number, so the lock is ours again
        }
        std::unique_ptr<DriverSession> session(static_cast<DriverSession*>(data));
        Guarded([&] { return session->Finalize(); });  // a failing close does not stop the teardown
        session.reset();
        IviSession_SetDataPtr(vi, VI_NULL);
        // Closing is no failure: whatever the session recorded is not carried into VI_NULL's record.
        IviSession_SetError(vi, VI_SUCCESS, "");
    }
    return IviSession_Dispose(vi);
}

}  // namespace nrt
