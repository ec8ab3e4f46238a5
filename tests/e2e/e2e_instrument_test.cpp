// What only an instrument line (VXI-11, HiSLIP, USBTMC) offers the driver: the status byte by serial
// poll, device clear, and service requests delivered to the caller's callback on a thread of
// our VISA library. Each test runs over every row of e2e::kInstrumentLinks; the tests every
// link shares are in e2e_tcp_test.cpp (the whole link table).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "support/fd.hpp"

namespace {

using e2e::OpenOrFail;
using e2e::SimulatorProcess;

class InstrumentTest : public ::testing::TestWithParam<e2e::Link> {
protected:
    void SetUp() override {
        sim_ = e2e::StartSimulator(GetParam(),
                                   {"--log", dir_.Path() + "/wire.log", "--log-raw", dir_.Path() + "/received.raw"});
        ASSERT_TRUE(sim_ && sim_->Ready()) << "the simulator did not start";
    }
    std::string Resource() const { return e2e::ResourceOf(GetParam(), *sim_); }
    // One session opened and closed: what the library keeps for the whole process (its
    // event threads) is not counted as left behind.
    void WarmUp() {
        const ViSession vi = OpenOrFail(Resource(), "");
        ASSERT_NE(vi, 0u);
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    }
    // What the simulator's log says when a device clear arrives over this line.
    const char* DeviceClearLogged() const { return zxtest::RowOf(GetParam()).deviceClearLogged; }
    std::string Received() const { return e2e::ReadFile(dir_.Path() + "/received.raw"); }
    std::string WireLog() const { return e2e::ReadFile(dir_.Path() + "/wire.log"); }
    static void Send(ViSession vi, const std::string& text) {
        ViInt64 written = 0;
        ASSERT_EQ(
            ZX4127_viWrite(vi, static_cast<ViInt64>(text.size()), reinterpret_cast<ViConstBuf>(text.data()), &written),
            VI_SUCCESS)
            << text;
    }

    e2e::TempDir dir_;
    std::unique_ptr<SimulatorProcess> sim_;
};

TEST_P(InstrumentTest, SerialPollReadsTheStatusByteAndClearIsADeviceClear) {
    const ViSession vi = OpenOrFail(Resource(), "");
    ASSERT_NE(vi, 0u);
    Send(vi, "*ESE 1;*SRE 32;*OPC\n");
    ViInt32 stb = -1;
    ASSERT_EQ(ZX4127_StatusSerialPoll(vi, &stb), VI_SUCCESS);
    EXPECT_EQ(stb & 0x60, 0x60);  // event summary and request service
    // The status byte came from the line's serial poll, not from a query.
    EXPECT_EQ(Received().find("*ESR?"), std::string::npos);
    EXPECT_EQ(Received().find("*STB?"), std::string::npos);
    EXPECT_EQ(ZX4127_SystemClearIO(vi), VI_SUCCESS);
    EXPECT_NE(WireLog().find(DeviceClearLogged()), std::string::npos);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
}

// What the callback saw; the callback polls the status byte of its own session again.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ViSession> sessions;
    std::vector<ViInt32> statusBytes;
    std::vector<ViStatus> nestedPolls;
    std::vector<std::thread::id> threads;

    bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return sessions.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sessions.size();
    }
};
Calls* g_calls = nullptr;

void OnServiceRequest(ViSession vi, ViInt32 statusByte) {
    ViInt32 again = -1;
    const ViStatus nested = ZX4127_StatusSerialPoll(vi, &again);
    std::lock_guard<std::mutex> lock(g_calls->mutex);
    g_calls->sessions.push_back(vi);
    g_calls->statusBytes.push_back(statusByte);
    g_calls->nestedPolls.push_back(nested);
    g_calls->threads.push_back(std::this_thread::get_id());
    g_calls->changed.notify_all();
}

TEST_P(InstrumentTest, ServiceRequestCallsTheCallbackOnAVisaThread) {
    Calls calls;
    g_calls = &calls;
    const ViSession vi = OpenOrFail(Resource(), "");
    ASSERT_NE(vi, 0u);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest, nullptr),
              VI_SUCCESS);
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi), VI_SUCCESS);
    Send(vi, "*ESE 1;*SRE 32\n");
    Send(vi, "*OPC\n");
    ASSERT_TRUE(calls.WaitFor(1, std::chrono::seconds(5)));
    {
        std::lock_guard<std::mutex> lock(calls.mutex);
        EXPECT_EQ(calls.sessions[0], vi);
        EXPECT_EQ(calls.statusBytes[0] & 0x40, 0x40);
        EXPECT_EQ(calls.nestedPolls[0], VI_SUCCESS);
        EXPECT_NE(calls.threads[0], std::this_thread::get_id());
    }
    // A second request after clearing the status.
    Send(vi, "*CLS;*OPC\n");
    ASSERT_TRUE(calls.WaitFor(2, std::chrono::seconds(5)));
    // With the service-request enable register at 0 the instrument asks no more.
    Send(vi, "*SRE 0;*CLS;*OPC\n");
    ViInt32 stb = 0;
    ASSERT_EQ(ZX4127_StatusSerialPoll(vi, &stb), VI_SUCCESS);  // the instrument has taken the commands
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.Count(), 2u);
    EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    g_calls = nullptr;
}

TEST_P(InstrumentTest, ClosingWithServiceRequestsEnabledLeavesNothingBehind) {
    Calls calls;
    g_calls = &calls;
    WarmUp();
    const size_t fds = zxtest::CountOpenFds();
    for (int round = 0; round < 3; ++round) {
        const ViSession vi = OpenOrFail(Resource(), "");
        ASSERT_NE(vi, 0u);
        ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest, nullptr),
                  VI_SUCCESS);
        // The status is the instrument's, across links: *CLS first, so that the request rises.
        Send(vi, "*CLS;*ESE 1;*SRE 32;*OPC\n");
        ASSERT_TRUE(calls.WaitFor(static_cast<size_t>(round) + 1, std::chrono::seconds(5))) << "round " << round;
        // Requests still arriving while the session closes.
        Send(vi, "*CLS;*OPC\n");
        EXPECT_EQ(ZX4127_close(vi), VI_SUCCESS);
    }
    EXPECT_EQ(zxtest::CountOpenFds(), fds);
    g_calls = nullptr;
}

// Sessions on several threads at once, all served by one instrument, each with service
// requests enabled while it reads and polls.
TEST_P(InstrumentTest, SessionsOnSeveralThreadsAtOnce) {
    if (GetParam() == e2e::Link::kUsb) GTEST_SKIP() << "a USB device is held by one session at a time";
    Calls calls;
    g_calls = &calls;
    WarmUp();
    const size_t fds = zxtest::CountOpenFds();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 5; ++round) {
                ViSession vi = 0;
                if (ZX4127_InitWithOptions(const_cast<ViRsrc>(Resource().c_str()), VI_FALSE, VI_FALSE, "", &vi) !=
                    VI_SUCCESS) {
                    ++failures;
                    continue;
                }
                if (ZX4127_SystemRegisterEventHandler(vi, ZX4127_VAL_EVENT_SERVICE_REQUEST, OnServiceRequest,
                                                      nullptr) != VI_SUCCESS)
                    ++failures;
                ViReal64 reading = 0;
                ViInt32 stb = 0;
                if (ZX4127_Read(vi, 0, &reading) != VI_SUCCESS) ++failures;
                if (ZX4127_StatusSerialPoll(vi, &stb) != VI_SUCCESS) ++failures;
                if (ZX4127_close(vi) != VI_SUCCESS) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(zxtest::CountOpenFds(), fds);
    g_calls = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Links, InstrumentTest, ::testing::ValuesIn(e2e::kInstrumentLinks), e2e::LinkName);

}  // namespace
