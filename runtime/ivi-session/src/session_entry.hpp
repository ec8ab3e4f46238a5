// session_entry.h - everything the services keep for one session number.
#pragma once

#include <mutex>

#include "error_record.hpp"
#include "session_lock.hpp"
#include "vi_types.h"

namespace ivisession {

// Shared by the table and every call still working on the number, so that a
// call that raced with the dispose finds a closed entry rather than freed memory.
// Every call on the number writes here (the lock, the mutex, the shared owner count in
// front of it): an entry fills cache lines of its own, so that entries allocated one after
// the other and used from different threads do not share a line.
class alignas(64) SessionEntry {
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

static_assert(alignof(SessionEntry) == 64 && sizeof(SessionEntry) % 64 == 0, "an entry fills whole cache lines");

}  // namespace ivisession
