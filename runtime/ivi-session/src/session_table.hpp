// session_table.h - allocation and look-up of session numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "session_entry.hpp"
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
    // Numbers are spread over shards, each on cache lines of its own: look-ups of different
    // numbers (consecutive ones always) take different locks and write different lines. The
    // work on an entry happens after the shard's lock is released.
    static constexpr std::size_t kShards = 64;
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        std::unordered_map<ViSession, std::shared_ptr<SessionEntry>> entries;
    };
    Shard& ShardOf(ViSession number) { return shards_[number % kShards]; }
    const Shard& ShardOf(ViSession number) const { return shards_[number % kShards]; }

    std::mutex numbersMutex_;  // guards numbers_ alone
    NumberAllocator numbers_;
    Shard shards_[kShards];
};

}  // namespace ivisession
