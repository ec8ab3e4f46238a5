#include "session_table.h"

#include <mutex>
#include <utility>

#include "ivi_session.h"

namespace ivisession {

NumberAllocator::NumberAllocator(ViSession first, ViSession last) : next_(first == VI_NULL ? 1 : first), last_(last) {}

bool NumberAllocator::Next(ViSession* number) {
    if (next_ > last_) {
        return false;
    }
    *number = static_cast<ViSession>(next_++);
    return true;
}

ViStatus SessionTable::New(ViSession* number) {
    // Built before the exclusive lock, to keep look-ups on other numbers waiting
    // as briefly as possible.
    auto entry = std::make_shared<SessionEntry>();
    std::unique_lock<std::shared_mutex> guard(mutex_);
    ViSession allocated = VI_NULL;
    if (!numbers_.Next(&allocated)) {
        return IVI_ERROR_OUT_OF_MEMORY;
    }
    entries_.emplace(allocated, std::move(entry));
    *number = allocated;
    return VI_SUCCESS;
}

ViStatus SessionTable::Dispose(ViSession number, ErrorRecord* last) {
    std::shared_ptr<SessionEntry> entry;
    {
        std::unique_lock<std::shared_mutex> guard(mutex_);
        auto found = entries_.find(number);
        if (found == entries_.end()) {
            return IVI_ERROR_INVALID_SESSION_HANDLE;
        }
        entry = std::move(found->second);
        entries_.erase(found);
    }
    *last = entry->Close();
    return VI_SUCCESS;
}

std::shared_ptr<SessionEntry> SessionTable::Find(ViSession number) const {
    std::shared_lock<std::shared_mutex> guard(mutex_);
    auto found = entries_.find(number);
    return found == entries_.end() ? nullptr : found->second;
}

}  // namespace ivisession
