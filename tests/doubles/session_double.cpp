/*
 * Keeps a table of numbered sessions, each with a data pointer, an error record and a re-entrant
 * lock, and serves it through the C functions. Each C function runs inside Guard and calls Enter
 * first, so an injected status is returned before the table is touched. One mutex protects the
 * table and is held only briefly; a session's own lock is the owner and depth in its entry, and
 * threads waiting for it sleep on a condition variable. Errors belong to a session or, for
 * VI_NULL, to the calling thread, and disposing of a session moves its error to that thread.
 */
#include "session_double.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "doubles_internal.hpp"

namespace doubles {
namespace session {
namespace {

// The owner means something only while depth is above 0. The data pointer is stored for the caller
// and never freed here.
struct Entry {
    ViAddr data = nullptr;
    std::thread::id owner;
    int depth = 0;
    ErrorRecord error{VI_SUCCESS, ""};
};

// The last number only grows and survives ResetState, which is why a number from an earlier test
// can't become valid again.
struct State {
    std::mutex mutex;
    // Shared by the waiters of all sessions, so it is signalled with notify_all and each waiter
    // checks its own session again.
    std::condition_variable lockReleased;
    ViSession lastNumber = 0;
    std::map<ViSession, Entry> sessions;
    std::map<std::thread::id, ErrorRecord> nullRecords;
};

// Built on first use, so no other static object can meet it unconstructed.
State& TheState() {
    static State state;
    return state;
}

// Both callers hold the mutex.
ErrorRecord& NullRecord(State& s) {
    // emplace leaves an existing record alone, so only a thread's first access creates an empty
    // one.
    auto inserted = s.nullRecords.emplace(std::this_thread::get_id(), ErrorRecord{VI_SUCCESS, ""});
    return inserted.first->second;
}

// Must be called with the mutex held, and the reference is to be used before it is released.
ErrorRecord& RecordOf(State& s, ViSession vi) {
    auto it = s.sessions.find(vi);
    return it == s.sessions.end() ? NullRecord(s) : it->second.error;
}

std::string BooleanPointerText(const ViBoolean* p) { return p ? std::to_string(*p) : "<null>"; }

// Runs the work of one C function: no exception leaves it.
template <typename Work>
ViStatus Guard(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return IVI_ERROR_INVALID_VALUE;
    }
}

}  // namespace

ErrorRecord Error(ViSession vi) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return RecordOf(s, vi);
}

bool IsAllocated(ViSession vi) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sessions.count(vi) != 0;
}

std::size_t AllocatedCount() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sessions.size();
}

int LockDepth(ViSession vi) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.sessions.find(vi);
    return it == s.sessions.end() ? 0 : it->second.depth;
}

namespace detail {
// Removes sessions even while they are locked.
void ResetState() {
    State& s = TheState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.sessions.clear();
        s.nullRecords.clear();
    }
    // Waiters of the removed numbers wake and fail.
    s.lockReleased.notify_all();
}
}  // namespace detail

}  // namespace session
}  // namespace doubles

using doubles::session::Entry;
using doubles::session::ErrorRecord;
using doubles::session::Guard;
using doubles::session::State;
using doubles::session::TheState;

extern "C" {

ViStatus IviSession_New(ViSession* vi) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter("IviSession_New", {})) return *injected;
        if (!vi) return IVI_ERROR_NULL_POINTER;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The next increment would wrap to 0, which is VI_NULL.
        if (s.lastNumber == 0xFFFFFFFFu) return IVI_ERROR_OUT_OF_MEMORY;
        const ViSession number = ++s.lastNumber;
        s.sessions.emplace(number, Entry{});
        *vi = number;
        return VI_SUCCESS;
    });
}

ViStatus IviSession_Dispose(ViSession vi) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter("IviSession_Dispose", {std::to_string(vi)})) return *injected;
        State& s = TheState();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.sessions.find(vi);
            if (it == s.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
            // The reason a session failed must outlive its number.
            if (it->second.error.code != VI_SUCCESS) {
                // The record goes to the thread that disposes, not to the one that set the error.
                // A session without an error leaves that thread's record as it was.
                doubles::session::NullRecord(s) = it->second.error;
            }
            s.sessions.erase(it);
        }
        // Waiters must wake to find their entry gone; otherwise they would sleep on.
        s.lockReleased.notify_all();
        return VI_SUCCESS;
    });
}

ViStatus IviSession_SetDataPtr(ViSession vi, ViAddr data) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                doubles::detail::Enter("IviSession_SetDataPtr", {std::to_string(vi), doubles::PointerText(data)})) {
            return *injected;
        }
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(vi);
        if (it == s.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
        it->second.data = data;
        return VI_SUCCESS;
    });
}

ViStatus IviSession_GetDataPtr(ViSession vi, ViAddr* data) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter("IviSession_GetDataPtr", {std::to_string(vi)})) return *injected;
        if (!data) return IVI_ERROR_NULL_POINTER;
        *data = VI_NULL;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(vi);
        if (it == s.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
        *data = it->second.data;
        return VI_SUCCESS;
    });
}

ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter(
                "IviSession_Lock", {std::to_string(vi), doubles::session::BooleanPointerText(callerHasLock)})) {
            return *injected;
        }
        State& s = TheState();
        std::unique_lock<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(vi);
        if (it == s.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
        // A caller whose flag says it already holds the lock gets no second level, so one unlock
        // is enough for it.
        if (callerHasLock && *callerHasLock == VI_TRUE) return VI_SUCCESS;
        const std::thread::id self = std::this_thread::get_id();
        for (;;) {
            // Looked up again on each round, because the wait releases the mutex and the entry may
            // have been erased meanwhile.
            it = s.sessions.find(vi);
            // Reached after a wait; a number that was unknown from the start is reported as an
            // invalid handle above.
            if (it == s.sessions.end()) return IVI_ERROR_SESSION_CLOSED;
            // Either free or already held by this thread, which then goes one level deeper.
            if (it->second.depth == 0 || it->second.owner == self) break;
            s.lockReleased.wait(lock);
        }
        it->second.owner = self;
        ++it->second.depth;
        if (callerHasLock) *callerHasLock = VI_TRUE;
        return VI_SUCCESS;
    });
}

ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter(
                "IviSession_Unlock", {std::to_string(vi), doubles::session::BooleanPointerText(callerHasLock)})) {
            return *injected;
        }
        State& s = TheState();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.sessions.find(vi);
            if (it == s.sessions.end()) return IVI_ERROR_INVALID_SESSION_HANDLE;
            // The counterpart of the flag in IviSession_Lock: a caller that took nothing releases
            // nothing.
            if (callerHasLock && *callerHasLock == VI_FALSE) return VI_SUCCESS;
            Entry& entry = it->second;
            if (entry.depth == 0 || entry.owner != std::this_thread::get_id()) return IVI_ERROR_INVALID_VALUE;
            // From depth 2 to 1 the thread stays owner, and nobody needs waking.
            if (--entry.depth > 0) return VI_SUCCESS;
            entry.owner = std::thread::id();
            if (callerHasLock) *callerHasLock = VI_FALSE;
        }
        s.lockReleased.notify_all();
        return VI_SUCCESS;
    });
}

ViStatus IviSession_SetError(ViSession vi, ViStatus code, ViConstString description) {
    return Guard([&]() -> ViStatus {
        if (auto injected = doubles::detail::Enter(
                "IviSession_SetError",
                {std::to_string(vi), doubles::Hex(static_cast<ViUInt32>(code)), doubles::Text(description)})) {
            return *injected;
        }
        std::string text = description ? description : "";
        if (text.size() > IVI_SESSION_MAX_DESCRIPTION) text.resize(IVI_SESSION_MAX_DESCRIPTION);
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // Without this check RecordOf would fall back to the thread's record and store the error
        // of an unknown session there.
        if (vi != VI_NULL && s.sessions.count(vi) == 0) return IVI_ERROR_INVALID_SESSION_HANDLE;
        doubles::session::RecordOf(s, vi) = ErrorRecord{code, std::move(text)};
        return VI_SUCCESS;
    });
}

ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* code, ViChar description[]) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                doubles::detail::Enter("IviSession_GetError", {std::to_string(vi), std::to_string(bufferSize)})) {
            return *injected;
        }
        if (bufferSize < 0) return IVI_ERROR_INVALID_VALUE;
        // Error takes the mutex itself and returns a copy, so the mutex must not be held here.
        ErrorRecord record = doubles::session::Error(vi);
        if (code) *code = record.code;
        const ViInt32 needed = static_cast<ViInt32>(record.description.size()) + 1;
        if (bufferSize == 0 || !description) return needed;
        // The size is at least 1 at this point, so the subtraction can't wrap.
        const std::size_t copied =
            std::min<std::size_t>(record.description.size(), static_cast<std::size_t>(bufferSize) - 1);
        record.description.copy(description, copied);
        description[copied] = '\0';
        return needed > bufferSize ? needed : VI_SUCCESS;
    });
}

}  // extern "C"
