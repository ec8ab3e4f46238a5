// Many threads on one simulated session and on many sessions of the real libraries, with
// close racing the other calls and a service-request callback calling back into the driver.
// Meant for the ThreadSanitizer tree; bounded in count, guarded by a watchdog.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZX4127.h"
#include "stress_support.hpp"
#include "support/watchdog.hpp"

namespace {

using stress::IsRaceStatus;
using zxtest::Watchdog;

constexpr int kThreads = 8;
constexpr int kRounds = 500;

ViSession OpenSimulated() {
    ViSession vi = 0;
    char resource[] = "ZX4127-SIM";
    EXPECT_EQ(ZX4127_InitWithOptions(resource, VI_TRUE, VI_FALSE, "Simulate=1", &vi), VI_SUCCESS);
    return vi;
}

// Counts statuses outside the documented set instead of failing inside worker threads.
struct Tally {
    std::atomic<int> calls{0};
    std::atomic<int> unexpected{0};
    std::atomic<ViStatus> lastUnexpected{0};
    void Check(bool ok, ViStatus status) {
        ++calls;
        if (!ok) {
            ++unexpected;
            lastUnexpected = status;
        }
    }
};

// One round of the operations a caller makes; on a live session all succeed.
void Exercise(ViSession vi, int round, Tally& tally, bool mayBeClosed) {
    const auto check = [&](ViStatus status) {
        tally.Check(mayBeClosed ? IsRaceStatus(status) : status >= VI_SUCCESS, status);
    };
    check(ZX4127_ConfigureMeasurement(vi, ZX4127_VAL_DC_VOLTS, round % 2 == 0 ? 10.0 : 1.0, 0.0));
    ViReal64 reading = 0;
    check(ZX4127_Read(vi, 100, &reading));
    check(ZX4127_SetAttributeViInt32(vi, "", ZX4127_ATTR_SAMPLE_COUNT, 1 + round % 3));
    ViInt32 count = 0;
    check(ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_SAMPLE_COUNT, &count));
    ViChar text[256];
    check(ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_INSTRUMENT_MODEL, sizeof text, text));
    ViInt32 statusByte = 0;
    check(ZX4127_StatusSerialPoll(vi, &statusByte));
    ViInt32 code = 0;
    check(ZX4127_error_query(vi, &code, text));
    ViStatus recorded = 0;
    check(ZX4127_GetError(vi, &recorded, sizeof text, text));
}

TEST(Threads, ManyThreadsShareOneSession) {
    Watchdog watchdog(std::chrono::seconds(60));
    const ViSession vi = OpenSimulated();
    ASSERT_NE(vi, 0u);
    Tally tally;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) Exercise(vi, round + t, tally, false);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(tally.unexpected.load(), 0) << "last unexpected status " << std::hex << tally.lastUnexpected.load();
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

TEST(Threads, ManySessionsOpenedAndClosedAtOnce) {
    Watchdog watchdog(std::chrono::seconds(60));
    Tally tally;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int cycle = 0; cycle < kRounds / 10; ++cycle) {
                const ViSession vi = OpenSimulated();
                if (vi == 0) {
                    tally.Check(false, -1);
                    continue;
                }
                Exercise(vi, cycle, tally, false);
                tally.Check(ZX4127_close(vi) == VI_SUCCESS, -2);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(tally.unexpected.load(), 0) << "last unexpected status " << std::hex << tally.lastUnexpected.load();
}

// Close races the other calls: each call either runs on the session or finds it gone.
TEST(Threads, CloseRacesTheOtherCalls) {
    Watchdog watchdog(std::chrono::seconds(60));
    Tally tally;
    for (int cycle = 0; cycle < 20; ++cycle) {
        const ViSession vi = OpenSimulated();
        ASSERT_NE(vi, 0u);
        std::atomic<bool> closed{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads - 1; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10 && !closed; ++round) Exercise(vi, round + t, tally, true);
                // Once closed, every call finds no session.
                ViInt32 value = 0;
                tally.Check(IsRaceStatus(ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &value)), -3);
            });
        }
        threads.emplace_back([&] {
            std::this_thread::yield();
            tally.Check(ZX4127_close(vi) == VI_SUCCESS, -4);
            closed = true;
        });
        for (auto& thread : threads) thread.join();
        ViInt32 value = 0;
        EXPECT_EQ(ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &value), IVI_ERROR_INVALID_SESSION_HANDLE);
    }
    EXPECT_EQ(tally.unexpected.load(), 0) << "last unexpected status " << std::hex << tally.lastUnexpected.load();
}

// The simulated service request: "*OPC" written with events enabled calls the callback on the
// writer's thread, which calls back into the driver on the same session (the session lock is
// re-entrant) while other threads use it.
std::atomic<int> callbacks{0};
std::atomic<int> callbackFailures{0};

void OnServiceRequest(ViSession vi, ViInt32 statusByte) {
    ++callbacks;
    ViInt32 value = 0;
    if (statusByte != 0x40 || ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_FUNCTION, &value) != VI_SUCCESS) {
        ++callbackFailures;
    }
    ViInt32 esr = 0;
    if (ZX4127_StatusStandardEventReadEventRegister(vi, &esr) != VI_SUCCESS) ++callbackFailures;
}

TEST(Threads, ServiceRequestCallbackCallsBackWhileOthersWork) {
    Watchdog watchdog(std::chrono::seconds(60));
    const ViSession vi = OpenSimulated();
    ASSERT_NE(vi, 0u);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest, VI_NULL),
              VI_SUCCESS);
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi), VI_SUCCESS);
    callbacks = 0;
    callbackFailures = 0;
    Tally tally;
    std::vector<std::thread> threads;
    constexpr int kWriters = kThreads / 2;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds / 4; ++round) {
                if (t < kWriters) {
                    ViInt64 written = 0;
                    const ViStatus status = ZX4127_viWrite(vi, 4, reinterpret_cast<ViConstBuf>("*OPC"), &written);
                    tally.Check(status == VI_SUCCESS && written == 4, status);
                } else {
                    Exercise(vi, round, tally, false);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(tally.unexpected.load(), 0) << "last unexpected status " << std::hex << tally.lastUnexpected.load();
    EXPECT_EQ(callbacks.load(), kWriters * (kRounds / 4));
    EXPECT_EQ(callbackFailures.load(), 0);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

}  // namespace
