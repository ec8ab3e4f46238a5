/*
 * Hands out session numbers and maps each live one to a shared entry, spread over shards with a
 * mutex each. New draws a number and then inserts its entry, Find copies the shared pointer out,
 * and Dispose removes the entry before closing it. The number mutex and a shard mutex are taken in
 * turn, never together.
 */
#include "session_table.hpp"

#include <mutex>
#include <utility>

#include "ivi_session.h"

namespace ivisession {

NumberAllocator::NumberAllocator(ViSession first, ViSession last) : next_(first == VI_NULL ? 1 : first), last_(last) {}

// With first 5 and last 6 this yields 5, then 6, then false. It does no locking, so New calls it
// under numbersMutex_.
bool NumberAllocator::Next(ViSession* number) {
    if (next_ > last_) {
        return false;
    }
    *number = static_cast<ViSession>(next_++);
    return true;
}

ViStatus SessionTable::New(ViSession* number) {
    // Built before any lock, to keep look-ups waiting as briefly as possible.
    auto entry = std::make_shared<SessionEntry>();
    ViSession allocated = VI_NULL;
    {
        std::lock_guard<std::mutex> guard(numbersMutex_);
        if (!numbers_.Next(&allocated)) return IVI_ERROR_OUT_OF_MEMORY;
    }
    Shard& shard = ShardOf(allocated);
    {
        std::lock_guard<std::mutex> guard(shard.mutex);
        // A failed insertion (memory) loses the number, which is never handed out again anyway.
        shard.entries.emplace(allocated, std::move(entry));
    }
    *number = allocated;
    return VI_SUCCESS;
}

ViStatus SessionTable::Dispose(ViSession number, ErrorRecord* last) {
    std::shared_ptr<SessionEntry> entry;
    {
        Shard& shard = ShardOf(number);
        std::lock_guard<std::mutex> guard(shard.mutex);
        auto found = shard.entries.find(number);
        if (found == shard.entries.end()) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        // Taken out under the shard mutex, so of two concurrent disposals one gets the entry and
        // the other finds nothing.
        entry = std::move(found->second);
        shard.entries.erase(found);
    }
    *last = entry->Close();
    return VI_SUCCESS;
}

std::shared_ptr<SessionEntry> SessionTable::Find(ViSession number) const {
    const Shard& shard = ShardOf(number);
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto found = shard.entries.find(number);
    return found == shard.entries.end() ? nullptr : found->second;
}

}  // namespace ivisession
