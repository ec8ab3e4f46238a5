// viLock / viUnlock between sessions of this process, the lock at viOpen, and
// viAssertTrigger on a TCP socket, against a loopback peer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "visa_test_support.hpp"

namespace {

using visatest::Fd;
using visatest::TcpListener;

// Two sessions of one socket resource, as two parts of a program would open it.
class TwoSessions : public ::testing::Test {
protected:
    // Each viOpen is followed at once by its Accept, so peer_[i] is the far end of vi_[i]. Opening
    // both sessions first would leave that pairing to the order in which the listener hands out
    // connections.
    void SetUp() override {
        ASSERT_TRUE(listener_.Ok());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_NO_LOCK, 2000, &vi_[i]), VI_SUCCESS);
            peer_[i] = listener_.Accept();
            ASSERT_GE(peer_[i].Get(), 0);
        }
    }
    // Closing the resource manager session also closes every session opened through it, so tests
    // may leave theirs open or close some themselves.
    void TearDown() override { viClose(rm_); }
    // Gives back only the status, which tells a locked-out write from an accepted one; the count
    // is dropped. The length comes from strlen, so text cannot carry a NUL byte.
    ViStatus Write(ViSession vi, const char* text) {
        ViUInt32 n = 0;
        return viWrite(vi, reinterpret_cast<ViConstBuf>(text), static_cast<ViUInt32>(std::strlen(text)), &n);
    }

    TcpListener listener_;
    ViSession rm_ = VI_NULL;
    ViSession vi_[2] = {VI_NULL, VI_NULL};
    // What arrives at these ends shows which writes passed the lock and which were stopped.
    Fd peer_[2];
};

TEST_F(TwoSessions, ExclusiveLockKeepsTheOtherSessionOutUntilUnlocked) {
    EXPECT_EQ(viLock(vi_[0], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    // Read through the session that holds nothing: the lock state describes the resource, not the
    // session asked.
    EXPECT_EQ(visatest::GetU32(vi_[1], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
    // A refused write must send nothing. Had this "X\n" gone out, peer_[1] would not receive plain
    // "B\n" at the end of the test.
    EXPECT_EQ(Write(vi_[1], "X\n"), VI_ERROR_RSRC_LOCKED);
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi_[1], &stb), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(Write(vi_[0], "A\n"), VI_SUCCESS);
    // Nested: every lock needs its own unlock.
    EXPECT_EQ(viLock(vi_[0], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
    // The first unlock takes the nesting from two to one and still reports a nested lock, so the
    // other session stays out. The second frees the resource, and a third finds nothing to
    // release.
    EXPECT_EQ(viUnlock(vi_[0]), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(Write(vi_[1], "X\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viUnlock(vi_[0]), VI_SUCCESS);
    EXPECT_EQ(viUnlock(vi_[0]), VI_ERROR_SESN_NLOCKED);
    EXPECT_EQ(Write(vi_[1], "B\n"), VI_SUCCESS);
    EXPECT_EQ(visatest::ReceiveUntil(peer_[0].Get(), "A\n"), "A\n");
    EXPECT_EQ(visatest::ReceiveUntil(peer_[1].Get(), "B\n"), "B\n");
}

TEST_F(TwoSessions, LockWaitsUpToItsTimeoutAndIsGrantedWhenReleased) {
    ASSERT_EQ(viLock(vi_[0], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    // Taken before the call, so the measured span covers the whole wait. Only the lower bound is
    // checked, as a loaded machine may add any delay on top.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(viLock(vi_[1], VI_EXCLUSIVE_LOCK, 100, nullptr, nullptr), VI_ERROR_TMO);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(viLock(vi_[1], VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_ERROR_TMO);

    // viLock blocks its caller, so it needs a thread of its own. std::launch::async forces one; a
    // deferred task would not start until get().
    auto waiter =
        std::async(std::launch::async, [&] { return viLock(vi_[1], VI_EXCLUSIVE_LOCK, 5000, nullptr, nullptr); });
    // A time-out of the future means the call is still blocked after 50 ms. A lock granted or
    // refused too early would make the future ready.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Closing the holder releases its lock.
    EXPECT_EQ(viClose(vi_[0]), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VI_SUCCESS);
    // The lock was taken on the waiter's thread but serves this one: it belongs to the session,
    // not to the thread that called viLock.
    EXPECT_EQ(Write(vi_[1], "B\n"), VI_SUCCESS);
}

// A lock call waiting for another session ends when its own session is closed, like a
// blocked read, and takes nothing with it: the holder keeps its lock.
TEST_F(TwoSessions, CloseEndsALockWaitingForAnotherSession) {
    // The holder's lock is exclusive, so it blocks a waiter of either type.
    for (const ViAccessMode type : {VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK}) {
        SCOPED_TRACE(type);
        // A third session does the waiting, so that vi_[1] stays open to observe the lock state
        // and both passes can use the fixture's pair.
        ViSession waiting = VI_NULL;
        ASSERT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_NO_LOCK, 2000, &waiting), VI_SUCCESS);
        Fd peer = listener_.Accept();
        ASSERT_EQ(viLock(vi_[0], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
        // With no time limit, only the close can end this wait, and a time-out cannot be mistaken
        // for it.
        auto waiter =
            std::async(std::launch::async, [&] { return viLock(waiting, type, VI_TMO_INFINITE, nullptr, nullptr); });
        EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
        EXPECT_EQ(viClose(waiting), VI_SUCCESS);
        ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(waiter.get(), VI_ERROR_ABORT);
        EXPECT_EQ(visatest::GetU32(vi_[1], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
        EXPECT_EQ(viUnlock(vi_[0]), VI_SUCCESS);
        // One unlock must free the resource. If the aborted waiter had still been queued, the
        // release could have handed the lock to a closed session.
        EXPECT_EQ(visatest::GetU32(vi_[1], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
    }
}

// A host name is one resource however its letters are written.
TEST_F(TwoSessions, LocksHoldAcrossTheLetterCaseOfTheHostName) {
    const std::string port = std::to_string(listener_.Port());
    ViSession upper = VI_NULL, lower = VI_NULL;
    // Nobody accepts these two connections; the kernel completes them from the listener's queue,
    // which is enough because nothing is read from them.
    ASSERT_EQ(viOpen(rm_, ("TCPIP::LocalHost::" + port + "::SOCKET").c_str(), VI_NO_LOCK, 2000, &upper), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, ("tcpip::localhost::" + port + "::SOCKET").c_str(), VI_NO_LOCK, 2000, &lower), VI_SUCCESS);
    ASSERT_EQ(viLock(upper, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(Write(lower, "X\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viLock(lower, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_TMO);
    // The reported name gets the upper-case TCPIP0 prefix with its board number but keeps the host
    // as the caller wrote it. Only the comparison between resources ignores case.
    EXPECT_EQ(visatest::GetString(upper, VI_ATTR_RSRC_NAME), "TCPIP0::LocalHost::" + port + "::SOCKET");
    EXPECT_EQ(viClose(upper), VI_SUCCESS);
    EXPECT_EQ(viClose(lower), VI_SUCCESS);
}

TEST_F(TwoSessions, SharedLockAdmitsTheSessionsThatHoldItsKey) {
    char key[VI_FIND_BUFLEN] = {};
    // With no requested key, the library makes one up and returns it in the last argument, which
    // is the key another session needs to join.
    ASSERT_EQ(viLock(vi_[0], VI_SHARED_LOCK, 0, nullptr, key), VI_SUCCESS);
    EXPECT_GT(std::strlen(key), 0u);
    EXPECT_EQ(visatest::GetU32(vi_[1], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_SHARED_LOCK));
    // A shared lock still shuts out a session that has not joined it.
    EXPECT_EQ(Write(vi_[1], "X\n"), VI_ERROR_RSRC_LOCKED);
    // A different key, like an exclusive request, counts as waiting for the holder, not as a bad
    // argument, so a zero time-out gives VI_ERROR_TMO.
    EXPECT_EQ(viLock(vi_[1], VI_SHARED_LOCK, 0, "another key", nullptr), VI_ERROR_TMO);
    EXPECT_EQ(viLock(vi_[1], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_TMO);
    char second[VI_FIND_BUFLEN] = {};
    // Joining with the holder's key succeeds at once and returns the same key, after which both
    // sessions can write.
    EXPECT_EQ(viLock(vi_[1], VI_SHARED_LOCK, 0, key, second), VI_SUCCESS);
    EXPECT_STREQ(second, key);
    EXPECT_EQ(Write(vi_[0], "A\n"), VI_SUCCESS);
    EXPECT_EQ(Write(vi_[1], "B\n"), VI_SUCCESS);
    // Each session gives up its own share, and the resource is expected free after both have done
    // so.
    EXPECT_EQ(viUnlock(vi_[0]), VI_SUCCESS);
    EXPECT_EQ(viUnlock(vi_[1]), VI_SUCCESS);
    EXPECT_EQ(visatest::GetU32(vi_[0], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
}

TEST_F(TwoSessions, LockArgumentsAreChecked) {
    // VI_FIND_BUFLEN characters plus the terminating NUL are one byte more than a key buffer of
    // that size can hold.
    const std::string tooLong(VI_FIND_BUFLEN, 'k');
    EXPECT_EQ(viLock(vi_[0], 3, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
    EXPECT_EQ(viLock(vi_[0], VI_NO_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_LOCK_TYPE);
    EXPECT_EQ(viLock(vi_[0], VI_SHARED_LOCK, 0, tooLong.c_str(), nullptr), VI_ERROR_INV_ACCESS_KEY);
    // The resource manager session is a valid object that cannot be locked, which differs from the
    // next call, where the handle names no object at all.
    EXPECT_EQ(viLock(rm_, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viUnlock(0xFFFFFFF0u), VI_ERROR_INV_OBJECT);
    // None of the refused calls may leave a lock behind.
    EXPECT_EQ(visatest::GetU32(vi_[0], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
}

TEST_F(TwoSessions, ExclusiveLockAtOpenIsRefusedWhileAnotherSessionHoldsOne) {
    ASSERT_EQ(viLock(vi_[0], VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    // The baseline is taken with the fixture's connections already open, so only what the refused
    // open leaves behind can change it.
    const size_t fds = visatest::CountOpenFds();
    ViSession third = VI_NULL;
    EXPECT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_EXCLUSIVE_LOCK, 50, &third), VI_ERROR_TMO);
    EXPECT_EQ(third, static_cast<ViSession>(VI_NULL));
    // A connection made by the refused open waits in the listener's queue. Taking it out and
    // dropping it removes the test's own descriptor, so the count compares what the library holds.
    Fd refused = listener_.Accept();
    refused.Reset();
    EXPECT_EQ(visatest::CountOpenFds(), fds);
    EXPECT_EQ(viUnlock(vi_[0]), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_EXCLUSIVE_LOCK, 2000, &third), VI_SUCCESS);
    // The lock asked for at viOpen acts like one from viLock: the other session sees it and is
    // kept out.
    EXPECT_EQ(visatest::GetU32(vi_[0], VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_EXCLUSIVE_LOCK));
    EXPECT_EQ(Write(vi_[0], "X\n"), VI_ERROR_RSRC_LOCKED);
    // Both lock bits together are an invalid access mode, reported as such and not as a lock
    // time-out.
    EXPECT_EQ(viOpen(rm_, listener_.SocketResource().c_str(), VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK, 0, &third),
              VI_ERROR_INV_ACC_MODE);
}

TEST_F(TwoSessions, TriggerIsAStringOnlyWithTheIeee4882StringProtocol) {
    EXPECT_EQ(viAssertTrigger(vi_[0], VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
    // The trigger protocol is judged even though this session cannot trigger yet, so a bad one
    // gives VI_ERROR_INV_PROT and not VI_ERROR_NSUP_OPER. The REN mode 99 below is handled the
    // same way.
    EXPECT_EQ(viAssertTrigger(vi_[0], VI_TRIG_PROT_SYNC), VI_ERROR_INV_PROT);
    EXPECT_EQ(viGpibControlREN(vi_[0], VI_GPIB_REN_ASSERT), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(viGpibControlREN(vi_[0], 99), VI_ERROR_INV_MODE);
    // This attribute alone turns the refused default trigger into a successful one, sent as the
    // IEEE 488.2 command *TRG with a newline.
    ASSERT_EQ(viSetAttribute(vi_[0], VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    EXPECT_EQ(viAssertTrigger(vi_[0], VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(visatest::ReceiveUntil(peer_[0].Get(), "\n"), "*TRG\n");
}

TEST_F(TwoSessions, EventQueueCallsAnswerWithoutAnEventSource) {
    // Both start nonzero so that the checks after the failed wait can see them cleared to 0.
    ViEventType type = 1;
    ViEvent event = 1;
    EXPECT_EQ(viWaitOnEvent(vi_[0], VI_EVENT_SERVICE_REQ, 0, &type, &event), VI_ERROR_NENABLED);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(event, 0u);
    ASSERT_EQ(viEnableEvent(vi_[0], VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(viWaitOnEvent(vi_[0], VI_EVENT_SERVICE_REQ, 30, &type, &event), VI_ERROR_TMO);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(viWaitOnEvent(vi_[0], VI_ALL_ENABLED_EVENTS, VI_TMO_IMMEDIATE, nullptr, nullptr), VI_ERROR_TMO);
    // A type this session does not offer is an invalid event, while a supported type that was not
    // enabled gave VI_ERROR_NENABLED above.
    EXPECT_EQ(viWaitOnEvent(vi_[0], VI_EVENT_TRIG, 0, &type, &event), VI_ERROR_INV_EVENT);
    // An empty queue is reported through a success code of its own, whereas a mechanism of 0
    // selects nothing and is an error.
    EXPECT_EQ(viDiscardEvents(vi_[0], VI_EVENT_SERVICE_REQ, VI_QUEUE), VI_SUCCESS_QUEUE_EMPTY);
    EXPECT_EQ(viDiscardEvents(vi_[0], VI_EVENT_SERVICE_REQ, 0), VI_ERROR_INV_MECH);
    EXPECT_EQ(viDiscardEvents(vi_[0], VI_EVENT_TRIG, VI_QUEUE), VI_ERROR_INV_EVENT);

    // A wait without limit ends when another thread closes the session.
    auto waiter = std::async(std::launch::async, [&] {
        // The lambda writes to type and event by reference. They are declared before the future,
        // whose destructor waits for the task, so they outlive the call.
        return viWaitOnEvent(vi_[0], VI_EVENT_SERVICE_REQ, VI_TMO_INFINITE, &type, &event);
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    EXPECT_EQ(viClose(vi_[0]), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), VI_ERROR_ABORT);
}

}  // namespace
