// TCPIP::host::hislip0,port::INSTR through the C API, against the fake HiSLIP server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hislip_fake_server.hpp"
#include "visa_test_support.hpp"

namespace {

using visatest::FakeHislipServer;
using visatest::HsBytes;
using visatest::HsMessage;

// Each test has its own server and resource manager. Closing the resource manager also closes the
// sessions opened through it, so a test may leave vi_ open, and the server is destroyed only after
// that.
class HislipSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Ok());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm_); }
    // Kept apart from SetUp so that a test can install a hook or set sizes before the opening
    // exchange. The ASSERT ends only this helper, not the test that called it.
    void Open() { ASSERT_EQ(viOpen(rm_, server_.Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS); }
    ViStatus Write(const std::string& s) {
        ViUInt32 n = 0;
        return viWrite(vi_, reinterpret_cast<ViConstBuf>(s.data()), static_cast<ViUInt32>(s.size()), &n);
    }
    ViStatus Read(size_t count, std::string* out) {
        std::vector<ViByte> buf(count + 1);
        ViUInt32 got = 0;
        const ViStatus st = viRead(vi_, buf.data(), static_cast<ViUInt32>(count), &got);
        // The text is replaced whatever the status, so after a failed read it holds just what
        // arrived before the failure.
        out->assign(reinterpret_cast<char*>(buf.data()), got);
        return st;
    }

    FakeHislipServer server_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
};

TEST_F(HislipSession, AttributesOfAHislipInstrument) {
    Open();
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_TCPIP_IS_HISLIP), VI_TRUE);
    // The server sends version 1.0 as 0x0100, while the attribute keeps the major number in the
    // top 12 bits: 1 << 20 is 0x00100000.
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_TCPIP_HISLIP_VERSION), 0x00100000u);
    // The server's default maximum is 1 << 20 bytes, which is 1024 KB.
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB), 1024u);
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_TCPIP_DEVICE_NAME), "hislip0");
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_CLASS), "INSTR");
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_INTF_TYPE), VI_INTF_TCPIP);
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_NAME), server_.Resource());
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_TERMCHAR_EN), VI_FALSE);  // DataEnd carries END
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TCPIP_IS_HISLIP, VI_FALSE), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viSetAttribute(vi_, VI_ATTR_TCPIP_HISLIP_OVERLAP_EN, VI_TRUE), VI_ERROR_NSUP_ATTR_STATE);
}

TEST_F(HislipSession, ReadsEndAtDataEndTheTermcharOrTheCountKeepingTheRest) {
    // The identity reply now arrives as five messages, and one read has to join them up to the
    // final type 7.
    server_.SetReplyChunk(4);
    Open();
    std::string got;
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "FAKE,HISLIP,0,1.0\n");

    ASSERT_EQ(Write("A?\nB"), VI_SUCCESS);  // reply "reply:A?\nB"
    // The ten bytes arrive as "repl", "y:A?" and "\nB". Five bytes end inside the second piece, so
    // its rest must be kept for the next read.
    EXPECT_EQ(Read(5, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(got, "reply");
    // Until now a line feed did not end a read. From here on it does, and it sits in the last
    // piece, so the library has to keep "B" together with the end of the message.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, ":A?\n");
    EXPECT_EQ(Read(100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "B");
}

// The unread rest of a reply never reaches the next query, whether it was buffered by the
// library already or still on its way.
TEST_F(HislipSession, ANewQueryDropsTheUnreadRestOfTheLastReply) {
    server_.SetReplyChunk(3);
    Open();
    std::string got;
    ASSERT_EQ(Write("LONG?\n"), VI_SUCCESS);
    // The reply is "reply:LONG?\n" in four pieces of three bytes; this read takes two bytes of the
    // first.
    EXPECT_EQ(Read(2, &got), VI_SUCCESS_MAX_CNT);
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "FAKE,HISLIP,0,1.0\n");
}

TEST_F(HislipSession, ATimedOutQueryLeavesNoStaleReplyForTheNext) {
    std::atomic<int> n{0};
    server_.SetHook([&](FakeHislipServer& s, const HsMessage& m) {
        // Only the message that completes a query is replaced; the opening exchange still gets its
        // default answers.
        if (m.type != 7) return false;
        if (++n == 1) return true;
        // 0xFFFFFF00 is the id a HiSLIP client gives its first message. The late reply is sent
        // right before the fresh one, so only its id tells the client to drop it.
        s.Reply(0xFFFFFF00u, "late\n");  // the first query's reply, after its time-out
        s.Reply(m.parameter, "fresh\n");
        return true;
    });
    Open();
    // Set after the open, so the short time-out applies to the reads and not to connecting.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    std::string got;
    ASSERT_EQ(Write("A?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_ERROR_TMO);
    ASSERT_EQ(Write("B?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_SUCCESS);
    EXPECT_EQ(got, "fresh\n");
}

TEST_F(HislipSession, StatusByteClearAndTriggerUseTheirMessages) {
    server_.SetStatusByte(0x44);
    Open();
    ViUInt16 stb = 0;
    ASSERT_EQ(viReadSTB(vi_, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x44);
    ASSERT_EQ(viClear(vi_), VI_SUCCESS);
    ASSERT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    // A trigger has no answer, so viAssertTrigger can return before the server has logged it.
    ASSERT_TRUE(server_.WaitFor(12));
    std::vector<uint8_t> types;
    // The first three entries are the opening exchange, types 0, 17 and 15, and are skipped below.
    for (const auto& m : server_.Log()) types.push_back(m.type);
    // After the open: AsyncStatusQuery, AsyncDeviceClear, DeviceClearComplete, Trigger.
    EXPECT_EQ(std::vector<uint8_t>(types.begin() + 3, types.end()), (std::vector<uint8_t>{21, 19, 8, 12}));
}

TEST_F(HislipSession, AnExclusiveLockIsTakenAtTheServerToo) {
    Open();
    ASSERT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 300, nullptr, nullptr), VI_SUCCESS);
    ASSERT_EQ(viUnlock(vi_), VI_SUCCESS);
    std::vector<HsMessage> locks;
    for (const auto& m : server_.Log())
        if (m.type == 4) locks.push_back(m);
    ASSERT_EQ(locks.size(), 2u);
    // Control 1 requests and 0 releases. The parameter is the time the server may wait, at most
    // the 300 ms given to viLock, and an empty payload asks for an exclusive lock rather than a
    // shared one with a key.
    EXPECT_EQ(locks[0].control, 1);
    EXPECT_LE(locks[0].parameter, 300u);
    EXPECT_EQ(locks[0].payload, "");
    EXPECT_EQ(locks[1].control, 0);
}

TEST_F(HislipSession, AnExclusiveLockRefusedByTheServerIsATimeOut) {
    // Control 0 in the answer refuses the request. Messages of other types make the condition
    // false and get the default answer.
    server_.SetHook([](FakeHislipServer& s, const HsMessage& m) { return m.type == 4 && s.Send(1, HsBytes(5, 0, 0)); });
    Open();
    EXPECT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 50, nullptr, nullptr), VI_ERROR_TMO);
    // The refusal must also undo the lock inside the library, or this unlock would succeed.
    EXPECT_EQ(viUnlock(vi_), VI_ERROR_SESN_NLOCKED);
}

// Runs on a thread of the library and hands its result to the test through the promise in user. It
// reads the status byte itself, so the test also shows that a handler can make a request on its
// session.
ViStatus OnRequest(ViSession vi, ViEventType type, ViEvent, ViAddr user) {
    auto* seen = static_cast<std::promise<std::pair<ViUInt16, std::thread::id>>*>(user);
    ViUInt16 stb = 0;
    if (type == VI_EVENT_SERVICE_REQ && viReadSTB(vi, &stb) == VI_SUCCESS) {
        // A promise can be set only once. A further request would throw here, and the exception
        // must not leave a callback that was called through the C API.
        try {
            seen->set_value({stb, std::this_thread::get_id()});
        } catch (const std::future_error&) {}
    }
    return VI_SUCCESS;
}

TEST_F(HislipSession, ServiceRequestsReachHandlersAndTheQueue) {
    server_.SetStatusByte(0x40);
    Open();
    std::promise<std::pair<ViUInt16, std::thread::id>> seen;
    ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, OnRequest, &seen), VI_SUCCESS);
    // Both mechanisms are on, so the one request below must reach the handler and also be found in
    // the queue.
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR | VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_TRUE(server_.Send(1, HsBytes(20, 0x40, 0)));
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const auto got = f.get();
    EXPECT_EQ(got.first, 0x40);
    EXPECT_NE(got.second, std::this_thread::get_id());
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(type, static_cast<ViEventType>(VI_EVENT_SERVICE_REQ));
    // The event returned by viWaitOnEvent belongs to the caller, who has to close it.
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    ASSERT_EQ(viDisableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_ALL_MECH), VI_SUCCESS);
    ASSERT_TRUE(server_.Send(1, HsBytes(20, 0x40, 0)));
    // With the event disabled the wait is refused instead of running into its 100 ms time-out.
    EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 100, &type, &event), VI_ERROR_NENABLED);
}

TEST_F(HislipSession, CloseFromAnotherThreadEndsABlockedRead) {
    server_.SetHook([](FakeHislipServer&, const HsMessage& m) { return m.type == 7; });
    Open();
    // Without a time-out only the close can end the read, since the hook swallows the query.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ASSERT_EQ(Write("never?\n"), VI_SUCCESS);
    auto read = std::async(std::launch::async, [&] {
        std::string got;
        return Read(10, &got);
    });
    // Gives the read time to block. If it has not started by then, it finds a closed session,
    // which is why VI_ERROR_INV_OBJECT is accepted as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const ViStatus st = read.get();
    EXPECT_TRUE(st == VI_ERROR_ABORT || st == VI_ERROR_INV_OBJECT) << st;
}

// A lock the server has not answered yet is woken by the close like any other wait.
TEST_F(HislipSession, CloseEndsALockWaitingForTheServer) {
    server_.SetHook([](FakeHislipServer&, const HsMessage& m) { return m.type == 4; });  // never answered
    Open();
    auto waiter = std::async(std::launch::async,
                             [&] { return viLock(vi_, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr); });
    // Once the server has the request, viLock is known to have gone past the library's own checks.
    ASSERT_TRUE(server_.WaitFor(4));
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const ViStatus st = waiter.get();
    EXPECT_TRUE(st == VI_ERROR_ABORT || st == VI_ERROR_INV_OBJECT) << st;
}

// A lock without any wait still learns the server's answer, at viLock and at viOpen.
TEST_F(HislipSession, AnImmediateLockWaitsForTheServersAnswer) {
    Open();
    EXPECT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(viUnlock(vi_), VI_SUCCESS);
    ASSERT_EQ(viClose(vi_), VI_SUCCESS);
    // The server holds one client at a time, so the second open waits until the channels of the
    // first are gone.
    ASSERT_TRUE(server_.WaitChannelsClosed());
    ASSERT_EQ(viOpen(rm_, server_.Resource().c_str(), VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, &vi_), VI_SUCCESS);
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
}

// A grant that arrives after viLock gave up is given back at once: the server keeps no lock
// the library does not know of.
TEST_F(HislipSession, AGrantAfterTheLockGaveUpIsReleased) {
    // A request is swallowed and the test sends the grant itself, after viLock has given up; a
    // release is confirmed at once.
    server_.SetHook([](FakeHislipServer& s, const HsMessage& m) {
        if (m.type != 4) return false;
        if (m.control == 0) s.Send(1, HsBytes(5, 1, 0));  // a release; a request waits for the test
        return true;
    });
    Open();
    EXPECT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 10, nullptr, nullptr), VI_ERROR_TMO);
    ASSERT_TRUE(server_.Send(1, HsBytes(5, 1, 0)));  // granted, too late
    HsMessage release;
    bool released = false;
    // WaitFor would return the first message of type 4, which is the request. The loop looks for
    // one with control 0 instead, for up to 200 * 10 ms = 2 s.
    for (int i = 0; i < 200 && !released; ++i) {
        for (const auto& m : server_.Log()) released = released || (m.type == 4 && m.control == 0);
        if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(viUnlock(vi_), VI_ERROR_SESN_NLOCKED);
    // The release's own answer answers nothing else.
    ViUInt16 stb = 0;
    // Set to a value not used before, so the read below can succeed only with the server's answer
    // to this very query.
    server_.SetStatusByte(0x21);
    EXPECT_EQ(viReadSTB(vi_, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x21);
}

TEST_F(HislipSession, TheServerGoingAwayIsAConnectionLossAndCloseStillWorks) {
    // The library's HiSLIP thread and its descriptors start with the first session of the
    // process and stay: count after one session has come and gone.
    // The fake server closes its ends on its own thread: count once it has.
    Open();
    ASSERT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_TRUE(server_.WaitChannelsClosed());
    const size_t before = visatest::CountOpenFds();
    Open();
    server_.Disconnect();
    std::string got;
    // Whether the write still succeeds depends on how soon the library notices the shutdown. A
    // failed write is taken as the loss; after a successful one the read has to report it.
    ASSERT_EQ(Write("*IDN?\n") == VI_SUCCESS ? Read(100, &got) : VI_ERROR_CONN_LOST, VI_ERROR_CONN_LOST);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi_, &stb), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_TRUE(server_.WaitChannelsClosed());
    // The library keeps none of the session's descriptors.
    EXPECT_LE(visatest::CountOpenFds(), before);
}

}  // namespace

namespace {

// A shared lock reaches the server under the session's key, so that other hosts asking with
// the same key share it.
TEST_F(HislipSession, ASharedLockIsTakenAtTheServerUnderItsKey) {
    Open();
    ViChar granted[VI_FIND_BUFLEN] = {};
    ASSERT_EQ(viLock(vi_, VI_SHARED_LOCK, 300, "bench-7", granted), VI_SUCCESS);
    EXPECT_STREQ(granted, "bench-7");
    // The same key again only adds a level, so two unlocks are needed, and only the second gives
    // up the server's lock.
    ASSERT_EQ(viLock(vi_, VI_SHARED_LOCK, 300, "bench-7", granted), VI_SUCCESS_NESTED_SHARED);
    ASSERT_EQ(viUnlock(vi_), VI_SUCCESS_NESTED_SHARED);
    ASSERT_EQ(viUnlock(vi_), VI_SUCCESS);
    std::vector<HsMessage> locks;
    for (const auto& m : server_.Log())
        if (m.type == 4) locks.push_back(m);
    ASSERT_EQ(locks.size(), 2u);  // the nested levels stay in the library
    EXPECT_EQ(locks[0].control, 1);
    EXPECT_EQ(locks[0].payload, "bench-7");
    EXPECT_EQ(locks[1].control, 0);
}

}  // namespace

namespace {

// Every mode of viGpibControlREN reaches the server as its own remote/local code.
TEST_F(HislipSession, EachRemoteLocalModeIsSentAsItsCode) {
    Open();
    // Relies on the mode constants being consecutive. Each mode number is also the code expected
    // in the control byte, from 0 to 6.
    for (ViUInt16 mode = VI_GPIB_REN_DEASSERT; mode <= VI_GPIB_REN_ADDRESS_GTL; ++mode)
        ASSERT_EQ(viGpibControlREN(vi_, mode), VI_SUCCESS) << mode;
    std::vector<int> codes;
    for (const auto& m : server_.Log())
        if (m.type == 10) codes.push_back(m.control);
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

}  // namespace
