// A close that races a service request whose callback calls back into the driver: the close
// must neither deadlock (the callback waits for the lock the close holds) nor return while the
// callback still runs (its caller may free what the callback uses as soon as close returns).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZX4127.h"
#include "support/driver_fixture.hpp"
#include "support/watchdog.hpp"
#include "visa_double.hpp"

namespace {

std::atomic<bool> callbackEntered{false};
std::atomic<bool> closeStarted{false};
std::atomic<bool> callbackDone{false};
std::atomic<ViStatus> pollStatus{VI_SUCCESS};

void PollWhileTheSessionCloses(ViSession vi, ViInt32) {
    callbackEntered = true;
    while (!closeStarted) std::this_thread::yield();
    // Long enough for the close to take the session lock first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ViInt32 statusByte = 0;
    pollStatus = ZX4127_StatusSerialPoll(vi, &statusByte);
    callbackDone = true;
}

TEST(ServiceRequests, CloseWaitsForARunningCallbackThatCallsBackIn) {
    zxtest::Watchdog watchdog(std::chrono::seconds(30));
    doubles::Reset();
    ViSession vi = 0;
    char resource[] = "GPIB0::5::INSTR";
    ASSERT_EQ(ZX4127_InitWithOptions(resource, VI_FALSE, VI_FALSE, "", &vi), VI_SUCCESS);
    ASSERT_EQ(
        ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, PollWhileTheSessionCloses, VI_NULL),
        VI_SUCCESS);
    const ViSession instrument = zxtest::Object(vi)->Instrument();
    std::thread visa([instrument] { doubles::visa::FireServiceRequest(instrument); });
    while (!callbackEntered) std::this_thread::yield();

    closeStarted = true;
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    EXPECT_TRUE(callbackDone) << "ZX4127_close returned while the callback still ran";
    visa.join();
    // The callback's call came while the session was closing: no session of ours any more.
    EXPECT_EQ(pollStatus.load(), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
