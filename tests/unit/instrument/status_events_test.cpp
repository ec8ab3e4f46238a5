// Status registers, service-request events and the caller's callback: the simulated status
// model, the serial-poll fallback, handler registration, and callbacks that call back into
// the driver on the same session.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "attributes/accessors.hpp"
#include "instrument/zx4127_driver_session.hpp"
#include "support/driver_fixture.hpp"

namespace instrument_tests {

using namespace zxtest;  // the fixture and the resources of the unit tests
using InstrumentTest = DriverTest;
namespace {

using Strings = std::vector<std::string>;

// What the callbacks saw; reset by each test.
struct CallbackLog {
    // The fields are atomic because some tests run the callback on a thread other than the one
    // that checks the log.
    std::atomic<int> firstCalls{0};
    std::atomic<int> secondCalls{0};
    std::atomic<ViSession> session{0};
    // Starts at -1, which no status byte can be, so a callback that did not run is told apart from
    // one that received 0.
    std::atomic<ViInt32> statusByte{-1};
    // Starts at 1 because VI_SUCCESS is 0: a test that expects success then also proves that the
    // nested call was made.
    std::atomic<ViStatus> nestedStatus{1};
    std::atomic<ViInt32> nestedValue{-1};
};
// The callback signature has no user pointer, so the callbacks reach the log of the running test
// through this global. StatusTest sets and clears it.
CallbackLog* theLog = nullptr;

void FirstCallback(ViSession vi, ViInt32 statusByte) {
    ++theLog->firstCalls;
    theLog->session = vi;
    theLog->statusByte = statusByte;
}

// Differs from FirstCallback in its counter alone, which lets a test tell which of two registered
// callbacks was called.
void SecondCallback(ViSession vi, ViInt32 statusByte) {
    ++theLog->secondCalls;
    theLog->session = vi;
    theLog->statusByte = statusByte;
}

// A callback written in C++ that lets an exception out.
void ThrowingCallback(ViSession vi, ViInt32 statusByte) {
    FirstCallback(vi, statusByte);
    throw std::runtime_error("callback failed");
}

// Calls the driver on the same session from inside the callback.
void ReenteringCallback(ViSession vi, ViInt32 statusByte) {
    ++theLog->firstCalls;
    theLog->statusByte = statusByte;
    ViInt32 value = -1;
    // The nested result is stored and not asserted here; the test checks it once the outer call
    // has returned.
    theLog->nestedStatus = ZX4127_StatusSerialPoll(vi, &value);
    theLog->nestedValue = value;
}

// Runs work on its own thread and gives up the whole program when it does not finish in
// time: a deadlock must fail the test, not hang it.
template <typename Work>
void WithinDeadline(Work work) {
    std::packaged_task<void()> task(work);
    // The future must be taken before the task is moved into the thread, since the moved-from task
    // no longer has a state.
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fprintf(stderr, "deadlock: the call did not return within 10 s\n");
        // There is no way to go on: joining would hang, and destroying a thread that is still
        // joinable ends the process anyway.
        std::abort();
    }
    runner.join();
}

// Adds the callback log and short wrappers for the status calls to the shared fixture. Callbacks
// may run only between SetUp and TearDown, because they follow theLog without a null check.
class StatusTest : public InstrumentTest {
protected:
    void SetUp() override {
        InstrumentTest::SetUp();
        theLog = &log_;
    }
    void TearDown() override {
        // The base class goes first, so a callback that arrives during its clean-up still finds
        // the log.
        InstrumentTest::TearDown();
        theLog = nullptr;
    }

    // Returns -1 when the poll fails without writing. The check is EXPECT because ASSERT works
    // only in functions that return void.
    ViInt32 SerialPoll() {
        ViInt32 value = -1;
        EXPECT_EQ(ZX4127_StatusSerialPoll(vi_, &value), VI_SUCCESS);
        return value;
    }
    // Reading can change the state under test: in simulation the first read returns the pending
    // event and clears it, so tests must count their calls.
    ViInt32 EventRegister() {
        ViInt32 value = -1;
        EXPECT_EQ(ZX4127_StatusStandardEventReadEventRegister(vi_, &value), VI_SUCCESS);
        return value;
    }
    // Sends the bytes past the attribute layer. The ASSERT leaves only this helper on failure, so
    // the calling test goes on.
    void WriteRaw(const std::string& bytes) {
        ViInt64 written = -1;
        ASSERT_EQ(ZX4127_viWrite(vi_, static_cast<ViInt64>(bytes.size()), reinterpret_cast<ViConstBuf>(bytes.data()),
                                 &written),
                  VI_SUCCESS);
        EXPECT_EQ(written, static_cast<ViInt64>(bytes.size()));
    }
    // The driver object behind the handle, for checks the C interface does not offer. It needs an
    // open session, and the reference must not be used after CloseSession.
    zx4127::ZX4127DriverSession& SessionObject() {
        ViAddr data = VI_NULL;
        IviSession_GetDataPtr(vi_, &data);
        return *static_cast<zx4127::ZX4127DriverSession*>(data);
    }

    CallbackLog log_;
};

TEST_F(StatusTest, SimulatedOperationCompleteIsPolledTwiceAndReadOnce) {
    OpenSimulated();
    EXPECT_EQ(SerialPoll(), 0);
    WriteRaw("*OPC");
    // Polling does not consume the event, so 0x40 comes back twice. Reading the event register
    // does: it gives 1, then 0, and the status byte drops to 0 with it.
    EXPECT_EQ(SerialPoll(), 0x40);
    EXPECT_EQ(SerialPoll(), 0x40);
    EXPECT_EQ(EventRegister(), 1);
    EXPECT_EQ(EventRegister(), 0);
    EXPECT_EQ(SerialPoll(), 0);
}

TEST_F(StatusTest, SimulatedClearAndPresetDropThePendingEvent) {
    // Both functions have the same signature, so one loop runs them, each in its own session with
    // a fresh pending event.
    for (const auto clear : {ZX4127_StatusClear, ZX4127_StatusPreset}) {
        OpenSimulated();
        WriteRaw("*OPC?");
        ASSERT_EQ(clear(vi_), VI_SUCCESS);
        EXPECT_EQ(SerialPoll(), 0);
        EXPECT_EQ(EventRegister(), 0);
        CloseSession();
    }
}

TEST_F(StatusTest, OnlyTheExactUpperCaseOpcRaisesTheEvent) {
    const struct {
        const char* bytes;
        // The bytes are matched from the start and case counts: "*OPC;*WAI" raises the event
        // because it begins with "*OPC", while a leading space in " *OPC" is enough to prevent it.
        bool raises;
    } cases[] = {{"*OPC", true}, {"*OPC?", true}, {"*OPC;*WAI", true},
                 {"*OP", false}, {"*opc", false}, {" *OPC", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        OpenSimulated();
        ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
        // Registration alone does not let a simulated callback through; without this call
        // firstCalls would stay 0 in every row.
        ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_SUCCESS);
        log_.firstCalls = 0;
        WriteRaw(c.bytes);
        EXPECT_EQ(log_.firstCalls, c.raises ? 1 : 0);
        // The session and status byte in the log are not reset between rows, so they mean
        // something only after a callback in this row.
        if (c.raises) {
            EXPECT_EQ(log_.session, vi_);
            EXPECT_EQ(log_.statusByte, 0x40);
        }
        // The callback does not use up the event: a poll afterwards still sees it.
        EXPECT_EQ(SerialPoll(), c.raises ? 0x40 : 0);
        CloseSession();
    }
    EXPECT_TRUE(doubles::visa::Writes().empty());
}

TEST_F(StatusTest, SimulatedCallbackWaitsForEnabledEvents) {
    OpenSimulated();
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    WriteRaw("*OPC");
    // The event is held in the status model even though nobody was called, as the next poll shows.
    EXPECT_EQ(log_.firstCalls, 0);
    EXPECT_EQ(SerialPoll(), 0x40);
}

TEST_F(StatusTest, SimulatedCallbackMayCallTheDriverFromInsideTheWrite) {
    OpenSimulated();
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, ReenteringCallback, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_SUCCESS);
    // The callback runs inside the write and polls the same session. If the write kept a lock that
    // the poll has to wait for, neither would return, hence the deadline.
    WithinDeadline([this] { WriteRaw("*OPC"); });
    EXPECT_EQ(log_.firstCalls, 1);
    EXPECT_EQ(log_.nestedStatus, VI_SUCCESS);
    // The event must be in the status model before the callback is called, otherwise the nested
    // poll would read 0.
    EXPECT_EQ(log_.nestedValue, 0x40);
}

TEST_F(StatusTest, SerialPollReadsTheStatusByteWithoutSign) {
    OpenInstrument(kGpibResource);
    doubles::visa::SetReadSTB(0xC1);
    // 0xC1 is 193 and has bit 7 set. Widened through a signed 8-bit type it would arrive as -63.
    EXPECT_EQ(SerialPoll(), 0xC1);
    EXPECT_TRUE(Writes().empty());
}

// One row gives the two enable values, the reply to "*ESR?" and the status byte the driver must
// put together from them.
struct FallbackCase {
    ViInt32 serviceRequestEnable;
    ViInt32 standardEventEnable;
    const char* eventRegister;
    ViInt32 statusByte;
};

TEST_F(StatusTest, SerialPollFallsBackOnTheEventRegister) {
    // Bit 0 of the reply decides whether anything is set; then enable value 32 contributes 0x20
    // and event enable 1 contributes 0x40. "+33" is 32 + 1, so with 0/1 it gives 0x40. "32" has
    // bit 0 clear and gives 0 although both enables are set.
    const FallbackCase cases[] = {
        {32, 1, "1\n", 0x60},  {32, 1, "0\n", 0}, {32, 0, "1\n", 0x20},
        {0, 1, "+33\n", 0x40}, {0, 0, "1\n", 0},  {32, 1, "32\n", 0},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.serviceRequestEnable) + "/" + std::to_string(c.standardEventEnable) + "/" +
                     c.eventRegister);
        doubles::Reset();
        OpenInstrument(kLanResource);
        ASSERT_EQ(zx4127::Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(vi_, "", c.serviceRequestEnable), VI_SUCCESS);
        ASSERT_EQ(zx4127::Set_STATUS_STANDARD_EVENT_ENABLE_REGISTER(vi_, "", c.standardEventEnable), VI_SUCCESS);
        // This error code from the status byte read is what sends the driver to the event
        // register.
        doubles::visa::SetReadSTB(0, VI_ERROR_NSUP_OPER);
        doubles::visa::PushReply(c.eventRegister);
        // Leaves the "*SRE" and "*ESE" writes of the setup out, so that the list below holds the
        // fallback query alone.
        Mark();
        EXPECT_EQ(SerialPoll(), c.statusByte);
        EXPECT_EQ(Writes(), (Strings{"*ESR?\n"}));
        CloseSession();
    }
}

TEST_F(StatusTest, FailedReadsLeaveTheOutputAndNullOutputsAreRefused) {
    OpenInstrument(kLanResource);
    doubles::visa::SetReadSTB(0, VI_ERROR_NSUP_OPER);
    doubles::visa::SetResponder(nullptr);
    // An odd start value that shows whether a failed call touched the output.
    ViInt32 value = -7;
    EXPECT_EQ(ZX4127_StatusSerialPoll(vi_, &value), VI_ERROR_TMO);
    EXPECT_EQ(ZX4127_StatusStandardEventReadEventRegister(vi_, &value), VI_ERROR_TMO);
    EXPECT_EQ(value, -7);
    // These calls report a null output as VI_ERROR_INV_PARAMETER, unlike the attribute getters,
    // which return IVI_ERROR_NULL_POINTER.
    EXPECT_EQ(ZX4127_StatusSerialPoll(vi_, nullptr), VI_ERROR_INV_PARAMETER);
    EXPECT_EQ(ZX4127_StatusStandardEventReadEventRegister(vi_, nullptr), VI_ERROR_INV_PARAMETER);
}

TEST_F(StatusTest, EventRegisterIsTheInstrumentsNumber) {
    OpenInstrument(kLanResource);
    doubles::visa::PushReply("+36\n");
    // The parser must accept both the leading plus sign and the trailing line feed.
    EXPECT_EQ(EventRegister(), 36);
    EXPECT_EQ(Writes(), (Strings{"*ESR?\n"}));
}

TEST_F(StatusTest, PresetClearsTheEnableValuesBeforeSending) {
    OpenInstrument(kLanResource);
    ASSERT_EQ(zx4127::Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(vi_, "", 32), VI_SUCCESS);
    ASSERT_EQ(zx4127::Set_STATUS_STANDARD_EVENT_ENABLE_REGISTER(vi_, "", 1), VI_SUCCESS);
    Mark();
    ASSERT_EQ(ZX4127_StatusPreset(vi_), VI_SUCCESS);
    EXPECT_EQ(Writes(), (Strings{"*PSC\n", "*CLS\n"}));

    // Set again because the first preset has cleared it. Without a value other than 0, the check
    // after the failed preset would show nothing.
    ASSERT_EQ(zx4127::Set_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(vi_, "", 32), VI_SUCCESS);
    doubles::FailAlways("viWrite", VI_ERROR_CONN_LOST);
    EXPECT_EQ(ZX4127_StatusPreset(vi_), VI_ERROR_CONN_LOST);
    ViInt32 sre = -1, ese = -1;
    ASSERT_EQ(zx4127::Get_STATUS_SERVICE_REQUEST_ENABLE_REGISTER(vi_, "", &sre), VI_SUCCESS);
    ASSERT_EQ(zx4127::Get_STATUS_STANDARD_EVENT_ENABLE_REGISTER(vi_, "", &ese), VI_SUCCESS);
    // The stored values are cleared before the first write, so they read 0 even though the preset
    // itself failed.
    EXPECT_EQ(sre, 0);
    EXPECT_EQ(ese, 0);
}

TEST_F(StatusTest, ClearSendsClsWithoutErrorCheck) {
    OpenInstrument(kLanResource, "QueryInstrStatus=1");
    ASSERT_EQ(ZX4127_StatusClear(vi_), VI_SUCCESS);
    // The option would normally add "SYST:ERR?" after a command; here the list must end with
    // "*CLS".
    EXPECT_EQ(Writes(), (Strings{"*CLS\n"}));
}

TEST_F(StatusTest, SystemPresetAndResetSendTheSameAndKeepSettings) {
    for (const auto preset : {ZX4127_SystemPreset, ZX4127_reset}) {
        for (const bool queryStatus : {false, true}) {
            doubles::Reset();
            OpenInstrument(kLanResource, queryStatus ? "QueryInstrStatus=1" : "QueryInstrStatus=0");
            // Picks settings other than the initial ones, so that the check for function 7 can
            // tell kept settings from restored defaults.
            ASSERT_EQ(ZX4127_ConfigureMeasurement(vi_, 7, 1.0, 0.0), VI_SUCCESS);
            Mark();
            ASSERT_EQ(preset(vi_), VI_SUCCESS);
            // The error query goes between "*RST" and "*OPC?", not at the end.
            EXPECT_EQ(Writes(),
                      queryStatus ? (Strings{"*RST\n", "SYST:ERR?\n", "*OPC?\n"}) : (Strings{"*RST\n", "*OPC?\n"}));
            ViInt32 function = 0;
            ASSERT_EQ(zx4127::Get_FUNCTION(vi_, "", &function), VI_SUCCESS);
            EXPECT_EQ(function, 7);
            CloseSession();
        }
    }
}

TEST_F(StatusTest, ClearIoIsADeviceClear) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemClearIO(vi_), VI_SUCCESS);
    EXPECT_EQ(CallsOf("viClear").size(), 1u);
    CloseSession();

    OpenSimulated();
    ASSERT_EQ(ZX4127_SystemClearIO(vi_), VI_SUCCESS);
    EXPECT_TRUE(CallsOf("viClear").empty());
}

TEST_F(StatusTest, EnablingEventsAsksVisaOnce) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_SUCCESS);
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_SUCCESS);
    const auto enables = CallsOf("viEnableEvent");
    // The second call succeeds without asking VISA, so the session remembers that events are
    // enabled. With no callback registered the mechanism is the queue.
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].args.at(1), doubles::Hex(VI_EVENT_SERVICE_REQ));
    EXPECT_EQ(enables[0].args.at(2), std::to_string(VI_QUEUE));
}

TEST_F(StatusTest, EnablingAfterRegistrationAsksVisaNothing) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    Mark();
    ASSERT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_SUCCESS);
    // Registering a callback has already enabled the events, so the explicit enable finds nothing
    // left to do.
    EXPECT_TRUE(CallsOf("viEnableEvent").empty());
}

TEST_F(StatusTest, SerialSessionsRefuseServiceRequests) {
    OpenInstrument(kSerialResource);
    EXPECT_EQ(ZX4127_StatusEnableServiceRequestEvents(vi_), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_ERROR_NSUP_OPER);
    // The refused registration still leaves the callback in the session object, but neither a
    // handler nor an event is set up in VISA.
    EXPECT_EQ(SessionObject().srqHandler.load(), &FirstCallback);
    EXPECT_TRUE(CallsOf("viInstallHandler").empty());
    EXPECT_TRUE(CallsOf("viEnableEvent").empty());
}

TEST_F(StatusTest, RegistrationRefusesOtherEventsAndNullCallbacks) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 2, SecondCallback, VI_NULL), ZX4127_ERROR_INVALID_VALUE);
    EXPECT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, nullptr, VI_NULL), VI_ERROR_INV_PARAMETER);
    // Neither refused registration may disturb the first one: the request still reaches
    // FirstCallback, once.
    doubles::visa::FireServiceRequest(InstrumentSession());
    EXPECT_EQ(log_.firstCalls, 1);
    EXPECT_EQ(log_.secondCalls, 0);
}

TEST_F(StatusTest, SecondRegistrationReplacesTheCallbackOfTheOneHandler) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, SecondCallback, VI_NULL), VI_SUCCESS);
    const auto installs = CallsOf("viInstallHandler");
    // VISA gets one handler, with the session object as its user handle. The second registration
    // just swaps the callback that this handler forwards to.
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].args.at(1), doubles::Hex(VI_EVENT_SERVICE_REQ));
    EXPECT_EQ(installs[0].args.at(3), doubles::PointerText(&SessionObject()));
    const auto enables = CallsOf("viEnableEvent");
    ASSERT_EQ(enables.size(), 1u);
    EXPECT_EQ(enables[0].args.at(2), std::to_string(VI_HNDLR));

    doubles::visa::SetReadSTB(0xC2);
    doubles::visa::FireServiceRequest(InstrumentSession());
    EXPECT_EQ(log_.firstCalls, 0);
    EXPECT_EQ(log_.secondCalls, 1);
    EXPECT_EQ(log_.session, vi_);
    // 0xC2 also has bit 7 set, so this checks that the forwarder, like the poll, passes the byte
    // on without a sign.
    EXPECT_EQ(log_.statusByte, 0xC2);
}

TEST_F(StatusTest, UnreadableStatusByteReachesTheCallbackAsZero) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    // The double supplies a byte along with the error, to show that the forwarder drops it: the
    // callback is still called, but with 0.
    doubles::visa::SetReadSTB(0x41, VI_ERROR_TMO);
    doubles::visa::FireServiceRequest(InstrumentSession());
    EXPECT_EQ(log_.firstCalls, 1);
    EXPECT_EQ(log_.statusByte, 0);
}

// The forwarder is called by VISA through a C interface: an exception of the callback must
// not unwind into VISA's thread (where it would end the process).
TEST_F(StatusTest, ExceptionOfTheCallbackStaysInTheForwarder) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, ThrowingCallback, VI_NULL), VI_SUCCESS);
    doubles::visa::SetReadSTB(0x40);
    // An exception that got past the forwarder would surface here, in the caller of the double,
    // and fail the test.
    doubles::visa::FireServiceRequest(InstrumentSession());
    EXPECT_EQ(log_.firstCalls, 1);
    EXPECT_EQ(log_.statusByte, 0x40);
}

TEST_F(StatusTest, FailedEnableTakesTheHandlerOffAgain) {
    OpenInstrument(kGpibResource);
    // Fails the first enable only, so the second registration below can succeed.
    doubles::FailAt("viEnableEvent", 1, VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_ERROR_SYSTEM_ERROR);
    EXPECT_EQ(CallsOf("viUninstallHandler").size(), 1u);

    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, FirstCallback, VI_NULL), VI_SUCCESS);
    // Two installs show that the failed attempt left no trace that would make the driver skip the
    // handler the second time.
    EXPECT_EQ(CallsOf("viInstallHandler").size(), 2u);
    doubles::visa::FireServiceRequest(InstrumentSession());
    EXPECT_EQ(log_.firstCalls, 1);
}

TEST_F(StatusTest, CallbackOnTheVisaThreadMayCallTheDriver) {
    OpenInstrument(kGpibResource);
    ASSERT_EQ(ZX4127_SystemRegisterEventHandler(vi_, 1, ReenteringCallback, VI_NULL), VI_SUCCESS);
    doubles::visa::SetReadSTB(0x50);
    // Fetched before the worker starts, so that the lambda uses a plain copied handle and not the
    // fixture.
    const ViSession instrument = InstrumentSession();
    WithinDeadline([instrument] { doubles::visa::FireServiceRequest(instrument); });
    EXPECT_EQ(log_.firstCalls, 1);
    EXPECT_EQ(log_.statusByte, 0x50);
    // Success here means the forwarder holds no lock the nested poll needs while the callback
    // runs.
    EXPECT_EQ(log_.nestedStatus, VI_SUCCESS);
    EXPECT_EQ(log_.nestedValue, 0x50);
}

TEST_F(StatusTest, NoObjectOrInstrumentCodes) {
    // No session is open in this test. Plain commands, calls with an output and registration must
    // all report the bad handle in the same way.
    const ViSession unknown = 515151;
    ViInt32 value = 0;
    EXPECT_EQ(ZX4127_StatusClear(unknown), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_StatusSerialPoll(unknown, &value), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(ZX4127_SystemRegisterEventHandler(unknown, 1, FirstCallback, VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
}  // namespace instrument_tests
