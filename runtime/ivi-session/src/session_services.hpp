// session_services.h - the behaviour behind the IviSession_* functions, on one table.
#pragma once

#include "session_table.hpp"
#include "vi_types.h"

namespace ivisession {

// Arguments are already checked by the exported shells; pointers given here
// are valid unless documented as optional.
class SessionServices {
public:
    explicit SessionServices(SessionTable& table) : table_(table) {}

    ViStatus New(ViSession* vi);
    ViStatus Dispose(ViSession vi);
    ViStatus SetDataPtr(ViSession vi, ViAddr data);
    ViStatus GetDataPtr(ViSession vi, ViAddr* data);
    ViStatus Lock(ViSession vi, ViBoolean* callerHasLock);    // callerHasLock optional
    ViStatus Unlock(ViSession vi, ViBoolean* callerHasLock);  // callerHasLock optional
    ViStatus SetError(ViSession vi, ViStatus code, ViConstString description);
    ViStatus GetError(ViSession vi, ViInt32 bufferSize, ViStatus* code, ViChar* description);

private:
    SessionTable& table_;
};

}  // namespace ivisession
