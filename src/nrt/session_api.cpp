// The exported session functions: each validates, runs the common frame or guard, delegates.
#include "ZX4127.h"
#include "nrt/call_frame.hpp"
#include "nrt/error_recording.hpp"
#include "nrt/session_lifecycle.hpp"
#include "platform/ivi_session.hpp"

extern "C" {

// CreateSession sets *vi to 0 before any work and again on failure. Only VI_TRUE itself switches
// idQuery or reset on; another non-zero value counts as off.
ZX4127_API ViStatus ZX4127_InitWithOptions(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset,
                                           ViConstString optionString, ViSession* vi) {
    return nrt::Guarded(
        [&] { return nrt::CreateSession(resourceName, idQuery, reset, optionString, vi, &nrt::MakeDriverSession); });
}

// Same path as ZX4127_InitWithOptions with an empty option string, which is also what a null one
// becomes there.
ZX4127_API ViStatus ZX4127_init(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi) {
    return nrt::Guarded(
        [&] { return nrt::CreateSession(resourceName, idQuery, reset, "", vi, &nrt::MakeDriverSession); });
}

ZX4127_API ViStatus ZX4127_close(ViSession vi) {
    return nrt::Guarded([&] { return nrt::CloseSession(vi); });
}

// Forwards straight to the session services, which take the buffer size before the error code
// pointer.
ZX4127_API ViStatus ZX4127_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]) {
    return IviSession_GetError(vi, bufferSize, errorCode, description);
}

// The 256 is not enforced by the language: the parameter is a plain pointer.
ZX4127_API ViStatus ZX4127_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[256]) {
    return nrt::Guarded([&] { return nrt::ErrorMessage(vi, errorCode, errorMessage); });
}

}  // extern "C"
