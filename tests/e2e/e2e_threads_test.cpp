// Threads on the deliverable with our real session services: calls racing a close on one
// session, and sessions on several threads at once.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "e2e_support.hpp"

namespace {

// Every status a call may answer while its session is being closed under it.
bool Expected(ViStatus status) {
    // Any other status, a time-out for example, counts as unexpected in the race below.
    return status == VI_SUCCESS || status == IVI_ERROR_INVALID_SESSION_HANDLE || status == VI_ERROR_INV_OBJECT ||
           status == VI_ERROR_INV_PARAMETER;
}

TEST(ThreadsTest, CallsRacingACloseOnTheSameSession) {
    for (int round = 0; round < 30; ++round) {
        const ViSession vi = e2e::OpenOrFail("ZX4127-SIM", "Simulate=1");
        ASSERT_NE(vi, 0u);
        // Holds the callers in a spin until all four threads exist, so that their calls overlap
        // the close instead of finishing before it.
        std::atomic<bool> go{false};
        std::atomic<int> unexpected{0};
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // t is copied because the loop goes on changing it; the rest is captured by reference
            // and outlives the threads, which are joined within the round.
            callers.emplace_back([&, t] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 100; ++i) {
                    ViReal64 reading = 0;
                    ViInt32 value = 0;
                    // Threads 0 and 2 read, threads 1 and 3 get an attribute, so the close meets
                    // both kinds of call.
                    const ViStatus status = (t % 2 == 0)
                                                ? ZX4127_Read(vi, 0, &reading)
                                                : ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &value);
                    if (!Expected(status)) ++unexpected;
                }
            });
        }
        go = true;
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
        for (auto& c : callers) c.join();
        EXPECT_EQ(unexpected.load(), 0);
        // The number stays invalid once closed, so a second close is refused.
        EXPECT_EQ(ZX4127_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
}

TEST(ThreadsTest, SessionsOnManyThreadsAtOnce) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    std::mutex numbersMutex;
    std::set<ViSession> numbers;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                ViSession vi = 0;
                if (ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, "Simulate=1", &vi) !=
                    VI_SUCCESS) {
                    ++failures;
                    // Without a session the remaining steps have nothing to work on; the failure
                    // is already counted.
                    continue;
                }
                {
                    // The lock covers the set alone, so the driver calls of the eight threads
                    // still run side by side.
                    std::lock_guard<std::mutex> lock(numbersMutex);
                    if (!numbers.insert(vi).second) ++failures;  // numbers are never reused
                }
                ViReal64 reading = 0;
                if (ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_VOLTS, 10.0, 0.001) != VI_SUCCESS) ++failures;
                if (ZX4127_Read(vi, 0, &reading) != VI_SUCCESS) ++failures;
                if (ZX4127_close(vi) != VI_SUCCESS) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // 8 threads with 25 opens each give 200 distinct numbers; a failed open or a repeated number
    // would make the set smaller.
    EXPECT_EQ(numbers.size(), 200u);
}

}  // namespace

namespace {

// Two threads whose opens fail at the same time each read their own reason afterwards.
TEST(ThreadsTest, FailedOpensOnTwoThreadsKeepTheirOwnReasons) {
    // Each thread gets its own counter, so a plain int is enough: it is read after the join.
    auto worker = [](const char* options, ViStatus expected, std::string description, int* mismatches) {
        for (int i = 0; i < 200; ++i) {
            ViSession vi = 0;
            const ViStatus status =
                ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, options, &vi);
            ViStatus code = 0;
            char text[1024] = {};
            // Must run on the thread whose open failed, before that thread's next open, since
            // VI_NULL names no session.
            ZX4127_GetError(VI_NULL, &code, sizeof text, text);
            if (status != expected || code != expected || description != text) ++*mismatches;
        }
    };
    int mismatchesA = 0, mismatchesB = 0;
    std::thread a(worker, "Simulate=1, DriverSetup=Model:ABC", IVI_ERROR_ID_QUERY_FAILED,
                  "Instrument ID query failed.  Unrecognized model: ABC", &mismatchesA);
    // The option is given twice in different case, which counts as a repeat. Status and text both
    // differ from those of the first thread, so a mix-up shows in either.
    std::thread b(worker, "Simulate=1, Cache=1, cache=0", IVI_ERROR_CANNOT_RECOVER,
                  "  Inherent option 'cache' appears more than once.", &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

}  // namespace
