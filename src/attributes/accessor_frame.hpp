// The frame every attribute getter and setter runs around its work: map the number, take the
// session lock, refuse a null output pointer (getters), fetch the object, release the lock on
// every path.
#pragma once

#include "ZX4127.h"
#include "nrt/call_frame.hpp"
#include "nrt/error_recording.hpp"

namespace attributes {

// A session whose number is bound to no object answers VI_ERROR_INV_OBJECT, as every other
// exported function does.
template <typename Session, typename Work>
ViStatus SetterFrame(ViSession vi, Work&& work) {
    return nrt::WithSession<Session>(vi, VI_ERROR_INV_OBJECT, work);
}

template <typename Session, typename Value, typename Work>
ViStatus GetterFrame(ViSession vi, const char* getterName, Value* output, Work&& work) {
    return nrt::WithLockedSession<Session>(vi, [&](Session* session) -> ViStatus {
        if (output == nullptr) return nrt::RecordNullPointer(vi, getterName, "AttributeValue");
        if (session == nullptr) return VI_ERROR_INV_OBJECT;
        return work(*session);
    });
}

}  // namespace attributes
