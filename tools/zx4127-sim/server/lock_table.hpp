// The locks of one device, shared by every protocol server that serves it: a HiSLIP
// session's lock excludes VXI-11 links of the same device and the reverse. A client holds
// at most one lock: exclusive, or shared under a name (clients sharing one name share it).
// A client with no lock (or another name) is locked out by any lock of another client.
// Runs on the event loop's thread, as the servers do.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zxsim {

// A client of the device (a HiSLIP session, a VXI-11 link); 0 is none.
using ClientId = std::uint64_t;

class LockTable {
public:
    enum class Held { kNone, kExclusive, kShared };

    // Another client's lock bars `client`'s I/O.
    bool LockedOut(ClientId client) const;
    // `client` could take the lock now (exclusive, or shared under `name`); a client that
    // already holds a lock may change it only when no other client holds one that conflicts.
    // ClientId 0 asks whether the device is free of every lock.
    bool CanLock(ClientId client, bool exclusive, const std::string& name) const;
    // Takes the lock; the caller checked CanLock. Replaces the client's own lock.
    void Lock(ClientId client, bool exclusive, const std::string& name);
    // Drops the client's lock (none: nothing happens) and tells the listeners; returns what
    // it held.
    Held Unlock(ClientId client);
    Held HeldBy(ClientId client) const;
    bool AnyExclusive() const;
    std::size_t Holders() const { return holders_.size(); }

    // Called after each release, so that every server retries what waits for a lock. The
    // listener must not run waiting calls in place (it runs inside the releasing call):
    // it defers them to the loop.
    void AddReleaseListener(std::function<void()> listener);

private:
    struct Lock_ {
        bool exclusive = false;
        std::string name;  // of a shared lock
    };
    std::map<ClientId, Lock_> holders_;
    std::vector<std::function<void()>> listeners_;
};

}  // namespace zxsim
