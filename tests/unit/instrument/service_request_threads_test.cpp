// Service requests raised by the VISA double on its own thread while other threads use the
// session: the callback calls back into the driver, which must neither race nor deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ZX4127.h"
#include "call_log.hpp"
#include "support/driver_fixture.hpp"
#include "support/watchdog.hpp"
#include "visa_double.hpp"

namespace {

// Atomic because two firing threads can be inside the callback at once, while the test thread
// reads the totals.
std::atomic<int> callbacks{0};
std::atomic<int> callbackFailures{0};

// The callback returns nothing, so it counts its failures for the test to check after the join.
void OnServiceRequest(ViSession vi, ViInt32) {
    ++callbacks;
    ViInt32 value = 0;
    if (ZX4127_GetAttributeViInt32(vi, "", ZX4127_ATTR_TRIGGER_COUNT, &value) != VI_SUCCESS) ++callbackFailures;
    ViInt32 statusByte = 0;
    if (ZX4127_StatusSerialPoll(vi, &statusByte) != VI_SUCCESS) ++callbackFailures;
}

TEST(ServiceRequests, CallbackCallsBackWhileOtherThreadsUseTheSession) {
    // Declared first and so destroyed last: the time limit covers the close as well.
    zxtest::Watchdog watchdog(std::chrono::seconds(60));
    doubles::Reset();
    ViSession vi = 0;
    char resource[] = "GPIB0::5::INSTR";
    ASSERT_EQ(ZX4127_InitWithOptions(resource, VI_FALSE, VI_FALSE, "Cache=0", &vi), VI_SUCCESS);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest, VI_NULL),
              VI_SUCCESS);
    const ViSession instrument = zxtest::Object(vi)->Instrument();
    ASSERT_NE(instrument, 0u);
    callbacks = 0;
    callbackFailures = 0;

    constexpr int kFirers = 2;
    constexpr int kUsers = 6;
    constexpr int kRounds = 100;
    std::atomic<int> userFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFirers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) doubles::visa::FireServiceRequest(instrument);
        });
    }
    for (int t = 0; t < kUsers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Yields 1 to 5, for example 1 + (4 + 3) % 5 = 3. The value stays at 1 or above,
                // since a count of 0 would be refused, and differs between neighbouring threads.
                if (ZX4127_SetAttributeViInt32(vi, "", ZX4127_ATTR_TRIGGER_COUNT, 1 + (i + t) % 5) != VI_SUCCESS)
                    ++userFailures;
                ViReal64 reading = 0;
                // Only negative codes are errors in VISA; positive ones are completions or
                // warnings and pass.
                if (ZX4127_Read(vi, 100, &reading) < VI_SUCCESS) ++userFailures;
                ViInt32 esr = 0;
                if (ZX4127_StatusStandardEventReadEventRegister(vi, &esr) < VI_SUCCESS) ++userFailures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Two threads with 100 rounds each must give 200 callbacks: none lost, none doubled. The joins
    // above make the counters final.
    EXPECT_EQ(callbacks.load(), kFirers * kRounds);
    EXPECT_EQ(callbackFailures.load(), 0);
    EXPECT_EQ(userFailures.load(), 0);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

}  // namespace
