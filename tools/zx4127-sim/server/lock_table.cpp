/*
 * Answers who may do I/O or take a lock from a single map of holders, in which a client has at
 * most one entry. Both checks pass over the asking client's own entry when looking for conflicts.
 * Lock writes without checking, so CanLock has to come first.
 */
#include "server/lock_table.hpp"

namespace zxsim {

bool LockTable::LockedOut(ClientId client) const {
    const auto own = holders_.find(client);
    for (const auto& [holder, lock] : holders_) {
        if (holder == client) continue;
        if (lock.exclusive) return true;
        // If clients 1 and 2 share "a", neither is locked out, while client 3, with no lock or one
        // named "b", is.
        if (own == holders_.end() || own->second.exclusive || own->second.name != lock.name) return true;
    }
    return false;
}

bool LockTable::CanLock(ClientId client, bool exclusive, const std::string& name) const {
    for (const auto& [holder, lock] : holders_) {
        if (holder == client) continue;
        if (lock.exclusive || exclusive || lock.name != name) return false;
    }
    return true;
}

void LockTable::Lock(ClientId client, bool exclusive, const std::string& name) {
    holders_[client] = Lock_{exclusive, exclusive ? std::string() : name};
}

LockTable::Held LockTable::Unlock(ClientId client) {
    const auto it = holders_.find(client);
    if (it == holders_.end()) return Held::kNone;
    const Held held = it->second.exclusive ? Held::kExclusive : Held::kShared;
    // Erased before the listeners run, so that they already see the lock gone.
    holders_.erase(it);
    // A copy: a listener may add another (a server that starts serving).
    const auto listeners = listeners_;
    for (const auto& listener : listeners) listener();
    return held;
}

LockTable::Held LockTable::HeldBy(ClientId client) const {
    const auto it = holders_.find(client);
    if (it == holders_.end()) return Held::kNone;
    return it->second.exclusive ? Held::kExclusive : Held::kShared;
}

bool LockTable::AnyExclusive() const {
    for (const auto& [holder, lock] : holders_) {
        if (lock.exclusive) return true;
    }
    return false;
}

void LockTable::AddReleaseListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

}  // namespace zxsim
