/*
 * Hands out numbers for objects inside loaded stores and resolves them again, all under one mutex.
 * One map leads from a number to its object and content, the other from a store to the numbers
 * derived from it, and both must change under the same lock. A store has to be added before
 * anything can derive from it; disposing of it removes its whole set, and later additions for it
 * fail. Lookups return copies, so callers read the content without holding the lock.
 */
#include "handle_table.hpp"

#include "pending_error.hpp"

namespace ivicfg {

// Every alternative of ObjectRef needs a kKind, or this does not compile. The result is a string
// literal and needs no freeing.
const char* KindOf(const ObjectRef& object) {
    return std::visit([](const auto& ref) { return std::decay_t<decltype(ref)>::kKind; }, object);
}

HandleTable& HandleTable::Instance() {
    static HandleTable table;
    return table;
}

// Must run with mutex_ held. Once next_ has wrapped to 0 it stays there, so each later call fails
// too.
ViStatus HandleTable::NextNumber(IviConfigHandle& handle) {
    // 0 is the null handle; after 2^32 - 1 numbers the table refuses rather than reuse one.
    if (next_ == 0) return Fail(IVICONFIG_ERROR_OUT_OF_MEMORY, "all handle numbers of this process are used up");
    handle = next_++;
    return VI_SUCCESS;
}

ViStatus HandleTable::AddStore(IviConfigHandle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    IviConfigHandle number = 0;
    const ViStatus status = NextNumber(number);
    if (status < VI_SUCCESS) return status;
    // Creates the empty set that marks the store as open; AddDerived refuses a store without one.
    derived_[number];
    entries_.emplace(number, HandleEntry{number, nullptr, StoreObject{}});
    handle = number;
    return VI_SUCCESS;
}

ViStatus HandleTable::AddDerived(IviConfigHandle store, std::shared_ptr<const StoreContent> content, ObjectRef object,
                                 IviConfigHandle& handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto owner = derived_.find(store);
    if (owner == derived_.end())
        return Fail(IVICONFIG_ERROR_INVALID_HANDLE, "the configuration store was closed while the call ran");
    IviConfigHandle number = 0;
    const ViStatus status = NextNumber(number);
    if (status < VI_SUCCESS) return status;
    owner->second.insert(number);
    entries_.emplace(number, HandleEntry{store, std::move(content), std::move(object)});
    handle = number;
    return VI_SUCCESS;
}

std::optional<HandleEntry> HandleTable::Find(IviConfigHandle handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it == entries_.end()) return std::nullopt;
    // The copy shares ownership of the content, which keeps the object's pointers valid after the
    // lock is gone.
    return it->second;
}

bool HandleTable::SetStoreContent(IviConfigHandle store, std::shared_ptr<const StoreContent> content) {
    std::shared_ptr<const StoreContent> previous;  // released outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(store);
    if (it == entries_.end() || !std::holds_alternative<StoreObject>(it->second.object)) return false;
    // Handles derived earlier hold their own reference to the old content and go on reading it.
    previous = std::move(it->second.content);
    it->second.content = std::move(content);
    return true;
}

bool HandleTable::Dispose(IviConfigHandle handle) {
    std::vector<HandleEntry> released;  // destroyed after the lock is dropped
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = entries_.find(handle);
        if (it == entries_.end()) return false;
        const IviConfigHandle store = it->second.store;
        if (store == handle) {
            auto owned = derived_.find(store);
            if (owned != derived_.end()) {
                for (IviConfigHandle number : owned->second) {
                    auto entry = entries_.find(number);
                    // AddDerived records the number before the entry, so a failed insertion can
                    // leave a number without one.
                    if (entry == entries_.end()) continue;
                    released.push_back(std::move(entry->second));
                    entries_.erase(entry);
                }
                derived_.erase(owned);
            }
        } else {
            // Ownership is flat: freeing a collection does not free the items taken from it, since
            // those belong to the store.
            auto owned = derived_.find(store);
            if (owned != derived_.end()) owned->second.erase(handle);
        }
        released.push_back(std::move(it->second));
        entries_.erase(it);
    }
    return true;
}

}  // namespace ivicfg
