#include "core/session_table.hpp"

#include <algorithm>

#include "vi_visa.h"

namespace zxvisa {

SessionTable& SessionTable::Instance() {
    // Never destroyed: sessions may still be closed from other static destructors at exit.
    static SessionTable* table = new SessionTable;
    return *table;
}

ViStatus SessionTable::Add(std::shared_ptr<VisaObject> object, ViSession parent, ViSession* number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ == 0) return VI_ERROR_ALLOC;  // every 32-bit number has been handed out
    Entry* parentEntry = nullptr;
    if (parent != 0) {
        auto it = entries_.find(parent);
        if (it == entries_.end()) return VI_ERROR_INV_OBJECT;
        parentEntry = &it->second;
    }
    const ViObject n = next_++;
    Entry entry;
    entry.object = std::move(object);
    entry.parent = parent;
    entries_.emplace(n, std::move(entry));
    if (parentEntry) parentEntry->children.push_back(n);
    *number = n;
    return VI_SUCCESS;
}

std::shared_ptr<VisaObject> SessionTable::Find(ViObject number) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(number);
    return it == entries_.end() ? nullptr : it->second.object;
}

void SessionTable::RemoveLocked(ViObject number, std::vector<std::shared_ptr<VisaObject>>* removed) {
    auto it = entries_.find(number);
    if (it == entries_.end()) return;
    // Children first (a resource manager's sessions, a session's events), so that a session
    // is closed after what depends on it.
    const std::vector<ViObject> children = std::move(it->second.children);
    for (ViObject child : children) RemoveLocked(child, removed);
    it = entries_.find(number);
    if (it->second.parent != 0) {
        auto p = entries_.find(it->second.parent);
        if (p != entries_.end()) {
            auto& kids = p->second.children;
            kids.erase(std::remove(kids.begin(), kids.end(), number), kids.end());
        }
    }
    removed->push_back(std::move(it->second.object));
    entries_.erase(it);
}

std::vector<std::shared_ptr<VisaObject>> SessionTable::Remove(ViObject number) {
    std::vector<std::shared_ptr<VisaObject>> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveLocked(number, &removed);
    return removed;
}

}  // namespace zxvisa
