// Checks that the doubles keep the promises their headers make to the driver's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "config_double.hpp"
#include "session_double.hpp"
#include "visa_double.hpp"

namespace {

// Every test starts from a fresh Reset, so occurrence numbers, log indices such as
// CallsOf("viWrite")[0] and handle counts are relative to the test itself. Nothing is torn down at
// the end: a session left open stays open until the next Reset.
class DoublesTest : public ::testing::Test {
protected:
    void SetUp() override { doubles::Reset(); }

    // Drops the resource manager's handle, so a test that has to close it must open its own. The
    // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value; if an open fails, the test goes on with whatever vi holds, initially 0.
    ViSession OpenInstrument(const char* resource = "TCPIP::10.0.0.5::INSTR") {
        ViSession rm = 0, vi = 0;
        EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        EXPECT_EQ(viOpen(rm, resource, VI_NO_LOCK, 60000, &vi), VI_SUCCESS);
        return vi;
    }
};

// The nine bytes of "+1.5E+00\n" are read as 4 and then 5. The first read stops at its count with
// data left over, the second at the line feed.
TEST_F(DoublesTest, ReadChunksReportMaxCountUntilTheReplyEnds) {
    const ViSession vi = OpenInstrument();
    doubles::visa::PushReply("+1.5E+00\n");
    doubles::visa::PushReply("abc");
    unsigned char buf[16];
    ViUInt32 n = 0;
    EXPECT_EQ(viRead(vi, buf, 4, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(viRead(vi, buf, 16, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "E+00\n");
    // Count and reply length are both 3 here. The end of the reply wins over the full count, so
    // the status is not VI_SUCCESS_MAX_CNT.
    EXPECT_EQ(viRead(vi, buf, 3, &n), VI_SUCCESS);  // last byte delivered, no line feed
    EXPECT_EQ(n, 3u);
    // With the queue empty the read times out and sets the count to 0, unlike an injected failure,
    // which leaves outputs as they were.
    EXPECT_EQ(viRead(vi, buf, 3, &n), VI_ERROR_TMO);
    EXPECT_EQ(n, 0u);
}

// After two bytes ("fi") are read, the discard throws away "rst\n" and leaves the untouched second
// reply as the next one.
TEST_F(DoublesTest, DiscardDropsOnlyAPartlyReadReply) {
    const ViSession vi = OpenInstrument();
    doubles::visa::PushReply("first\n");
    doubles::visa::PushReply("second\n");
    unsigned char buf[16];
    ViUInt32 n = 0;
    EXPECT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);  // nothing read yet: both stay
    EXPECT_EQ(viRead(vi, buf, 2, &n), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(viFlush(vi, VI_READ_BUF_DISCARD), VI_SUCCESS);
    EXPECT_EQ(viRead(vi, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "second\n");
}

// No reply is pushed before *IDN?, so the built-in responder supplies it. The later *ESR? queries
// take the pushed replies instead.
TEST_F(DoublesTest, QueryfSplitsTheIdentityAndTheDefaultResponderAnswers) {
    const ViSession vi = OpenInstrument();
    char f[4][257];
    // The last field stops only at a comma, so it keeps the line feed, hence "1.2.0\n" below. Each
    // array has 257 bytes: 256 for the width and one for the terminator.
    ASSERT_EQ(viQueryf(vi, "*IDN?\n", "%256[^,],%256[^,],%256[^,],%256[^,]%*T", f[0], f[1], f[2], f[3]), VI_SUCCESS);
    EXPECT_STREQ(f[0], "Vantorix");
    EXPECT_STREQ(f[1], "ZX4127");
    EXPECT_STREQ(f[3], "1.2.0\n");
    ViInt32 esr = -1;
    // The leading blanks check that %ld skips white space before it converts.
    doubles::visa::PushReply("  36\n");
    EXPECT_EQ(viQueryf(vi, "*ESR?\n", "%ld%*T", &esr), VI_SUCCESS);
    EXPECT_EQ(esr, 36);
    doubles::visa::PushReply("x\n");
    EXPECT_EQ(viQueryf(vi, "*ESR?\n", "%ld%*T", &esr), VI_ERROR_IO);  // as our VISA answers a mismatch
    EXPECT_EQ(doubles::visa::Traffic(), "*IDN?\n*ESR?\n*ESR?\n");
    EXPECT_EQ(doubles::visa::PendingReplyCount(), 1u);  // the unconvertible reply stays
}

TEST_F(DoublesTest, PrintfTakesVisaWidthsFromTheArguments) {
    const ViSession vi = OpenInstrument();
    const ViInt32 count = -7;  // %ld is a ViInt32, also on LP64
    ASSERT_EQ(viPrintf(vi, "SAMP:COUN %ld;%d;%.12g;%s\n", count, 3, 0.1, "x"), VI_SUCCESS);
    EXPECT_EQ(doubles::visa::Writes().back(), "SAMP:COUN -7;3;0.1;x\n");
    // args[2] is the expanded text; args[0] is the session and args[1] the format as passed.
    EXPECT_EQ(doubles::CallsOf("viPrintf")[0].args[2], "SAMP:COUN -7;3;0.1;x\n");
}

TEST_F(DoublesTest, FieldWidthBoundsTheStoredText) {
    const ViSession vi = OpenInstrument();
    doubles::visa::PushReply(std::string(300, 'A') + ",B\n");
    char field[257];
    // Filling the array with non-zero bytes makes the strlen check meaningful: 256 comes out only
    // if a terminator was written at field[256], right after the 256 of the 300 letters that fit.
    std::memset(field, 'x', sizeof field);
    EXPECT_EQ(viScanf(vi, "%256[^,]", field), VI_SUCCESS);
    EXPECT_EQ(std::strlen(field), 256u);
}

// The failed call still counts in the log, which is written on entry, but its bytes do not reach
// Writes(): three calls, two writes.
TEST_F(DoublesTest, FailAtCountsOccurrencesOfOneFunction) {
    const ViSession vi = OpenInstrument();
    // Occurrences count from Reset, not from this line. OpenInstrument makes no viWrite call, so 2
    // means the second write below.
    doubles::FailAt("viWrite", 2, VI_ERROR_IO);
    ViUInt32 n = 0;
    const ViByte cmd[] = "*CLS\n";
    // The count of 5 leaves out the literal's terminating null, so the log shows exactly "*CLS\n".
    EXPECT_EQ(viWrite(vi, cmd, 5, &n), VI_SUCCESS);
    n = 77;
    EXPECT_EQ(viWrite(vi, cmd, 5, &n), VI_ERROR_IO);
    EXPECT_EQ(n, 77u);  // outputs untouched
    EXPECT_EQ(viWrite(vi, cmd, 5, &n), VI_SUCCESS);
    EXPECT_EQ(doubles::CountOf("viWrite"), 3);
    EXPECT_EQ(doubles::visa::Writes().size(), 2u);
    const auto calls = doubles::CallsOf("viWrite");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{std::to_string(vi), "*CLS\n", "5"}));
}

TEST_F(DoublesTest, AttributesHaveVisaWidthsAndSerialOnlyOnSerial) {
    // The lower-case "asrl1" also checks that the interface type is recognised whatever the case
    // of the resource name.
    const ViSession serial = OpenInstrument("asrl1::INSTR");
    const ViSession lan = OpenInstrument();
    // The 0xAA pattern shows how far the getter writes. The value is taken from the first two
    // bytes with memcpy, and the third byte must still hold the pattern. A getter that wrote 32
    // bits would overwrite it, and would do the same to a caller's neighbouring data.
    ViUInt32 wide[2] = {0xAAAAAAAAu, 0xAAAAAAAAu};
    ASSERT_EQ(viGetAttribute(serial, VI_ATTR_INTF_TYPE, wide), VI_SUCCESS);
    ViUInt16 low;
    std::memcpy(&low, wide, 2);
    EXPECT_EQ(low, VI_INTF_ASRL);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(wide)[2], 0xAA);  // only 16 bits written
    EXPECT_EQ(viSetAttribute(serial, VI_ATTR_ASRL_BAUD, 4800), VI_SUCCESS);
    EXPECT_EQ(doubles::visa::Attribute(serial, VI_ATTR_ASRL_BAUD), 4800u);
    EXPECT_EQ(viSetAttribute(lan, VI_ATTR_ASRL_BAUD, 4800), VI_ERROR_NSUP_ATTR);
    // The attribute keeps its default of 2000: the 60000 passed to viOpen is the open timeout and
    // does not change it.
    EXPECT_EQ(doubles::visa::Attribute(lan, VI_ATTR_TMO_VALUE), 2000u);
    EXPECT_EQ(doubles::CallsOf("viSetAttribute")[0].args[1], "0x3FFF0021");
}

// The resource manager is itself a session, so the count is 2 with one instrument open. Closing it
// also invalidates vi, which is why the later viClose fails.
TEST_F(DoublesTest, ClosingTheResourceManagerClosesItsInstruments) {
    ViSession rm = 0, vi = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, "GPIB0::22::INSTR", VI_NO_LOCK, 60000, &vi), VI_SUCCESS);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 2u);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    EXPECT_EQ(doubles::visa::OpenSessionCount(), 0u);
    EXPECT_EQ(viClose(vi), VI_ERROR_INV_OBJECT);
}

// Atomic because the handler stores it from another thread while the test reads it.
std::atomic<std::thread::id> g_handlerThread;
// The user handle must point to an int that outlives the installation. The increment is not
// atomic, so a test may read the counter only once FireServiceRequest has returned and the handler
// is done.
ViStatus RecordingHandler(ViSession, ViEventType type, ViEvent, ViAddr user) {
    g_handlerThread = std::this_thread::get_id();
    if (type == VI_EVENT_SERVICE_REQ) ++*static_cast<int*>(user);
    return VI_SUCCESS;
}

// Installing alone delivers nothing: the first request leaves calls at 0, and only the one after
// viEnableEvent raises it to 1.
TEST_F(DoublesTest, ServiceRequestRunsTheHandlerOnAnotherThreadOnlyWhenEnabled) {
    const ViSession vi = OpenInstrument();
    int calls = 0;
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, RecordingHandler, &calls), VI_SUCCESS);
    doubles::visa::FireServiceRequest(vi);
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    doubles::visa::FireServiceRequest(vi);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(g_handlerThread.load(), std::this_thread::get_id());
}

TEST_F(DoublesTest, SessionLockBlocksOtherThreadsUntilFullyReleased) {
    ViSession vi = 0;
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    ASSERT_EQ(IviSession_Lock(vi, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(IviSession_Lock(vi, VI_NULL), VI_SUCCESS);  // re-entrant
    EXPECT_EQ(doubles::session::LockDepth(vi), 2);
    // Holds back the first Unlock until the waiter's thread is running, so that the 20 ms check
    // below does not merely measure thread start-up.
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&]() {
        started.set_value();
        const ViStatus status = IviSession_Lock(vi, VI_NULL);
        // Read while the waiter holds the lock. The depth is 1, its own single lock, because both
        // of the main thread's locks are gone by then.
        const int depth = doubles::session::LockDepth(vi);
        IviSession_Unlock(vi, VI_NULL);
        return std::make_pair(status, depth);
    });
    started.get_future().wait();
    EXPECT_EQ(IviSession_Unlock(vi, VI_NULL), VI_SUCCESS);
    // Still held once, so the waiter cannot have the lock yet.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(IviSession_Unlock(vi, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), std::make_pair(VI_SUCCESS, 1));
}

TEST_F(DoublesTest, DisposeWakesALockWaiterWithAFailure) {
    ViSession vi = 0;
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    ASSERT_EQ(IviSession_Lock(vi, VI_NULL), VI_SUCCESS);
    auto waiter = std::async(std::launch::async, [vi]() { return IviSession_Lock(vi, VI_NULL); });
    // Either order fails the waiter: woken by Dispose, or finding the number gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits for the second logged lock call, the first being this thread's own. Calls are logged
    // on entry, so a count of 2 shows that the waiter has entered the function, not that it is
    // already blocked.
    while (doubles::CountOf("IviSession_Lock") < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(waiter.get(), VI_SUCCESS);
}

TEST_F(DoublesTest, DisposeCarriesAnErrorIntoTheDisposingThreadsNullRecord) {
    ViSession vi = 0;
    ASSERT_EQ(IviSession_New(&vi), VI_SUCCESS);
    ASSERT_EQ(IviSession_SetError(vi, VI_ERROR_TMO, "Timeout"), VI_SUCCESS);
    ASSERT_EQ(IviSession_Dispose(vi), VI_SUCCESS);
    EXPECT_EQ(doubles::session::Error(VI_NULL).code, VI_ERROR_TMO);
    EXPECT_EQ(doubles::session::Error(vi).description, "Timeout");  // a freed number reads VI_NULL's
    // The null record belongs to one thread, so another thread does not see the timeout carried
    // over here.
    std::thread other([] { EXPECT_EQ(doubles::session::Error(VI_NULL).code, VI_SUCCESS); });
    other.join();
    ViSession next = 0;
    ASSERT_EQ(IviSession_New(&next), VI_SUCCESS);
    EXPECT_NE(next, vi);
}

// "abcdef" needs 7 bytes with its terminator, and both the size query and the short buffer report
// that. Either output pointer may be null. A negative size is an error here, whereas the
// configuration double treats it as 0.
TEST_F(DoublesTest, GetErrorReportsTheSizeNeeded) {
    ASSERT_EQ(IviSession_SetError(VI_NULL, VI_ERROR_IO, "abcdef"), VI_SUCCESS);
    ViStatus code = 0;
    char buf[4];
    EXPECT_EQ(IviSession_GetError(VI_NULL, 0, &code, nullptr), 7);
    EXPECT_EQ(code, VI_ERROR_IO);
    EXPECT_EQ(IviSession_GetError(VI_NULL, 4, nullptr, buf), 7);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(IviSession_GetError(VI_NULL, -1, &code, buf), IVI_ERROR_INVALID_VALUE);
}

// Sessions refer to assets, and logical names to sessions, by name, so "Asset" and "Bench" must be
// spelled alike in both places. The session names no software module.
doubles::config::Store StoreWithLogicalName() {
    doubles::config::Store store = doubles::config::DefaultStore();
    doubles::config::DriverSession session;
    session.name = "Bench";
    session.hardwareAsset = "Asset";
    session.simulate = true;
    // The values follow DataComponent's field order: name, type, string, integer, real, boolean,
    // members. The one member, "Model", sits inside the structure.
    session.dataComponents.push_back({"Configurable Initial Settings",
                                      "Structure",
                                      "",
                                      0,
                                      0,
                                      VI_FALSE,
                                      {{"Model", "String", "ZX4127E", 0, 0, VI_FALSE, {}}}});
    store.sessions.push_back(session);
    store.hardwareAssets.push_back({"Asset", "ASRL1::INSTR"});
    store.logicalNames.push_back({"MyDmm", "Bench"});
    return store;
}

TEST_F(DoublesTest, ConfigHandlesAreCountedUntilDisposedOrClosed) {
    doubles::config::SetStore(StoreWithLogicalName());
    IviConfigHandle store = 0, session = 0, asset = 0, components = 0, item = 0;
    ASSERT_EQ(IviConfig_Initialize(&store), VI_SUCCESS);
    ASSERT_EQ(IviConfig_Deserialize(store, "master.json"), VI_SUCCESS);
    // "mydmm" matches the logical name "MyDmm" despite its case and leads to the session "Bench".
    ASSERT_EQ(IviConfig_GetDriverSession(store, "mydmm", &session), VI_SUCCESS);
    ASSERT_EQ(IviConfig_GetSessionHardwareAssetReference(session, &asset), VI_SUCCESS);
    char text[8];
    // "ASRL1::INSTR" has 12 characters, so 13 bytes are needed; the 8-byte buffer takes 7 of them
    // and the terminator. The positive result is a size, not a failure.
    EXPECT_EQ(IviConfig_GetHardwareAssetPropertyViString(asset, 3, sizeof text, text), 13);  // cut, size needed
    EXPECT_STREQ(text, "ASRL1::");
    ASSERT_EQ(IviConfig_GetConfigComponentDataComponentCollection(session, &components), VI_SUCCESS);
    ASSERT_EQ(IviConfig_GetDataComponentItemByName(components, "configurable initial settings", &item), VI_SUCCESS);
    // Store, session, asset, components and item make five. Disposing of the asset leaves four,
    // and closing the store frees those together.
    EXPECT_EQ(doubles::config::OpenHandleCount(), 5u);
    EXPECT_EQ(IviConfig_DisposeHandle(asset), VI_SUCCESS);
    EXPECT_EQ(IviConfig_DisposeHandle(asset), IVICONFIG_ERROR_INVALID_HANDLE);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 4u);
    EXPECT_EQ(IviConfig_Close(store), VI_SUCCESS);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
    // 7 is neither VI_TRUE nor VI_FALSE, so any write by the failing getter would show.
    ViBoolean flag = 7;
    EXPECT_EQ(IviConfig_GetDriverSessionPropertyViBoolean(session, 9, &flag), IVICONFIG_ERROR_INVALID_HANDLE);
    EXPECT_EQ(flag, 7);
}

TEST_F(DoublesTest, ConfigInterpretedStatusesAndInjectedFailuresSetThePendingError) {
    IviConfigHandle store = 0, session = 0, modules = 0, module = 0, components = 0, item = 0;
    ASSERT_EQ(IviConfig_Initialize(&store), VI_SUCCESS);
    ASSERT_EQ(IviConfig_Deserialize(store, "x"), VI_SUCCESS);
    EXPECT_EQ(IviConfig_GetDriverSession(store, "TCPIP::h::INSTR", &session), IVICONFIG_ERROR_SESSION_NOT_FOUND);
    char text[128];
    EXPECT_EQ(IviConfig_GetError(sizeof text, text), IVICONFIG_ERROR_SESSION_NOT_FOUND);
    EXPECT_STREQ(text, "no driver session named 'TCPIP::h::INSTR'");
    EXPECT_EQ(IviConfig_ClearError(), VI_SUCCESS);
    EXPECT_EQ(IviConfig_GetError(sizeof text, text), VI_SUCCESS);
    ASSERT_EQ(IviConfig_GetConfigStoreSoftwareModuleCollection(store, &modules), VI_SUCCESS);
    ASSERT_EQ(IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module), VI_SUCCESS);
    ASSERT_EQ(IviConfig_GetConfigComponentDataComponentCollection(module, &components), VI_SUCCESS);
    EXPECT_EQ(IviConfig_GetDataComponentItemByName(components, "Configurable Initial Settings", &item),
              IVICONFIG_ERROR_DATA_COMPONENT_NOT_FOUND);
    // The look-up of "ZX4127" above was occurrence 1, so the next one fails although the module
    // exists. Its injected error replaces the pending one left by the missing data component.
    doubles::FailAt("IviConfig_GetSoftwareModuleItemByName", 2, IVICONFIG_ERROR_NOT_FOUND);
    EXPECT_EQ(IviConfig_GetSoftwareModuleItemByName(modules, "ZX4127", &module), IVICONFIG_ERROR_NOT_FOUND);
    EXPECT_EQ(IviConfig_GetError(sizeof text, text), IVICONFIG_ERROR_NOT_FOUND);
    EXPECT_STREQ(text, "injected failure in IviConfig_GetSoftwareModuleItemByName");
    // This thread's error is still pending, yet a new thread starts with none.
    std::thread other([] { EXPECT_EQ(IviConfig_GetError(0, nullptr), VI_SUCCESS); });  // per thread
    other.join();
    EXPECT_EQ(IviConfig_Close(store), VI_SUCCESS);
    EXPECT_EQ(doubles::config::OpenHandleCount(), 0u);
}

}  // namespace
