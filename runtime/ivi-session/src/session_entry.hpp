// session_entry.h - everything the services keep for one session number.
#pragma once

#include <mutex>

#include "error_record.hpp"
#include "session_lock.hpp"
#include "vi_types.h"

namespace ivisession {

// Shared by the table and every call still working on the number, so that a
// call that raced with the dispose finds a closed entry rather than freed memory.
class SessionEntry {
public:
    // Each returns false once the entry is closed; the caller then treats the
    // number as not allocated.
    bool SetData(ViAddr data);
    bool GetData(ViAddr* data);
    bool SetError(ViStatus code, ViConstString description);
    bool GetError(ErrorRecord* copy);

    // Marks the entry disposed, wakes the lock's waiters and hands back the record.
    ErrorRecord Close();

    SessionLock& Lock() { return lock_; }

private:
    std::mutex mutex_;  // guards the fields below, never held while waiting
    bool closed_ = false;
    ViAddr data_ = nullptr;
    ErrorRecord record_;
    SessionLock lock_;
};

}  // namespace ivisession
