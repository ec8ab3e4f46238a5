// session_table.h - allocation and look-up of session numbers.
#ifndef IVI_SESSION_SESSION_TABLE_H
#define IVI_SESSION_SESSION_TABLE_H

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <unordered_map>

#include "session_entry.h"
#include "vi_types.h"

namespace ivisession {

// Hands out the numbers first..last once each, counting up; VI_NULL never.
class NumberAllocator {
public:
    explicit NumberAllocator(ViSession first = 1, ViSession last = 0xFFFFFFFFu);
    // False when every number of the range has been handed out.
    bool Next(ViSession* number);

private:
    std::uint64_t next_;
    std::uint64_t last_;
};

class SessionTable {
public:
    explicit SessionTable(NumberAllocator numbers = NumberAllocator()) : numbers_(numbers) {}

    ViStatus New(ViSession* number);
    // Removes the number and closes its entry; the entry's record is returned
    // through *last. IVI_ERROR_INVALID_SESSION_HANDLE when not allocated.
    ViStatus Dispose(ViSession number, ErrorRecord* last);
    // Null when the number is not allocated.
    std::shared_ptr<SessionEntry> Find(ViSession number) const;

private:
    // Shared for look-ups, exclusive only to add or remove a number: the work on
    // an entry happens after this lock is released.
    mutable std::shared_mutex mutex_;
    NumberAllocator numbers_;
    std::unordered_map<ViSession, std::shared_ptr<SessionEntry>> entries_;
};

}  // namespace ivisession

#endif
