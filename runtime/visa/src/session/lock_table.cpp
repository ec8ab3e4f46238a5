/*
 * Grants and releases exclusive and shared locks per resource name, with a bare owner pointer as
 * the holder's identity. One mutex guards the whole map, and one condition variable serves the
 * waiters of all resources, so a woken waiter looks its resource up again and retests the grant
 * rules. A map entry exists only while somebody holds a lock on it; the paths that empty an entry
 * erase it. The table only does the bookkeeping: callers learn from the first and last flags when
 * a lock level begins or ends.
 */
#include "session/lock_table.hpp"

#include <chrono>

#include "vi_visa.h"

namespace zxvisa {

LockTable& LockTable::Instance() {
    // Never destroyed, like the session table: sessions may close during static destruction.
    static LockTable* table = new LockTable;
    return *table;
}

ViStatus LockTable::Lock(const std::string& resource, const void* owner, ViAccessMode type,
                         const std::string& requestedKey, const Deadline& deadline, std::string* grantedKey,
                         bool* firstExclusive, bool* firstShared, const std::atomic<bool>* cancelled) {
    *firstExclusive = false;
    if (firstShared) *firstShared = false;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Checked under the mutex, before anything is granted: a close that set the flag and
        // then took the mutex to wake us can never be missed, nor leave a lock behind.
        if (cancelled && cancelled->load()) return VI_ERROR_ABORT;
        // Looked up afresh on each pass, because the entry may have been erased and made again
        // while the mutex was released in the wait.
        Resource& r = resources_[resource];
        if (type == VI_EXCLUSIVE_LOCK) {
            if (r.exclusiveOwner == owner) {
                ++r.exclusiveCount;
                return VI_SUCCESS_NESTED_EXCLUSIVE;
            }
            bool othersShare = false;
            // The owner's own shared lock does not stand in the way, but another's does: if A and
            // B share, A's exclusive request waits until B has let go.
            for (const auto& h : r.sharedHolders) othersShare = othersShare || h.first != owner;
            if (r.exclusiveOwner == nullptr && !othersShare) {
                r.exclusiveOwner = owner;
                r.exclusiveCount = 1;
                *firstExclusive = true;
                return VI_SUCCESS;
            }
        } else {
            // Together with the exclusive test above this keeps an invariant: while an exclusive
            // lock is held, the only possible shared holder is its owner.
            const bool free = r.exclusiveOwner == nullptr || r.exclusiveOwner == owner;
            auto held = r.sharedHolders.find(owner);
            // A nested request is counted whatever key it brings, and gets the key already in
            // force.
            if (free && held != r.sharedHolders.end()) {
                ++held->second;
                *grantedKey = r.sharedKey;
                return VI_SUCCESS_NESTED_SHARED;
            }
            if (free && r.sharedHolders.empty()) {
                // The counter serves the whole table, so generated keys differ between resources:
                // the first is "zxvisa-shared-1".
                r.sharedKey = requestedKey.empty() ? "zxvisa-shared-" + std::to_string(nextKey_++) : requestedKey;
                r.sharedHolders[owner] = 1;
                *grantedKey = r.sharedKey;
                if (firstShared) *firstShared = true;
                return VI_SUCCESS;
            }
            // A newcomer with an empty or different key is not refused here; it waits until the
            // last shared holder has gone or its deadline passes.
            if (free && !requestedKey.empty() && requestedKey == r.sharedKey) {
                r.sharedHolders[owner] = 1;
                *grantedKey = r.sharedKey;
                if (firstShared) *firstShared = true;
                return VI_SUCCESS;
            }
        }
        // The lookup above may have inserted an empty entry. After this erase r may dangle, so it
        // must not be used before the next pass.
        if (r.Unused()) resources_.erase(resource);
        // Tested after the grant attempt, so even an expired deadline gets one try at a free lock.
        if (deadline.Expired()) return VI_ERROR_TMO;
        if (deadline.Infinite()) {
            changed_.wait(lock);
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(deadline.PollTimeoutMs()));
        }
    }
}

void LockTable::WakeWaiters() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

ViStatus LockTable::Unlock(const std::string& resource, const void* owner, bool* lastExclusive, bool* lastShared) {
    *lastExclusive = false;
    if (lastShared) *lastShared = false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return VI_ERROR_SESN_NLOCKED;
    Resource& r = it->second;
    ViStatus st = VI_SUCCESS;
    auto held = r.sharedHolders.find(owner);
    // Exclusive levels go before shared ones. With exclusive count 2 and shared count 1, three
    // calls return VI_SUCCESS_NESTED_EXCLUSIVE, VI_SUCCESS_NESTED_SHARED and VI_SUCCESS.
    if (r.exclusiveOwner == owner) {
        if (--r.exclusiveCount == 0) {
            r.exclusiveOwner = nullptr;
            *lastExclusive = true;
            if (held != r.sharedHolders.end()) st = VI_SUCCESS_NESTED_SHARED;
        } else {
            st = VI_SUCCESS_NESTED_EXCLUSIVE;
        }
    } else if (held != r.sharedHolders.end()) {
        if (--held->second == 0) {
            r.sharedHolders.erase(held);
            if (lastShared) *lastShared = true;
        } else {
            st = VI_SUCCESS_NESTED_SHARED;
        }
    } else {
        return VI_ERROR_SESN_NLOCKED;
    }
    if (r.Unused()) resources_.erase(it);
    // Waiters of different resources share this condition variable, so waking just one could pick
    // a waiter this change does not help.
    changed_.notify_all();
    return st;
}

// The owner must hold the exclusive lock when this is called; otherwise Unlock would take a shared
// level instead.
void LockTable::UndoExclusive(const std::string& resource, const void* owner) {
    bool last = false;
    (void)Unlock(resource, owner, &last);
}

void LockTable::UndoShared(const std::string& resource, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return;
    // Removes the holder whatever its count, which fits a first grant, where the count is 1.
    it->second.sharedHolders.erase(owner);
    if (it->second.Unused()) resources_.erase(it);
    changed_.notify_all();
}

ViStatus LockTable::CheckAccess(const std::string& resource, const void* owner) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(resource);
    // No entry means that nobody holds a lock, so access is open to all.
    if (it == resources_.end()) return VI_SUCCESS;
    const Resource& r = it->second;
    if (r.exclusiveOwner != nullptr) return r.exclusiveOwner == owner ? VI_SUCCESS : VI_ERROR_RSRC_LOCKED;
    if (r.sharedHolders.empty() || r.sharedHolders.count(owner) != 0) return VI_SUCCESS;
    return VI_ERROR_RSRC_LOCKED;
}

ViAccessMode LockTable::State(const std::string& resource) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return VI_NO_LOCK;
    if (it->second.exclusiveOwner != nullptr) return VI_EXCLUSIVE_LOCK;
    return it->second.sharedHolders.empty() ? VI_NO_LOCK : VI_SHARED_LOCK;
}

void LockTable::ReleaseAll(const std::string& resource, const void* owner, bool* heldExclusive) {
    *heldExclusive = false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = resources_.find(resource);
    if (it == resources_.end()) return;
    Resource& r = it->second;
    // Nested levels are dropped at once, without one Unlock per level.
    if (r.exclusiveOwner == owner) {
        r.exclusiveOwner = nullptr;
        r.exclusiveCount = 0;
        *heldExclusive = true;
    }
    r.sharedHolders.erase(owner);
    if (r.Unused()) resources_.erase(it);
    changed_.notify_all();
}

}  // namespace zxvisa
