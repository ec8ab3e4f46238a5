#include "session_services.hpp"

#include <utility>

#include "error_record.hpp"
#include "ivi_session.h"

namespace ivisession {

namespace {

// Per thread, so that the reason one thread's open failed is not overwritten
// by another thread's failure before it is read.
ErrorRecord& ThreadRecord() {
    thread_local ErrorRecord record;
    return record;
}

}  // namespace

ViStatus SessionServices::New(ViSession* vi) { return table_.New(vi); }

ViStatus SessionServices::Dispose(ViSession vi) {
    ErrorRecord last;
    const ViStatus status = table_.Dispose(vi, &last);
    if (status < VI_SUCCESS) {
        return status;
    }
    if (last.HoldsError()) {
        ThreadRecord() = std::move(last);
    }
    return VI_SUCCESS;
}

ViStatus SessionServices::SetDataPtr(ViSession vi, ViAddr data) {
    auto entry = table_.Find(vi);
    if (!entry || !entry->SetData(data)) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    return VI_SUCCESS;
}

ViStatus SessionServices::GetDataPtr(ViSession vi, ViAddr* data) {
    auto entry = table_.Find(vi);
    if (!entry || !entry->GetData(data)) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    return VI_SUCCESS;
}

ViStatus SessionServices::Lock(ViSession vi, ViBoolean* callerHasLock) {
    auto entry = table_.Find(vi);
    if (!entry) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock == VI_TRUE) {
        return VI_SUCCESS;
    }
    // The shared entry keeps the lock alive while this thread waits, even if
    // the number is disposed meanwhile.
    const ViStatus status = entry->Lock().Acquire();
    if (status < VI_SUCCESS) {
        return status;
    }
    if (callerHasLock != nullptr) {
        *callerHasLock = VI_TRUE;
    }
    return VI_SUCCESS;
}

ViStatus SessionServices::Unlock(ViSession vi, ViBoolean* callerHasLock) {
    auto entry = table_.Find(vi);
    if (!entry) {
        return IVI_ERROR_INVALID_SESSION_HANDLE;
    }
    if (callerHasLock != nullptr && *callerHasLock != VI_TRUE) {
        return VI_SUCCESS;
    }
    const ViStatus status = entry->Lock().Release();
    if (status < VI_SUCCESS) {
        return status;
    }
    if (callerHasLock != nullptr) {
        *callerHasLock = VI_FALSE;
    }
    return VI_SUCCESS;
}

ViStatus SessionServices::SetError(ViSession vi, ViStatus code, ViConstString description) {
    if (vi == VI_NULL) {
        ThreadRecord().Set(code, description);
        return VI_SUCCESS;
    }
    // A number that is not (or no longer) allocated stores nothing: it must not overwrite the
    // thread's record, which may hold why an open failed.
    auto entry = table_.Find(vi);
    if (!entry || !entry->SetError(code, description)) return IVI_ERROR_INVALID_SESSION_HANDLE;
    return VI_SUCCESS;
}

ViStatus SessionServices::GetError(ViSession vi, ViInt32 bufferSize, ViStatus* code, ViChar* description) {
    auto entry = vi == VI_NULL ? nullptr : table_.Find(vi);
    ErrorRecord copy;
    if (entry && entry->GetError(&copy)) {
        return copy.CopyOut(bufferSize, code, description);
    }
    return ThreadRecord().CopyOut(bufferSize, code, description);
}

}  // namespace ivisession
