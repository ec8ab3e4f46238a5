// The library's resource locks (viLock / viUnlock), shared by every session of the process.
// A resource is known by its canonical name with the host in lower case, so two sessions of
// one instrument meet here however their names were written (the same host address or name).
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "transport/io_wait.hpp"
#include "vi_types.h"

namespace zxvisa {

class LockTable {
public:
    static LockTable& Instance();

    // Waits until the lock can be granted or the deadline passes (VI_ERROR_TMO).
    // type: VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK. requestedKey (shared only) is empty for a
    // key chosen by the library; *grantedKey receives the key of a shared lock.
    // VI_SUCCESS_NESTED_EXCLUSIVE / VI_SUCCESS_NESTED_SHARED when the owner already held it;
    // *firstExclusive tells that the owner now holds an exclusive lock it did not hold before,
    // *firstShared (when given) the same of a shared lock.
    // cancelled (when given) is the owner's closing flag: once it is set (and WakeWaiters
    // called), the wait ends with VI_ERROR_ABORT and nothing is granted.
    ViStatus Lock(const std::string& resource, const void* owner, ViAccessMode type, const std::string& requestedKey,
                  const Deadline& deadline, std::string* grantedKey, bool* firstExclusive, bool* firstShared = nullptr,
                  const std::atomic<bool>* cancelled = nullptr);
    // Wakes every waiting Lock so that it looks at its cancelled flag again; a closing session
    // calls it after setting its flag.
    void WakeWaiters();
    // Releases one level: the exclusive lock first, else the shared one. VI_ERROR_SESN_NLOCKED
    // when the owner holds none. *lastExclusive tells that the owner's exclusive lock is gone.
    // *lastShared (when given) tells that the owner's shared lock is gone.
    ViStatus Unlock(const std::string& resource, const void* owner, bool* lastExclusive, bool* lastShared = nullptr);
    // Undoes a Lock whose device part failed: drops one exclusive level without waking anyone
    // in between.
    void UndoExclusive(const std::string& resource, const void* owner);
    // The same for a first shared lock whose device part failed.
    void UndoShared(const std::string& resource, const void* owner);
    // VI_SUCCESS when owner may use the resource now, VI_ERROR_RSRC_LOCKED when another
    // session's lock keeps it out.
    ViStatus CheckAccess(const std::string& resource, const void* owner) const;
    // VI_NO_LOCK, VI_EXCLUSIVE_LOCK or VI_SHARED_LOCK: the lock state of the resource.
    ViAccessMode State(const std::string& resource) const;
    // Drops every lock the owner holds (its session is closing); *heldExclusive tells whether
    // one of them was exclusive.
    void ReleaseAll(const std::string& resource, const void* owner, bool* heldExclusive);

private:
    struct Resource {
        const void* exclusiveOwner = nullptr;
        unsigned exclusiveCount = 0;
        std::string sharedKey;
        std::map<const void*, unsigned> sharedHolders;
        bool Unused() const { return exclusiveOwner == nullptr && sharedHolders.empty(); }
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Resource> resources_;
    unsigned long long nextKey_ = 1;
};

}  // namespace zxvisa
