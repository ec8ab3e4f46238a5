// The VXI-11 client of our VISA library through its C API, against a fake instrument on
// loopback (tests/support/vxi11_fake): framing, time-outs, instrument operations, locks,
// service requests and hostile replies.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/vxi11_fake.hpp"
#include "visa_test_support.hpp"

namespace {

using zxtest::FakeVxi11;
using Clock = std::chrono::steady_clock;

// Procedure numbers of the VXI-11 core channel, compared with the procedure field the fake records
// for each call. The enum is unscoped so its values convert to the uint32_t that CallsOf and the
// fake's counters take.
enum Proc : uint32_t {
    kCreateLink = 10,
    kWrite = 11,
    kRead = 12,
    kReadStb = 13,
    kTrigger = 14,
    kClear = 15,
    kRemote = 16,
    kLocal = 17,
    kLock = 18,
    kUnlock = 19,
    kEnableSrq = 20,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
};

// Each test gets its own fake instrument and resource manager. The fake is a member, so it
// outlives TearDown, and closing the resource manager there can still exchange calls with it; that
// close also ends sessions a test left open.
class Vxi11Session : public ::testing::Test {
protected:
    // SetEnv has to run before the first open, because it points the library at the fake's
    // portmapper instead of the standard port.
    void SetUp() override {
        ASSERT_TRUE(fake_.Ok());
        fake_.SetEnv();
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
    }
    void TearDown() override { viClose(rm_); }
    ViStatus Open(const std::string& resource, ViSession* vi, ViAccessMode mode = VI_NO_LOCK) {
        return viOpen(rm_, resource.c_str(), mode, 2000, vi);
    }
    // The ASSERT leaves only this helper when the open fails; the calling test goes on with vi_
    // still null.
    void OpenDefault() { ASSERT_EQ(Open(fake_.Resource(), &vi_), VI_SUCCESS); }
    // A vi of 0 selects vi_. The transferred count is dropped, so tests that care about the bytes
    // look at the calls the fake recorded.
    ViStatus Write(const std::string& s, ViSession vi = 0) {
        ViUInt32 n = 0;
        return viWrite(vi ? vi : vi_, reinterpret_cast<ViConstBuf>(s.data()), static_cast<ViUInt32>(s.size()), &n);
    }
    // The result is built from the returned count, not from a terminator, so zero bytes survive
    // and a read that got nothing gives an empty string. The spare byte keeps the buffer pointer
    // usable when count is 0.
    ViStatus Read(size_t count, std::string* data, ViSession vi = 0) {
        std::vector<ViByte> buf(count + 1);
        ViUInt32 got = 0;
        const ViStatus st = viRead(vi ? vi : vi_, buf.data(), static_cast<ViUInt32>(count), &got);
        data->assign(reinterpret_cast<char*>(buf.data()), got);
        return st;
    }
    // Descriptors of the process once the fake has closed its side of every connection.
    size_t SettledFds() {
        // The fake lives in this process, so its accepted sockets count as open descriptors too.
        // The wait is bounded at 200 steps of 5 ms, about one second; after that the count is
        // taken anyway and a leak shows as a mismatch in the test.
        for (int i = 0; i < 200 && fake_.OpenConnections() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return visatest::CountOpenFds();
    }
    // Returns copies in the order the fake recorded them, so back() is the latest call. Callers
    // must know that at least one such call was made before they use back().
    std::vector<FakeVxi11::CallRecord> CallsOf(uint32_t procedure) {
        std::vector<FakeVxi11::CallRecord> out;
        for (const auto& c : fake_.Calls())
            if (c.procedure == procedure) out.push_back(c);
        return out;
    }

    FakeVxi11 fake_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
};

TEST_F(Vxi11Session, OpenCreatesALinkAndReportsTheResource) {
    struct Case {
        std::string name;
        std::string device;
        std::string canonical;
    };
    // The cases cover what the parser fills in: a missing device becomes inst0, a missing board
    // number 0, a missing class INSTR, and lower-case keywords are raised. A host name stays in
    // the resource name, while the address attribute gives the resolved 127.0.0.1.
    const Case cases[] = {
        {"TCPIP::127.0.0.1::INSTR", "inst0", "TCPIP0::127.0.0.1::inst0::INSTR"},
        {"tcpip3::127.0.0.1::gpib0,5::instr", "gpib0,5", "TCPIP3::127.0.0.1::gpib0,5::INSTR"},
        {"TCPIP0::localhost::inst1", "inst1", "TCPIP0::localhost::inst1::INSTR"},
    };
    for (const auto& c : cases) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(Open(c.name, &vi), VI_SUCCESS) << c.name;
        EXPECT_EQ(visatest::GetString(vi, VI_ATTR_RSRC_CLASS), "INSTR");
        EXPECT_EQ(visatest::GetString(vi, VI_ATTR_RSRC_NAME), c.canonical);
        EXPECT_EQ(visatest::GetU16(vi, VI_ATTR_INTF_TYPE), VI_INTF_TCPIP);
        EXPECT_EQ(visatest::GetString(vi, VI_ATTR_TCPIP_DEVICE_NAME), c.device);
        EXPECT_EQ(visatest::GetString(vi, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
        EXPECT_EQ(visatest::GetU16(vi, VI_ATTR_TERMCHAR_EN), VI_FALSE);
        // The device name must also reach the instrument in create_link, not just show up in the
        // attributes.
        EXPECT_EQ(CallsOf(kCreateLink).back().data, c.device);
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
    // One destroy_link for each of the three closed sessions. The count is waited for rather than
    // read at once.
    EXPECT_TRUE(fake_.WaitForCount(kDestroyLink, 3));
}

TEST_F(Vxi11Session, FailedOpensLeaveNothingOpen) {
    // The baseline is taken after the fake has settled, so the comparison at the end sees only
    // what the failed opens left behind.
    const size_t fds = SettledFds();
    ViSession vi = VI_NULL;
    EXPECT_EQ(Open("TCPIP::127.0.0.1::" + std::string(300, 'd') + "::INSTR", &vi), VI_ERROR_INV_RSRC_NAME);
    // Nothing listens on the portmapper port.
    zxtest::TcpListener closed;
    // The port number is read before the listener closes; afterwards a connection to it is
    // refused, which the open must report as a resource that was not found.
    const uint16_t port = closed.Port();
    closed.Close();
    ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", std::to_string(port).c_str(), 1);
    EXPECT_EQ(Open(fake_.Resource(), &vi), VI_ERROR_RSRC_NFOUND);
    // Points the library back at the fake's own portmapper after the override above.
    fake_.SetEnv();
    // Neither failed open may have stored a session handle.
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(SettledFds(), fds);
}

TEST_F(Vxi11Session, QueryEndsAtEndAndWritesAreChunkedWithEndOnTheLastOnly) {
    // The instrument states its largest write in the create_link reply, so the limit has to be set
    // before the session is opened.
    fake_.SetMaxRecvSize(16);
    OpenDefault();
    const std::string command = "CONF:VOLT:DC 10,0.001;:TRIG:SOUR IMM;*IDN?\n";  // 44 bytes: 16 + 16 + 12
    ASSERT_EQ(Write(command), VI_SUCCESS);
    // With a limit of 16 the command needs two full chunks and a shorter third one.
    const auto writes = CallsOf(kWrite);
    ASSERT_EQ(writes.size(), 3u);
    // Bit 8 of the device_write flags is END. If an earlier chunk carried it, the instrument would
    // run a cut-off command.
    EXPECT_EQ(writes[0].flags & 8, 0u);
    EXPECT_EQ(writes[1].flags & 8, 0u);
    EXPECT_EQ(writes[2].flags & 8, 8u);
    // The chunks joined in call order must give the command back, with no byte lost or sent twice.
    EXPECT_EQ(writes[0].data + writes[1].data + writes[2].data, command);
    std::string reply;
    EXPECT_EQ(Read(256, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "ECHO CONF:VOLT:DC 10,0.001;:TRIG:SOUR IMM;*IDN?\n");

    // Without END on writes, the device never sees the message end.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_SEND_END_EN, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(Write("A?"), VI_SUCCESS);
    EXPECT_EQ(CallsOf(kWrite).back().flags & 8, 0u);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_SEND_END_EN, VI_TRUE), VI_SUCCESS);
    // The fake still holds "A?" as an unfinished message. The empty write must therefore produce a
    // device_write with no data and the END flag, which completes the message and makes the reply
    // below possible.
    ASSERT_EQ(Write(""), VI_SUCCESS);  // an empty write still carries END
    EXPECT_EQ(CallsOf(kWrite).back().flags & 8, 8u);
    EXPECT_EQ(Read(256, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "ECHO A?\n");
}

TEST_F(Vxi11Session, ReadsEndAtEndTermcharOrCount) {
    // Seven bytes per device_read reply make the client join several replies, and put the end of
    // the 14-byte answer exactly on a chunk border.
    fake_.SetReadChunk(7);
    // The fake hands the answer function the command without its line feed, so the names are
    // compared without one.
    fake_.SetAnswer([](const std::string& q) {
        if (q == "FOURTEEN?") return std::string("0123456789ABC\n");  // two whole chunks
        if (q == "LINES?") return std::string("one\ntwo\n");
        return std::string(100000, 'x') + "\n";
    });
    OpenDefault();
    std::string reply;
    ASSERT_EQ(Write("FOURTEEN?\n"), VI_SUCCESS);
    // The second chunk is full and also carries END. The client has to stop on END; taking a full
    // chunk as a sign of more data would lead to a read that nothing answers.
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "0123456789ABC\n");

    ASSERT_EQ(Write("FOURTEEN?\n"), VI_SUCCESS);
    // A count of 5 is reached before END, so the status is VI_SUCCESS_MAX_CNT. The other 9 bytes
    // must stay available to the next read, which gets them as 7 + 2.
    EXPECT_EQ(Read(5, &reply), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(reply, "01234");
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "56789ABC\n");

    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(Write("LINES?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(reply, "one\n");
    const auto reads = CallsOf(kRead);
    // Bit 128 of the device_read flags says that the termination character field is valid. The
    // character is the attribute's default, line feed, so the instrument itself stops after "one".
    EXPECT_EQ(reads.back().flags & 128, 128u);
    EXPECT_EQ(reads.back().termChar, 0x0Au);
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS);  // END and the termination character: END decides
    EXPECT_EQ(reply, "two\n");
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);

    fake_.SetReadChunk(0);
    ASSERT_EQ(Write("BIG?\n"), VI_SUCCESS);
    // The count is larger than the reply of 100001 bytes, so only END can finish this read with
    // VI_SUCCESS.
    EXPECT_EQ(Read(200000, &reply), VI_SUCCESS);
    EXPECT_EQ(reply.size(), 100001u);
    // The first byte that is not an x must be the final line feed at index 100000, which rules out
    // damage in the middle as well as a wrong length.
    EXPECT_EQ(reply.find_first_not_of('x'), 100000u);
}

TEST_F(Vxi11Session, FormattedQueryReadsThroughEnd) {
    OpenDefault();
    char idn[256] = {};
    // The scan set stops before the line feed and %*T discards the rest up to END. A line feed
    // left behind would become the start of the next query's reply.
    ASSERT_EQ(viQueryf(vi_, "*IDN?\n", "%255[^\n]%*T", idn), VI_SUCCESS);
    EXPECT_STREQ(idn, "FAKE,VXI11,0,1.0");
    ViInt32 n = 0;
    fake_.SetAnswer([](const std::string&) { return std::string("+42"); });  // END without a line feed
    // The number is ended by END alone. Waiting for a separator after "+42" would run into the
    // time-out.
    ASSERT_EQ(viQueryf(vi_, "N?\n", "%ld", &n), VI_SUCCESS);
    EXPECT_EQ(n, 42);
}

TEST_F(Vxi11Session, OneDeadlinePerCallIsSentAsTheDevicesTimeOut) {
    fake_.SetReadChunk(4);
    // Each device_read takes at least 60 ms, so the time left in the call shrinks visibly from one
    // request to the next.
    fake_.SetHook([](const FakeVxi11::CallRecord& c) {
        FakeVxi11::Action a;
        if (c.procedure == kRead) a.delayMs = 60;
        return a;
    });
    OpenDefault();
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
    ASSERT_EQ(Write("*IDN?\n"), VI_SUCCESS);
    EXPECT_LE(CallsOf(kWrite).back().ioTimeout, 1000u);
    std::string reply;
    // 17 bytes in chunks of 4: five reads of 60 ms, all within the one second.
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "FAKE,VXI11,0,1.0\n");
    const auto reads = CallsOf(kRead);
    ASSERT_EQ(reads.size(), 5u);
    // The read starts with a fresh second of its own; the time the write used is not charged to
    // it. The lower bound of 900 allows 100 ms for a slow machine.
    EXPECT_LE(reads[0].ioTimeout, 1000u);
    EXPECT_GE(reads[0].ioTimeout, 900u);
    // Every further request must carry less time than the one before. Sending the full time-out
    // again would let a reply in many chunks run far past the caller's limit.
    for (size_t i = 1; i < reads.size(); ++i) EXPECT_LT(reads[i].ioTimeout, reads[i - 1].ioTimeout) << i;
    // Four delayed replies precede the fifth request. Counting 55 ms for each instead of 60 leaves
    // some tolerance for the timers: 1000 - 220 = 780 ms at most.
    EXPECT_LE(reads.back().ioTimeout, 1000u - 4 * 55u);
}

TEST_F(Vxi11Session, AfterATimeOutTheNextQueryNeverGetsTheStaleReply) {
    // Atomic because the hook is called by the fake while this thread is in the client.
    std::atomic<int> reads{0};
    // The first read is answered only after the client gave up on it.
    fake_.SetHook([&](const FakeVxi11::CallRecord& c) {
        FakeVxi11::Action a;
        // The counter advances for device_read calls only, since the procedure is tested first.
        // The first read is held for 400 ms and later ones are answered without delay.
        if (c.procedure == kRead && reads++ == 0) a.delayMs = 400;
        return a;
    });
    OpenDefault();
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    ASSERT_EQ(Write("FIRST?\n"), VI_SUCCESS);
    std::string reply;
    const auto start = Clock::now();
    EXPECT_EQ(Read(100, &reply), VI_ERROR_TMO);
    // The bound of 350 ms lies below the 400 ms delay, so the client must have given up by its own
    // clock and not because the late reply came in.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150 + 200));
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
    ASSERT_EQ(Write("SECOND?\n"), VI_SUCCESS);
    EXPECT_EQ(Read(100, &reply), VI_SUCCESS);
    // The late reply to FIRST? must not be handed out here, whether it was still on the connection
    // or still held in the instrument.
    EXPECT_EQ(reply, "ECHO SECOND?\n");
    // A device clear went out before the second query.
    const auto calls = fake_.Calls();
    // 0 doubles as "not found": opening the link comes before any clear or write, so neither call
    // can be at index 0.
    size_t clearAt = 0, secondAt = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].procedure == kClear) clearAt = i;
        if (calls[i].procedure == kWrite && calls[i].data == "SECOND?\n") secondAt = i;
    }
    EXPECT_GT(clearAt, 0u);
    EXPECT_LT(clearAt, secondAt);
}

TEST_F(Vxi11Session, TheDevicesOwnTimeOutIsVisaTimeOut) {
    // An empty answer leaves the instrument with nothing to send, so the time-out comes back as an
    // error in its reply instead of from the client's own clock.
    fake_.SetAnswer([](const std::string&) { return std::string(); });
    OpenDefault();
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(Write("NOTHING?\n"), VI_SUCCESS);
    // Replaced only after the query has been written: the read below must still find no data for
    // NOTHING?.
    fake_.SetAnswer([](const std::string& q) { return "ECHO " + q + "\n"; });
    std::string reply;
    const auto start = Clock::now();
    EXPECT_EQ(Read(100, &reply), VI_ERROR_TMO);
    // The instrument's time-out is to end the call at about 100 ms; the bound of 400 allows for a
    // slow machine but not for a long extra wait by the client.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(400));
    EXPECT_EQ(reply, "");
}

TEST_F(Vxi11Session, InstrumentOperationsReachTheDevice) {
    fake_.SetStatusByte(0x51);
    OpenDefault();
    ViUInt16 stb = 0;
    EXPECT_EQ(viReadSTB(vi_, &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x51);
    // The reply is left unread on purpose, so that the clear has something to drop.
    ASSERT_EQ(Write("PENDING?\n"), VI_SUCCESS);
    EXPECT_EQ(viClear(vi_), VI_SUCCESS);
    std::string reply;
    // The next read is expected to fail, so a short time-out keeps the test quick.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    EXPECT_EQ(Read(100, &reply), VI_ERROR_TMO);  // the clear dropped the answer
    EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
    EXPECT_EQ(viGpibControlREN(vi_, VI_GPIB_REN_ASSERT_ADDRESS), VI_SUCCESS);
    EXPECT_EQ(viGpibControlREN(vi_, VI_GPIB_REN_DEASSERT_GTL), VI_SUCCESS);
    // Exactly one call each. For the clear this also shows that the read that timed out has not
    // sent another by itself at this point.
    for (uint32_t p : {kReadStb, kClear, kTrigger, kRemote, kLocal}) EXPECT_EQ(fake_.Count(p), 1u) << p;
    // The device's answer "not supported" is VISA's.
    fake_.SetHook([](const FakeVxi11::CallRecord& c) {
        FakeVxi11::Action a;
        if (c.procedure == kTrigger) {
            a.kind = FakeVxi11::Action::kRaw;
            // Error 8 is VXI-11's "operation not supported". The RPC layer reports success, so the
            // client has to take the failure from the result word.
            a.bytes = zxtest::RpcReplyRecord(c.xid, {8});
        }
        return a;
    });
    EXPECT_EQ(viAssertTrigger(vi_, VI_TRIG_PROT_DEFAULT), VI_ERROR_NSUP_OPER);
}

TEST_F(Vxi11Session, LocksUseTheDevicesLockToo) {
    OpenDefault();
    ViSession other = VI_NULL;
    ASSERT_EQ(Open(fake_.Resource(), &other), VI_SUCCESS);
    ASSERT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 1500, nullptr, nullptr), VI_SUCCESS);
    auto locks = CallsOf(kLock);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0].flags & 1, 1u);  // waitlock
    // The caller's 1500 ms must go to the instrument as the lock time-out, less the little time
    // already spent in the call.
    EXPECT_LE(locks[0].lockTimeout, 1500u);
    EXPECT_GE(locks[0].lockTimeout, 1400u);
    // A nested lock is counted in the library. The instrument sees neither the inner lock nor the
    // inner unlock: device_lock stays at one call, and device_unlock is sent only with the
    // outermost viUnlock.
    EXPECT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(CallsOf(kLock).size(), 1u);
    EXPECT_EQ(Write("X?\n", other), VI_ERROR_RSRC_LOCKED);
    EXPECT_EQ(viUnlock(vi_), VI_SUCCESS_NESTED_EXCLUSIVE);
    EXPECT_EQ(fake_.Count(kUnlock), 0u);
    EXPECT_EQ(viUnlock(vi_), VI_SUCCESS);
    EXPECT_EQ(fake_.Count(kUnlock), 1u);

    // Another host holds the device: the library's lock is not kept either.
    fake_.SetHook([](const FakeVxi11::CallRecord& c) {
        FakeVxi11::Action a;
        if (c.procedure == kLock || c.procedure == kWrite) {
            a.kind = FakeVxi11::Action::kRaw;
            a.bytes = zxtest::RpcReplyRecord(
                c.xid, c.procedure == kLock ? std::vector<uint32_t>{11} : std::vector<uint32_t>{11, 0});
        }
        return a;
    });
    EXPECT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 100, nullptr, nullptr), VI_ERROR_TMO);
    // The lock taken inside the library has to be given back when the instrument refuses its own.
    // Otherwise this session would seem locked and would shut out the others.
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_RSRC_LOCK_STATE), static_cast<ViUInt32>(VI_NO_LOCK));
    EXPECT_EQ(Write("X?\n"), VI_ERROR_RSRC_LOCKED);
    // Normal answers return here, before the close and the locks that follow.
    fake_.SetHook(nullptr);
    EXPECT_EQ(viClose(other), VI_SUCCESS);

    // The access mode of viOpen takes the same lock.
    ViSession locked = VI_NULL;
    ASSERT_EQ(Open(fake_.Resource(), &locked, VI_EXCLUSIVE_LOCK), VI_SUCCESS);
    // The three are the first lock, the refused one and the one made by viOpen. The nested lock
    // added none.
    EXPECT_EQ(CallsOf(kLock).size(), 3u);
    EXPECT_EQ(Write("X?\n"), VI_ERROR_RSRC_LOCKED);
    // Closing the session that holds the lock must release it, which the write after it proves.
    EXPECT_EQ(viClose(locked), VI_SUCCESS);
    EXPECT_EQ(Write("X?\n"), VI_SUCCESS);
}

// Service requests -----------------------------------------------------------------------

struct SrqLog {
    // Guards the four vectors, which the handler fills on a library thread. The two settings below
    // are not covered: set them before the handler is installed.
    std::mutex mutex;
    std::condition_variable changed;
    // The four vectors grow together, so one index describes one handler call in all of them.
    std::vector<ViSession> sessions;
    std::vector<ViUInt16> stbs;
    std::vector<ViEventType> eventTypes;
    std::vector<std::thread::id> threads;
    // How long the handler stays busy, in milliseconds, before it records the call.
    int delayMs = 0;
    bool pollInside = false;

    // Waits for at least n calls, including those already recorded, and returns false when the
    // time runs out.
    bool WaitFor(size_t n, int timeoutMs = 2000) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return sessions.size() >= n; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sessions.size();
    }
};

// Records one handler call in the SrqLog that was passed to viInstallHandler as the user pointer.
ViStatus RecordSrq(ViSession vi, ViEventType type, ViEvent event, ViAddr user) {
    auto* log = static_cast<SrqLog*>(user);
    ViEventType attrType = 0;
    (void)viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attrType);
    // Stays 0xFFFF when the handler does not poll, so it cannot be mistaken for the status bytes
    // the tests set.
    ViUInt16 stb = 0xFFFF;
    if (log->pollInside) (void)viReadSTB(vi, &stb);  // the same session, from its handler
    // The poll and the delay come before the mutex is taken. Holding it here would block WaitFor
    // and Count in the test for the whole delay.
    if (log->delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(log->delayMs));
    std::lock_guard<std::mutex> lock(log->mutex);
    log->sessions.push_back(vi);
    log->stbs.push_back(stb);
    // A 0 marks a call whose event object names another type than the argument did, so one
    // comparison in the test checks both.
    log->eventTypes.push_back(type == attrType ? type : 0);
    log->threads.push_back(std::this_thread::get_id());
    log->changed.notify_all();
    return VI_SUCCESS;
}

// A handler that polls the very session it runs for, with both handler and queue enabled.
void InstallPollingHandler(ViSession vi, SrqLog* log) {
    // Set before the handler is installed, because the handler reads it without the lock.
    log->pollInside = true;
    // VISA refuses to enable VI_HNDLR while no handler is installed, so the order of these two
    // calls matters. Callers wrap this function in ASSERT_NO_FATAL_FAILURE, since a failed ASSERT
    // returns from here only.
    ASSERT_EQ(viInstallHandler(vi, VI_EVENT_SERVICE_REQ, RecordSrq, log), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi, VI_EVENT_SERVICE_REQ, VI_HNDLR | VI_QUEUE, VI_NULL), VI_SUCCESS);
}

TEST_F(Vxi11Session, ServiceRequestsCallTheHandlerOnALibraryThread) {
    fake_.SetStatusByte(0x40);
    OpenDefault();
    SrqLog log;
    log.pollInside = true;
    ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, RecordSrq, &log), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(fake_.Count(kCreateIntrChan), 1u);
    const auto enable = CallsOf(kEnableSrq);
    ASSERT_EQ(enable.size(), 1u);
    // For device_enable_srq the flags field holds the enable argument: 1 switches requests on and
    // 0, checked after the disable below, switches them off.
    EXPECT_EQ(enable[0].flags, 1u);
    // The data is the handle the library chose for this link. VXI-11 allows at most 40 bytes for
    // it.
    EXPECT_LE(enable[0].data.size(), 40u);

    ASSERT_TRUE(fake_.SendServiceRequest());
    ASSERT_TRUE(fake_.SendServiceRequest());
    ASSERT_TRUE(log.WaitFor(2));
    // The log is read without its mutex: both requests that were sent have been recorded by now,
    // so no further call is due.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(log.sessions[i], vi_);
        EXPECT_EQ(log.eventTypes[i], VI_EVENT_SERVICE_REQ);
        EXPECT_EQ(log.stbs[i], 0x40);
        EXPECT_NE(log.threads[i], std::this_thread::get_id());
    }
    // Disabling stops further calls and tells the device.
    ASSERT_EQ(viDisableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR), VI_SUCCESS);
    EXPECT_EQ(CallsOf(kEnableSrq).back().flags, 0u);
    // With no link enabled any more the interrupt channel is taken down as well, so the fake has
    // no way left to deliver a request.
    EXPECT_EQ(fake_.Count(kDestroyIntrChan), 1u);
    EXPECT_FALSE(fake_.SendServiceRequest());
    EXPECT_EQ(log.Count(), 2u);
}

// A connection to the library's interrupt channel from source (bound first) to 127.0.0.1:port.
zxtest::Fd ConnectInterruptChannel(const char* source, uint16_t port) {
    zxtest::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so bind fixes the source address and lets the system choose the port.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // On failure the descriptor is dropped and an empty Fd returned; callers that need the
    // connection check Get().
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return zxtest::Fd();
    return fd;
}

// device_intr_srq with this handle, as one record.
std::string IntrSrqRecord(const std::string& handle) {
    std::string body;
    auto put = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>((v >> shift) & 0xFF);
    };
    // The RPC call header: transaction id, 0 for a call, RPC version 2, the interrupt program with
    // its version 1, procedure 30, then empty credentials and an empty verifier of two words each.
    for (uint32_t v : {0x77u, 0u, 2u, 0x0607B1u, 1u, 30u, 0u, 0u, 0u, 0u}) put(v);
    put(static_cast<uint32_t>(handle.size()));
    // XDR pads opaque data to a multiple of four: 8 bytes need no padding, a single byte needs
    // three. The outer % 4 turns a computed 4 into 0.
    body += handle + std::string((4 - handle.size() % 4) % 4, '\0');
    std::string record;
    // The top bit marks the last fragment and the rest is the length. An 8-byte handle gives 40 +
    // 4 + 8 = 52 bytes, so the mark is 0x80000034.
    const uint32_t mark = 0x80000000u | static_cast<uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) record += static_cast<char>((mark >> shift) & 0xFF);
    return record + body;
}

// True once the library has closed its end (bounded).
bool ClosedByTheLibrary(int fd) {
    // Up to 100 polls of 20 ms, so a connection that stays open and quiet gives false after about
    // two seconds.
    for (int i = 0; i < 100; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 is an orderly close and a negative result a reset; both count as closed. Data that
        // arrives first is read and ignored.
        if (n <= 0) return true;
    }
    return false;
}

// The interrupt channel takes requests only with the handle of one of the instrument's links
// (random, not a counter), and idle connections cannot fill the table so that a link enabled
// after them loses its requests. (Every loopback address counts as the instrument's here, so
// the check of the peer's address needs a network of its own and is not shown.)
TEST_F(Vxi11Session, TheInterruptChannelTakesOnlyTheInstrumentsOwnRequests) {
    OpenDefault();
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // For create_intr_chan the fake's requestSize field carries the port on which the library
    // listens for requests.
    const uint16_t port = static_cast<uint16_t>(CallsOf(kCreateIntrChan).back().requestSize);
    const std::string handle = CallsOf(kEnableSrq).back().data;

    std::string altered = handle;
    // Flips one bit and keeps the length, so a check of the length or of a part of the handle
    // would not be enough to refuse it.
    altered[0] = static_cast<char>(altered[0] ^ 1);
    for (const std::string& forged :
         {std::string("\0\0\0\0\0\0\0\1", 8), std::string("\0\0\0\0\0\0\0\2", 8), std::string(1, '\1'), altered}) {
        // A new connection for each handle, since the library is expected to close the one that
        // brought a wrong handle.
        zxtest::Fd fd = ConnectInterruptChannel("127.0.0.1", port);
        ASSERT_GE(fd.Get(), 0);
        const std::string record = IntrSrqRecord(forged);
        ASSERT_EQ(::send(fd.Get(), record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
        EXPECT_TRUE(ClosedByTheLibrary(fd.Get())) << "a forged handle";
    }
    ViEventType type = 0;
    ViEvent event = 0;
    ASSERT_TRUE(fake_.SendServiceRequest());
    // Plain VI_SUCCESS, not VI_SUCCESS_QUEUE_NEMPTY: the genuine request is the only event in the
    // queue. The immediate wait below confirms it.
    ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, VI_TMO_IMMEDIATE, &type, &event), VI_ERROR_TMO)
        << "a forged request was queued";

    // Holds the idle connections open until the test ends, while the late link is enabled and
    // served.
    std::vector<zxtest::Fd> idle;
    for (int i = 0; i < 70; ++i) idle.push_back(ConnectInterruptChannel("127.0.0.1", port));
    ViSession late = VI_NULL;
    ASSERT_EQ(Open(fake_.Resource(), &late), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(late, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    // The newest link is the one that belongs to the late session.
    EXPECT_TRUE(fake_.SendServiceRequest(fake_.Links().back()));
    EXPECT_EQ(viWaitOnEvent(late, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS);
    EXPECT_EQ(viClose(late), VI_SUCCESS);
}

TEST_F(Vxi11Session, QueuedServiceRequestsAreEventObjects) {
    OpenDefault();
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_SUCCESS);
    ASSERT_TRUE(fake_.SendServiceRequest());
    ASSERT_TRUE(fake_.SendServiceRequest());
    ViEventType type = 0;
    ViEvent event = VI_NULL;
    // The second request is still queued when the first is taken, and the status says so.
    ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 2000, &type, &event), VI_SUCCESS_QUEUE_NEMPTY);
    EXPECT_EQ(type, VI_EVENT_SERVICE_REQ);
    ViEventType attr = 0;
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attr), VI_SUCCESS);
    EXPECT_EQ(attr, VI_EVENT_SERVICE_REQ);
    EXPECT_EQ(viSetAttribute(event, VI_ATTR_EVENT_TYPE, 1), VI_ERROR_ATTR_READONLY);
    EXPECT_EQ(viClose(event), VI_SUCCESS);
    // The handle must be invalid after the first close, not merely accepted again.
    EXPECT_EQ(viClose(event), VI_ERROR_INV_OBJECT);
    // A null event pointer is allowed: the event leaves the queue and the caller gets no object to
    // close.
    EXPECT_EQ(viWaitOnEvent(vi_, VI_ALL_ENABLED_EVENTS, 2000, &type, nullptr), VI_SUCCESS);
    EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 0, &type, &event), VI_ERROR_TMO);
    ASSERT_TRUE(fake_.SendServiceRequest());
    // Wait until it is queued, then discard it.
    ASSERT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 2000, nullptr, &event), VI_SUCCESS);
    ASSERT_TRUE(fake_.SendServiceRequest());
    // viDiscardEvents returns VI_SUCCESS only when it removed something and another success code
    // for an empty queue. The loop therefore repeats until the request has arrived, for about one
    // second at most.
    for (int i = 0; i < 200 && viDiscardEvents(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE) != VI_SUCCESS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(viWaitOnEvent(vi_, VI_EVENT_SERVICE_REQ, 0, &type, nullptr), VI_ERROR_TMO);
    // An event left open is closed with its session.
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    EXPECT_EQ(viGetAttribute(event, VI_ATTR_EVENT_TYPE, &attr), VI_ERROR_INV_OBJECT);
}

TEST_F(Vxi11Session, ASlowHandlerOfOneSessionDoesNotHoldUpAnother) {
    OpenDefault();
    ViSession other = VI_NULL;
    ASSERT_EQ(Open(fake_.Resource("inst1"), &other), VI_SUCCESS);
    SrqLog slow, quick;
    // Longer than the 300 ms given to the quick session below, so a single thread running both
    // handlers in turn would fail the test.
    slow.delayMs = 500;
    ASSERT_EQ(viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, RecordSrq, &slow), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(viInstallHandler(other, VI_EVENT_SERVICE_REQ, RecordSrq, &quick), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(other, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    // Links are listed in the order they were opened: first that of vi_, then that of other.
    const auto links = fake_.Links();
    ASSERT_EQ(links.size(), 2u);
    ASSERT_TRUE(fake_.SendServiceRequest(links[0]));
    ASSERT_TRUE(fake_.SendServiceRequest(links[0]));
    ASSERT_TRUE(fake_.SendServiceRequest(links[1]));
    EXPECT_TRUE(quick.WaitFor(1, 300));
    // Two calls of 500 ms each fit well into the 3 seconds. Waiting for both also matters because
    // the logs are locals, while the sessions are closed only in TearDown.
    EXPECT_TRUE(slow.WaitFor(2, 3000));
    EXPECT_EQ(quick.sessions.at(0), other);
}

TEST_F(Vxi11Session, ClosingWithEventsEnabledLeavesNothingBehind) {
    const size_t fds = SettledFds();
    for (int round = 0; round < 3; ++round) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(Open(fake_.Resource(), &vi), VI_SUCCESS);
        SrqLog log;
        // The queue is enabled too but never read, so each close also has an unread event to clean
        // up.
        ASSERT_NO_FATAL_FAILURE(InstallPollingHandler(vi, &log));
        ASSERT_TRUE(fake_.SendServiceRequest());
        ASSERT_TRUE(log.WaitFor(1));
        // The log belongs to this round and goes out of scope after this call, so no handler may
        // still be using it once viClose has returned.
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
    }
    EXPECT_EQ(SettledFds(), fds);
}

// Requests keep arriving while another thread closes the session, with a handler that polls
// the same session: nothing races, deadlocks or stays open (run under ThreadSanitizer too).
TEST_F(Vxi11Session, ServiceRequestsRacingCloseAreSafe) {
    const size_t fds = SettledFds();
    for (int round = 0; round < 5; ++round) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(Open(fake_.Resource(), &vi), VI_SUCCESS);
        SrqLog log;
        ASSERT_NO_FATAL_FAILURE(InstallPollingHandler(vi, &log));
        std::atomic<bool> stop{false};
        std::thread sender([&] {
            // The sender ends when it is told to, when the channel no longer takes requests, or
            // after 200 of them.
            for (int i = 0; i < 200 && !stop; ++i)
                if (!fake_.SendServiceRequest()) break;
        });
        // Closing starts only once a handler call has been seen, so that it meets delivery already
        // under way.
        ASSERT_TRUE(log.WaitFor(1));
        std::thread closer([&] { EXPECT_EQ(viClose(vi), VI_SUCCESS); });
        closer.join();
        stop = true;
        sender.join();
        ViUInt16 stb = 0;
        // The old handle must be refused as invalid; it must not reach a freed session.
        EXPECT_EQ(viReadSTB(vi, &stb), VI_ERROR_INV_OBJECT);
    }
    EXPECT_EQ(SettledFds(), fds);
}

// Failures ---------------------------------------------------------------------------------

// The wait for another session's lock ends with the close of the waiting session.
TEST_F(Vxi11Session, CloseEndsALockWaitingForAnotherSession) {
    OpenDefault();
    ViSession other = VI_NULL;
    ASSERT_EQ(Open(fake_.Resource(), &other), VI_SUCCESS);
    ASSERT_EQ(viLock(vi_, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
    auto waiter = std::async(std::launch::async,
                             [&] { return viLock(other, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, nullptr, nullptr); });
    // Still waiting after 30 ms shows that the lock call really blocks, so the close below has
    // something to end.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    EXPECT_EQ(viClose(other), VI_SUCCESS);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The waiting call reports VI_ERROR_ABORT, and the session that holds the lock can still
    // release it normally.
    EXPECT_EQ(waiter.get(), VI_ERROR_ABORT);
    EXPECT_EQ(viUnlock(vi_), VI_SUCCESS);
}

TEST_F(Vxi11Session, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
    fake_.SetHook([](const FakeVxi11::CallRecord& c) {
        FakeVxi11::Action a;
        // The read is received but gets no answer. With the infinite time-out, only the close can
        // end it.
        if (c.procedure == kRead) a.kind = FakeVxi11::Action::kSilent;
        return a;
    });
    const size_t fds = SettledFds();
    OpenDefault();
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    auto reader = std::async(std::launch::async, [&] {
        std::string reply;
        return Read(100, &reply);
    });
    // Closing before the read has reached the fake would test a different path, one with no call
    // in flight.
    ASSERT_TRUE(fake_.WaitForCount(kRead, 1));
    const auto start = Clock::now();
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(reader.get(), VI_ERROR_ABORT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    // The close must tell the instrument to give up the pending read, with a single device_abort
    // on the separate abort channel.
    EXPECT_EQ(fake_.AbortCalls(), 1u);
    EXPECT_EQ(SettledFds(), fds);
}

struct HostileCase {
    const char* name;
    // Gives the raw bytes of the whole reply, record mark included. An empty string makes the fake
    // close the connection instead.
    std::function<std::string(uint32_t xid)> bytes;  // the reply to device_read
    ViStatus expected;
};

// Writes each word in network byte order: 0x80000014 becomes the bytes 80 00 00 14.
std::string Words(std::initializer_list<uint32_t> words) {
    std::string s;
    for (uint32_t v : words) {
        const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
        s.append(b, 4);
    }
    return s;
}

TEST_F(Vxi11Session, HostileReadRepliesGiveAClearStatusAndLeaveNothingOpen) {
    const HostileCase cases[] = {
        {"wrong xid",
         [](uint32_t xid) {
             // A well-formed reply (no error, END, four bytes of data) whose transaction id
             // belongs to no pending call.
             return zxtest::RpcReplyRecord(xid + 1000, {0, 4}, "abc\n", true);
         },
         VI_ERROR_IO},
        {"short record", [](uint32_t) { return Words({0x80000002u}) + std::string("ab"); }, VI_ERROR_IO},
        {"record of 2 GiB",
         [](uint32_t xid) {
             // The mark announces a last fragment of 0x7FFFFFFF bytes, but only 12 follow. The
             // client has to refuse the length itself, neither allocating that much nor waiting
             // for it.
             return Words({0xFFFFFFFFu, xid, 1, 0});
         },
         VI_ERROR_IO},
        {"fragment chain past the limit",
         [](uint32_t xid) {
             // The first fragment is complete, 4 + 65532 = 65536 bytes, and not marked as the
             // last. The next mark announces almost 2 GiB more, so the limit must hold for the sum
             // of the fragments.
             return Words({0x00010000u, xid}) + std::string(0x10000 - 4, 'z') + Words({0x7FFF0000u});
         },
         VI_ERROR_IO},
        {"denied",
         [](uint32_t xid) {
             // The second 1 after the message type is "denied", so no result words follow. The
             // record holds five words, 20 bytes or 0x14.
             return Words({0x80000014u, xid, 1, 1, 1, 0});
         },
         VI_ERROR_IO},
        {"garbage args",
         [](uint32_t xid) {
             // The call is accepted, with an empty verifier, but the status 4 says the arguments
             // could not be decoded. There is no device_read result to parse.
             return Words({0x80000018u, xid, 1, 0, 0, 0, 4});
         },
         VI_ERROR_IO},
        {"data longer than asked",
         [](uint32_t xid) {
             // The read asks for 100 bytes and gets 5000, which must not be copied into the
             // caller's buffer.
             return zxtest::RpcReplyRecord(xid, {0, 4}, std::string(5000, 'd'), true);
         },
         VI_ERROR_IO},
        {"opaque past the record",
         [](uint32_t xid) {
             // The last word announces 100 bytes of data, and the record ends right there.
             return zxtest::RpcReplyRecord(xid, {0, 4, 100});
         },
         VI_ERROR_IO},
        {"a call instead of a reply",
         [](uint32_t xid) {
             // The id matches, but the message type is 0, a call, where a reply has 1.
             return Words({0x80000008u, xid, 0});
         },
         VI_ERROR_IO},
        {"device I/O error",
         [](uint32_t xid) {
             // A valid reply with device error 17, so the status comes from the result and not
             // from a broken record.
             return zxtest::RpcReplyRecord(xid, {17, 0}, "", true);
         },
         VI_ERROR_IO},
        {"link vanished", [](uint32_t) { return std::string(); }, VI_ERROR_CONN_LOST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t fds = SettledFds();
        // Open and write need the fake's normal answers; the altered one is installed only after
        // them.
        fake_.SetHook(nullptr);
        ViSession vi = VI_NULL;
        ASSERT_EQ(Open(fake_.Resource(), &vi), VI_SUCCESS);
        ASSERT_EQ(Write("*IDN?\n", vi), VI_SUCCESS);
        fake_.SetHook([&](const FakeVxi11::CallRecord& call) {
            FakeVxi11::Action a;
            // Only device_read is altered, so the close below still gets proper replies.
            if (call.procedure == kRead) {
                a.bytes = c.bytes(call.xid);
                a.kind = a.bytes.empty() ? FakeVxi11::Action::kClose : FakeVxi11::Action::kRaw;
            }
            return a;
        });
        ASSERT_EQ(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 1000), VI_SUCCESS);
        std::string reply;
        const auto start = Clock::now();
        EXPECT_EQ(Read(100, &reply, vi), c.expected);
        // Below the 1000 ms time-out: the client must recognise the bad reply at once and not sit
        // out the full time.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_EQ(viClose(vi), VI_SUCCESS);
        EXPECT_EQ(SettledFds(), fds);
    }
}

TEST_F(Vxi11Session, HostileOpenRepliesGiveAClearStatus) {
    struct OpenCase {
        const char* name;
        // The port the portmapper reports; -1 keeps the fake's real one.
        int64_t portmapperAnswer;
        std::function<std::string(uint32_t)> createLinkReply;  // empty: the fake's own
        ViStatus expected;
    };
    // Port 0 is the portmapper's way of saying that the program is not registered, hence "not
    // found", while a number that is no TCP port is a protocol error.
    const OpenCase cases[] = {
        {"port 0 from the portmapper", 0, nullptr, VI_ERROR_RSRC_NFOUND},
        {"port past 65535", 70000, nullptr, VI_ERROR_IO},
        {"unknown device", -1,
         [](uint32_t xid) {
             // The four words are the error, the link id, the abort port and the largest write.
             // Error 3 means the device is not accessible.
             return zxtest::RpcReplyRecord(xid, {3, 0, 0, 0});
         },
         VI_ERROR_RSRC_NFOUND},
        {"maxRecvSize 0", -1,
         [](uint32_t xid) {
             // A largest write of 0 would leave the client no chunk size that makes progress.
             return zxtest::RpcReplyRecord(xid, {0, 1, 0, 0});
         },
         VI_ERROR_IO},
        {"truncated result", -1,
         [](uint32_t xid) {
             // Only the first two of the four result words are there.
             return zxtest::RpcReplyRecord(xid, {0, 1});
         },
         VI_ERROR_IO},
        {"abort port past 65535", -1,
         [](uint32_t xid) {
             // Cut to 16 bits, 70000 would turn into port 4464, so the range has to be checked
             // before the conversion.
             return zxtest::RpcReplyRecord(xid, {0, 1, 70000, 1024});
         },
         VI_ERROR_IO},
        {"program mismatch", -1,
         [](uint32_t xid) {
             // Accept status 2 is a program version mismatch, followed by the lowest and highest
             // version supported. The record holds eight words, 32 bytes or 0x20.
             return Words({0x80000020u, xid, 1, 0, 0, 0, 2, 2, 2});
         },
         VI_ERROR_IO},
        {"link refused at once", -1, [](uint32_t) { return std::string(); }, VI_ERROR_IO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t fds = SettledFds();
        fake_.SetPortmapperAnswer(c.portmapperAnswer);
        fake_.SetHook([&](const FakeVxi11::CallRecord& call) {
            FakeVxi11::Action a;
            // An empty function means the case is about the portmapper only, and create_link is
            // answered normally.
            if (call.procedure == kCreateLink && c.createLinkReply) {
                a.bytes = c.createLinkReply(call.xid);
                a.kind = a.bytes.empty() ? FakeVxi11::Action::kClose : FakeVxi11::Action::kRaw;
            }
            return a;
        });
        ViSession vi = VI_NULL;
        EXPECT_EQ(Open(fake_.Resource(), &vi), c.expected);
        // No failure may leave a handle behind, even when a connection had already been made.
        EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
        EXPECT_EQ(SettledFds(), fds);
    }
    // Back to the normal port and answers before TearDown closes the resource manager.
    fake_.SetPortmapperAnswer(-1);
    fake_.SetHook(nullptr);
}

}  // namespace
