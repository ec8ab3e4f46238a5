/*
 * Holds the state of one session number and guards it with mutex_. Each accessor tests closed_
 * under that mutex and reports false after Close, leaving its output untouched. Close retires the
 * fields first and then the separate session lock.
 */
#include "session_entry.hpp"

#include <utility>

namespace ivisession {

bool SessionEntry::SetData(ViAddr data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
        return false;
    }
    data_ = data;
    return true;
}

bool SessionEntry::GetData(ViAddr* data) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
        return false;
    }
    *data = data_;
    return true;
}

bool SessionEntry::SetError(ViStatus code, ViConstString description) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
        return false;
    }
    record_.Set(code, description);
    return true;
}

bool SessionEntry::GetError(ErrorRecord* copy) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_) {
        return false;
    }
    *copy = record_;
    return true;
}

ErrorRecord SessionEntry::Close() {
    ErrorRecord last;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        closed_ = true;
        data_ = nullptr;
        last = std::move(record_);
    }
    // Called after mutex_ is released, so the two mutexes are not nested.
    lock_.Close();
    return last;
}

}  // namespace ivisession
