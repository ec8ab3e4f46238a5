// The session services under threads (run under ThreadSanitizer by scripts/hardening.sh):
// numbers are allocated, bound and disposed while other threads lock, read, record and unlock
// them. Every call either works on a live number or reports it gone; nothing else.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ivi_session.h"
#include "support/watchdog.hpp"

namespace {

constexpr int kOwners = 2;
constexpr int kCallers = 6;
constexpr int kRounds = 3000;       // per caller
constexpr int kMaxCycles = 100000;  // per owner, a bound in case the callers stall
constexpr std::size_t kSlots = 8;

struct Counts {
    std::atomic<int> locked{0};
    std::atomic<int> unexpected{0};
    std::atomic<ViStatus> last{0};
    void Expect(bool ok, ViStatus status) {
        if (!ok) {
            ++unexpected;
            last = status;
        }
    }
};

TEST(SessionServicesThreads, NumbersComeAndGoWhileOthersCall) {
    zxtest::Watchdog watchdog(std::chrono::seconds(60));
    std::array<std::atomic<ViSession>, kSlots> slots{};
    std::array<int, kSlots> objects{};
    std::atomic<int> callersDone{0};
    Counts counts;
    // Every slot holds a number before the callers start.
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
        ASSERT_EQ(IviSession_SetDataPtr(vi, &objects[slot]), VI_SUCCESS);
        slots[slot] = vi;
    }
    std::vector<std::thread> threads;
    for (int o = 0; o < kOwners; ++o) {
        threads.emplace_back([&, o] {
            for (int cycle = 0; cycle < kMaxCycles && callersDone < kCallers; ++cycle) {
                const std::size_t slot = static_cast<std::size_t>(o + kOwners * cycle) % kSlots;
                ViSession vi = VI_NULL;
                counts.Expect(IviSession_New(&vi) == VI_SUCCESS, -1);
                counts.Expect(IviSession_SetDataPtr(vi, &objects[slot]) == VI_SUCCESS, -2);
                const ViSession old = slots[slot].exchange(vi);
                // The old number goes while callers may be inside it, holding or awaiting its lock.
                if (old != VI_NULL) counts.Expect(IviSession_Dispose(old) == VI_SUCCESS, -3);
            }
        });
    }
    for (int c = 0; c < kCallers; ++c) {
        threads.emplace_back([&, c] {
            const auto gone = [](ViStatus s) { return s == IVI_ERROR_INVALID_SESSION_HANDLE; };
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t slot = static_cast<std::size_t>(c + round) % kSlots;
                const ViSession vi = slots[slot].load();
                if (vi == VI_NULL) continue;
                const ViStatus lock = IviSession_Lock(vi, VI_NULL);
                counts.Expect(lock == VI_SUCCESS || gone(lock), lock);
                ViAddr data = VI_NULL;
                const ViStatus get = IviSession_GetDataPtr(vi, &data);
                // A live number carries its own object, never another slot's.
                counts.Expect((get == VI_SUCCESS && data == &objects[slot]) || (gone(get) && data == VI_NULL), get);
                const ViStatus set = IviSession_SetError(vi, IVI_ERROR_INVALID_VALUE, "late");
                counts.Expect(set == VI_SUCCESS || gone(set), set);
                ViStatus code = 0;
                char text[16];
                IviSession_GetError(vi, sizeof text, &code, text);
                if (lock == VI_SUCCESS) {
                    ++counts.locked;
                    const ViStatus unlock = IviSession_Unlock(vi, VI_NULL);
                    counts.Expect(unlock == VI_SUCCESS || gone(unlock), unlock);
                }
            }
            ++callersDone;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counts.unexpected.load(), 0) << "last unexpected status " << std::hex << counts.last.load();
    EXPECT_GT(counts.locked.load(), 0);
    for (auto& slot : slots) {
        const ViSession vi = slot.exchange(VI_NULL);
        if (vi != VI_NULL) {
            EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
        }
        ViAddr data = VI_NULL;
        EXPECT_EQ(IviSession_GetDataPtr(vi, &data), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
}

// Numbers that land on the same shard of the table do not hold each other up or mix: a lock
// held on one leaves its neighbours free.
TEST(SessionServicesThreads, ALockHeldOnOneNumberLeavesItsNeighboursFree) {
    zxtest::Watchdog watchdog(std::chrono::seconds(30));
    std::vector<ViSession> numbers(130);
    for (auto& vi : numbers) ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    ASSERT_EQ(IviSession_Lock(numbers[0], VI_NULL), VI_SUCCESS);
    std::atomic<int> done{0};
    std::thread other([&] {
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            if (IviSession_Lock(numbers[i], VI_NULL) == VI_SUCCESS &&
                IviSession_Unlock(numbers[i], VI_NULL) == VI_SUCCESS)
                ++done;
        }
    });
    other.join();
    EXPECT_EQ(done.load(), static_cast<int>(numbers.size()) - 1);
    EXPECT_EQ(IviSession_Unlock(numbers[0], VI_NULL), VI_SUCCESS);
    for (const ViSession vi : numbers) EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
}

}  // namespace
