// session_double.hpp - in-memory IVI session services (IviSession_* of ivi_session.h)
// with the behaviour the header documents, plus inspection for tests.
//
// Choices: numbers start at 1 and are never reused, not even across Reset, so a number
// kept from an earlier test stays invalid. Unlock by a thread that does not hold the
// lock is IVI_ERROR_INVALID_VALUE. GetError does not clear the record.
#pragma once

#include <cstddef>
#include <string>

#include "call_log.hpp"
#include "ivi_session.h"

namespace doubles {
namespace session {

struct ErrorRecord {
    ViStatus code;
    std::string description;
};

// The record of vi, or the calling thread's VI_NULL record for VI_NULL and numbers that
// are not allocated.
ErrorRecord Error(ViSession vi);
bool IsAllocated(ViSession vi);
std::size_t AllocatedCount();
// Depth of the lock held by any thread; 0 when free or not allocated.
int LockDepth(ViSession vi);

}  // namespace session
}  // namespace doubles
