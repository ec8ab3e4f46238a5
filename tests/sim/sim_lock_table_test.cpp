// The lock table that the HiSLIP and VXI-11 servers of one device share: who may lock, who is
// locked out, and that a release tells the servers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lock_table.hpp"

namespace {

using zxsim::LockTable;

// Asks the lock table two separate questions: whether a client may take a lock, and whether locks
// already held shut it out. The first test fills a new table from each row's holders and asks
// both; the second takes one table through locks and releases while counting listener calls. A
// shared lock has a name, which another client must match to join it.
struct Held {
    zxsim::ClientId client;
    bool exclusive;
    std::string name;
};

struct Case {
    const char* what;
    std::vector<Held> holders;
    zxsim::ClientId client;  // asks
    bool exclusive;
    std::string name;
    bool canLock;
    bool lockedOut;
};

TEST(LockTable, WhoMayLockAndWhoIsLockedOut) {
    // The two answers can both be true: client 1 may join "bench", but is locked out until it has
    // done so. Once it is a sharer itself, the other sharer no longer shuts it out.
    const Case cases[] = {
        {"a free device", {}, 1, true, "", true, false},
        {"the holder itself", {{1, true, ""}}, 1, true, "", true, false},
        {"another's exclusive lock", {{2, true, ""}}, 1, false, "bench", false, true},
        {"a shared lock of the same name", {{2, false, "bench"}}, 1, false, "bench", true, true},
        {"a shared lock, exclusive asked", {{2, false, "bench"}}, 1, true, "", false, true},
        {"a shared lock of another name", {{2, false, "bench"}}, 1, false, "rack", false, true},
        {"a sharer among sharers", {{1, false, "bench"}, {2, false, "bench"}}, 1, false, "bench", true, false},
        {"no client (0): any lock", {{2, false, "bench"}}, 0, true, "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LockTable table;
        for (const Held& held : c.holders) table.Lock(held.client, held.exclusive, held.name);
        EXPECT_EQ(table.CanLock(c.client, c.exclusive, c.name), c.canLock);
        EXPECT_EQ(table.LockedOut(c.client), c.lockedOut);
    }
}

TEST(LockTable, AReleaseTellsEveryListenerAndSaysWhatWentWith) {
    LockTable table;
    int told = 0;
    table.AddReleaseListener([&] { ++told; });
    table.AddReleaseListener([&] { ++told; });
    // Unlocking a client that holds nothing returns kNone and calls no listener.
    EXPECT_EQ(table.Unlock(1), LockTable::Held::kNone);
    EXPECT_EQ(told, 0);
    table.Lock(1, false, "bench");
    table.Lock(2, false, "bench");
    EXPECT_EQ(table.Holders(), 2u);
    EXPECT_FALSE(table.AnyExclusive());
    EXPECT_EQ(table.Unlock(1), LockTable::Held::kShared);
    // One release reaches both listeners, even though client 2 still holds its share.
    EXPECT_EQ(told, 2);
    EXPECT_EQ(table.HeldBy(2), LockTable::Held::kShared);
    EXPECT_EQ(table.Unlock(2), LockTable::Held::kShared);
    table.Lock(3, true, "ignored");
    EXPECT_TRUE(table.AnyExclusive());
    EXPECT_EQ(table.Unlock(3), LockTable::Held::kExclusive);
    EXPECT_EQ(table.Holders(), 0u);
}

}  // namespace
