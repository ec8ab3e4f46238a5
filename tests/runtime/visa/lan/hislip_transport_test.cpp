// The HiSLIP transport against the fake server: what goes on the wire, and what the client
// makes of refusing, failing and hostile servers.
#include <dirent.h>
#include <sys/resource.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hislip_fake_server.hpp"
#include "lan/hislip_transport.hpp"
#include "vi_visa.h"

namespace {

using visatest::FakeHislipServer;
using visatest::HsBytes;
using visatest::HsMessage;
using zxvisa::Deadline;
using zxvisa::HislipTransport;
using zxvisa::ReadTermination;
using zxvisa::WriteEnd;

// The count includes the "." and ".." entries and the descriptor that opendir itself holds. Only
// the difference between two calls means anything, because those extras cancel out. If the
// directory cannot be opened the result is 0.
size_t OpenFds() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// The deadline is made here, so ms bounds the whole open (connecting and all the exchanges
// together) rather than each step of it.
ViStatus OpenOn(FakeHislipServer& server, std::unique_ptr<HislipTransport>* out, ViUInt32 ms = 2000,
                const std::string& sub = "hislip0") {
    HislipTransport::Target target;
    target.host = "127.0.0.1";
    target.port = server.Port();
    target.subAddress = sub;
    return HislipTransport::Open(target, Deadline::AfterMs(ms), out);
}

// Sends s in one WriteMessage call. The number of bytes written is dropped, since the tests judge
// a write by its status and by what the server logged.
ViStatus Write(HislipTransport& t, const std::string& s, bool end = true, ViUInt32 ms = 2000) {
    size_t written = 0;
    return t.WriteMessage(reinterpret_cast<const uint8_t*>(s.data()), s.size(), WriteEnd{end, 0x0A},
                          Deadline::AfterMs(ms), &written);
}

// Reads chunks until END (or a failure); *status gets the last status.
std::string ReadReply(HislipTransport& t, ViStatus* status, ViUInt32 ms = 2000) {
    std::string out;
    const Deadline deadline = Deadline::AfterMs(ms);
    // All rounds share one deadline, so ms limits the whole reply. The round limit stops a reply
    // that never ends: 10000 rounds of 64 bytes are at most 640000 bytes.
    for (int i = 0; i < 10000; ++i) {
        uint8_t buf[64];
        size_t got = 0;
        bool end = false;
        *status = t.ReadChunk(buf, sizeof buf, ReadTermination{}, deadline, &got, &end);
        // Appended before the status is looked at, so bytes that arrive together with a failure
        // still reach the caller. got is reset to 0 in each round, so a call that leaves it alone
        // adds nothing.
        out.append(reinterpret_cast<char*>(buf), got);
        if (*status < 0 || end) break;
    }
    return out;
}

// Keeps the order of the log, so index i of the result is the i-th message of that type the server
// received, on whichever channel it came.
std::vector<HsMessage> OfType(const std::vector<HsMessage>& log, uint8_t type) {
    std::vector<HsMessage> out;
    for (const auto& m : log)
        if (m.type == type) out.push_back(m);
    return out;
}

class HislipTransportTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a server
    // that failed to start.
    void SetUp() override { ASSERT_TRUE(server_.Ok()); }
    // Kept out of SetUp so that a test can first set the hook, the sizes or the status byte that
    // the opening exchange should meet.
    void Open() { ASSERT_EQ(OpenOn(server_, &t_), VI_SUCCESS); }

    // Declared before t_ and so destroyed after it: the transport closes while its server still
    // exists.
    FakeHislipServer server_;
    std::unique_ptr<HislipTransport> t_;
};

TEST_F(HislipTransportTest, OpensWithInitializeAsyncInitializeAndTheSizeExchange) {
    server_.SetMaximumMessageSize(4096);
    Open();
    const auto log = server_.Log();
    // Fatal on a mismatch, because the lines below index the log. It also proves that a plain open
    // sends nothing beyond these three messages.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].channel, 0);
    EXPECT_EQ(log[0].type, 0);
    EXPECT_EQ(log[0].parameter, 0x01005A58u);  // version 1.0, vendor "ZX"
    EXPECT_EQ(log[0].payload, "hislip0");
    EXPECT_EQ(log[1].channel, 1);
    EXPECT_EQ(log[1].type, 17);
    EXPECT_EQ(log[1].parameter, 7u);  // the session id of InitializeResponse
    EXPECT_EQ(log[2].type, 15);
    // The length 8 has to be given, since a string built from the bare literal would end at its
    // first zero byte. The bytes are big-endian: 0x100000 is 1048576, which is 1024 * 1024.
    EXPECT_EQ(log[2].payload, std::string("\0\0\0\0\0\x10\0\0", 8));  // 1024 KB

    zxvisa::AttrValue v;
    ASSERT_EQ(t_->GetAttribute(VI_ATTR_TCPIP_HISLIP_VERSION, &v), VI_SUCCESS);
    // The attribute holds version 1.0 as 1 << 20, unlike the Initialize message, which carries it
    // as 0x0100 in the upper half of its parameter.
    EXPECT_EQ(v.number, 0x00100000u);
    ASSERT_EQ(t_->GetAttribute(VI_ATTR_TCPIP_DEVICE_NAME, &v), VI_SUCCESS);
    EXPECT_EQ(v.text, "hislip0");
    ASSERT_EQ(t_->GetAttribute(VI_ATTR_TCPIP_IS_HISLIP, &v), VI_SUCCESS);
    EXPECT_EQ(v.number, 1u);
}

TEST(HislipOpen, AServerPreferringOverlappedModeIsAskedForSynchronizedMode) {
    FakeHislipServer server;
    ASSERT_TRUE(server.Ok());
    // A hook that returns true has dealt with the message, and the server adds no answer of its
    // own; false leaves the message to the server's normal behaviour. Here only Initialize is
    // answered by hand, with version 1.0 in the upper half of the parameter and session id 9 in
    // the lower half.
    server.SetHook([](FakeHislipServer& s, const HsMessage& m) {
        return m.type == 0 && s.Send(0, HsBytes(1, 1, 0x01000009u));  // prefers overlapped
    });
    std::unique_ptr<HislipTransport> t;
    ASSERT_EQ(OpenOn(server, &t), VI_SUCCESS);
    std::vector<uint8_t> types;
    // Starts at a value the check does not accept, so a DeviceClearComplete that never arrives
    // fails the test instead of passing as 0.
    uint8_t feature = 0xFF;
    for (const auto& m : server.Log()) {
        types.push_back(m.type);
        if (m.type == 8) feature = m.control;
    }
    // The first three are the ordinary opening. 19 and 8 are a device clear on top of it, whose
    // last message carries the mode the client asks for.
    EXPECT_EQ(types, (std::vector<uint8_t>{0, 17, 15, 19, 8}));
    EXPECT_EQ(feature, 0);  // synchronized
}

// Each way of saying no at open: a clear status, and no descriptor left behind.
TEST(HislipOpen, RefusalsGiveAClearStatusAndLeaveNothingOpen) {
    // One way of failing: either the server refuses the connection (refuse) or the hook spoils one
    // step of the opening exchange.
    struct Case {
        const char* name;
        std::function<bool(FakeHislipServer&, const HsMessage&)> hook;
        bool refuse;
        ViStatus expected;
    };
    // The expected statuses fall into groups. FatalError code 4 means busy, while the other
    // FatalErrors, a plain Error and a refused connection mean not found. An answer that breaks
    // the protocol is an I/O error, and silence is a time-out.
    const Case cases[] = {
        {"closed at connect", nullptr, true, VI_ERROR_RSRC_NFOUND},
        {"FatalError too many clients",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 0 && s.Send(0, HsBytes(2, 4, 0, "full")); },
         false, VI_ERROR_RSRC_BUSY},
        {"FatalError on Initialize",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 0 && s.Send(0, HsBytes(2, 3, 0)); }, false,
         VI_ERROR_RSRC_NFOUND},
        {"FatalError on AsyncInitialize",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 17 && s.Send(1, HsBytes(2, 2, 0)); }, false,
         VI_ERROR_RSRC_NFOUND},
        {"Error on Initialize",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 0 && s.Send(0, HsBytes(3, 0, 0)); }, false,
         VI_ERROR_RSRC_NFOUND},
        {"not HiSLIP",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 0 && s.Send(0, "SSH-2.0-OpenSSH_9.2\r\n"); },
         false, VI_ERROR_IO},
        {"version 0.x",
         [](FakeHislipServer& s, const HsMessage& m) { return m.type == 0 && s.Send(0, HsBytes(1, 0, 0x00090001)); },
         false, VI_ERROR_IO},
        {"size of 7 bytes",
         [](FakeHislipServer& s, const HsMessage& m) {
             // The size is an 8-byte number. An answer one byte short has to fail the open rather
             // than be read as some smaller or partly filled number.
             return m.type == 15 && s.Send(1, HsBytes(16, 0, 0, "1234567"));
         },
         false, VI_ERROR_IO},
        {"no answer", [](FakeHislipServer&, const HsMessage& m) { return m.type == 0; }, false, VI_ERROR_TMO},
    };
    for (const auto& c : cases) {
        // Counted around the server too: it runs in this process.
        const size_t before = OpenFds();
        {
            // The server and the transport live in this inner scope, so both are destroyed before
            // the descriptors are counted again.
            FakeHislipServer server;
            ASSERT_TRUE(server.Ok());
            server.SetHook(c.hook);
            server.RefuseConnections(c.refuse);
            std::unique_ptr<HislipTransport> t;
            const auto start = std::chrono::steady_clock::now();
            // 300 ms is short because the "no answer" case has to wait it out in full. The 2
            // second check below then tells a deadline that was kept from a hang.
            EXPECT_EQ(OpenOn(server, &t, 300), c.expected) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
            // A failed open must not hand out a half-built transport.
            EXPECT_EQ(t, nullptr) << c.name;
        }
        // Equality covers the synchronous and the asynchronous socket alike, also in the cases
        // that fail after both were connected, such as the bad size answer.
        EXPECT_EQ(OpenFds(), before) << c.name;
    }
}

TEST(HislipOpen, NoServerIsNotFound) {
    uint16_t port = 0;
    {
        // Started only to obtain a port number. The server is gone at the end of the scope, so the
        // port is one that was free a moment ago and that nobody should be listening on.
        FakeHislipServer gone;
        port = gone.Port();
    }
    HislipTransport::Target target;
    target.host = "127.0.0.1";
    target.port = port;
    std::unique_ptr<HislipTransport> t;
    EXPECT_EQ(HislipTransport::Open(target, Deadline::AfterMs(500), &t), VI_ERROR_RSRC_NFOUND);
}

TEST_F(HislipTransportTest, WritesSplitAtTheServersSizeWithIdsInStepsOfTwo) {
    // With 10 bytes as the limit, the 25 bytes below have to go out as 10 + 10 + 5, and only the
    // last piece may be a DataEnd.
    server_.SetMaximumMessageSize(10);
    Open();
    ASSERT_EQ(Write(*t_, std::string(25, 'a')), VI_SUCCESS);
    ASSERT_EQ(Write(*t_, "no end", false), VI_SUCCESS);
    ASSERT_EQ(Write(*t_, ""), VI_SUCCESS);  // an empty message is still one DataEnd
    // The first DataEnd already satisfies this wait, so the loop after it polls for up to 500 ms
    // until all 8 messages are logged: 3 from the open and 5 from the writes.
    ASSERT_TRUE(server_.WaitFor(7));
    for (int i = 0; i < 100 && server_.Log().size() < 8; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<HsMessage> data;
    for (const auto& m : server_.Log())
        if (m.type == 6 || m.type == 7) data.push_back(m);
    ASSERT_EQ(data.size(), 5u);
    // The id starts at 0xFFFFFF00 and grows by 2 with each message, Data and DataEnd alike, and it
    // runs on from one write to the next. The write without END stays a Data message (type 6)
    // although it is complete.
    const struct {
        uint8_t type;
        size_t size;
        uint32_t id;
    } expected[] = {
        {6, 10, 0xFFFFFF00u}, {6, 10, 0xFFFFFF02u}, {7, 5, 0xFFFFFF04u}, {6, 6, 0xFFFFFF06u}, {7, 0, 0xFFFFFF08u}};
    for (size_t i = 0; i < data.size(); ++i) {
        EXPECT_EQ(data[i].type, expected[i].type) << i;
        EXPECT_EQ(data[i].payload.size(), expected[i].size) << i;
        EXPECT_EQ(data[i].parameter, expected[i].id) << i;
    }
}

// RMT delivered goes with the first message after a whole reply was read, and only then.
TEST_F(HislipTransportTest, RmtDeliveredFollowsACompletelyReadReply) {
    Open();
    ViStatus st;
    ASSERT_EQ(Write(*t_, "*IDN?\n"), VI_SUCCESS);
    EXPECT_EQ(ReadReply(*t_, &st), "FAKE,HISLIP,0,1.0\n");
    EXPECT_EQ(st, VI_SUCCESS);
    ASSERT_EQ(Write(*t_, "*RST\n"), VI_SUCCESS);
    ASSERT_EQ(Write(*t_, "*CLS\n"), VI_SUCCESS);
    ASSERT_EQ(t_->AssertTrigger(Deadline::AfterMs(1000)), VI_SUCCESS);
    // The trigger is the last message sent on the synchronous channel, so once it is logged the
    // three writes before it are logged as well.
    ASSERT_TRUE(server_.WaitFor(12));
    const auto sent = server_.Log();
    std::vector<uint8_t> controls;
    for (const auto& m : sent)
        if (m.type == 7 || m.type == 12) controls.push_back(m.control);
    // In order: *IDN? has nothing delivered before it, *RST reports the reply just read, and *CLS
    // and the trigger have no new reply to report.
    EXPECT_EQ(controls, (std::vector<uint8_t>{0, 1, 0, 0}));
    const auto triggers = OfType(sent, 12);
    ASSERT_EQ(triggers.size(), 1u);
    // The trigger takes its id from the same counter as the writes: 00, 02 and 04 went to the
    // three messages, which leaves 06.
    EXPECT_EQ(triggers[0].parameter, 0xFFFFFF06u);
}

TEST_F(HislipTransportTest, ReadsStopAtTheCountAndKeepTheRestOfTheMessage) {
    // The 8 bytes of the reply arrive as 3 + 3 + 2 while the reads ask for 2 at a time, so message
    // borders and read borders do not line up and bytes have to be carried over between calls.
    server_.SetReplyChunk(3);
    Open();
    ASSERT_EQ(Write(*t_, "Q?"), VI_SUCCESS);  // "reply:Q?" in Data messages of 3 bytes
    uint8_t buf[4];
    size_t got = 0;
    bool end = false;
    std::string all;
    const Deadline d = Deadline::AfterMs(2000);
    // Four full reads would do for 8 bytes. The limit of 20 leaves room for shorter ones and still
    // ends the loop if END never comes.
    for (int i = 0; i < 20 && !end; ++i) {
        ASSERT_EQ(t_->ReadChunk(buf, 2, ReadTermination{}, d, &got, &end), VI_SUCCESS);
        ASSERT_LE(got, 2u);
        all.append(reinterpret_cast<char*>(buf), got);
    }
    EXPECT_TRUE(end);
    EXPECT_EQ(all, "reply:Q?");
}

// A reply to an earlier message (after a time-out, or one the server interrupted) never
// reaches the next query, whether it comes before or after Interrupted.
TEST_F(HislipTransportTest, StaleRepliesAreDroppedByTheirMessageId) {
    // Atomic because the hook runs on the server's side while the test's own thread is inside a
    // transport call.
    std::atomic<int> queries{0};
    server_.SetHook([&](FakeHislipServer& s, const HsMessage& m) {
        if (m.type != 7) return false;
        if (++queries == 1) return true;  // the first query gets no reply in time
        // "A?" went out with id 0xFFFFFF00 and "B?" with 0xFFFFFF02. These two pieces carry the
        // older id, the second one even with END, so a client that ignored ids would return "stale
        // first" as the answer to "B?".
        s.Send(0, HsBytes(6, 0, 0xFFFFFF00u, "stale "));
        s.Send(0, HsBytes(7, 0, 0xFFFFFF00u, "first\n"));
        s.Send(0, HsBytes(13, 0, m.parameter));
        s.Reply(m.parameter, "second\n");
        return true;
    });
    Open();
    ViStatus st;
    ASSERT_EQ(Write(*t_, "A?\n"), VI_SUCCESS);
    // The short wait makes the first query time out. The session has to survive that, since the
    // next query runs on it.
    EXPECT_EQ(ReadReply(*t_, &st, 100), "");
    EXPECT_EQ(st, VI_ERROR_TMO);
    ASSERT_EQ(Write(*t_, "B?\n"), VI_SUCCESS);
    EXPECT_EQ(ReadReply(*t_, &st), "second\n");
    EXPECT_EQ(st, VI_SUCCESS);
}

// A reply left half read when the next query goes out is dropped, not read by that query.
TEST_F(HislipTransportTest, AHalfReadReplyIsDroppedWhenTheNextMessageGoesOut) {
    Open();
    ASSERT_EQ(Write(*t_, "LONG?\n"), VI_SUCCESS);
    uint8_t buf[3];
    size_t got = 0;
    bool end = false;
    ASSERT_EQ(t_->ReadChunk(buf, sizeof buf, ReadTermination{}, Deadline::AfterMs(2000), &got, &end), VI_SUCCESS);
    // Confirms that 3 bytes did not exhaust the reply; otherwise nothing would be left for the
    // next write to drop.
    EXPECT_FALSE(t_->ReplyComplete());
    ASSERT_EQ(Write(*t_, "*IDN?\n"), VI_SUCCESS);
    ViStatus st;
    EXPECT_EQ(ReadReply(*t_, &st), "FAKE,HISLIP,0,1.0\n");
}

// One piece of garbage and all that must follow from it: the status of the read, what the client
// tells the server, and whether the session lives on.
struct HostileCase {
    const char* name;
    std::string bytes;
    ViStatus readStatus;
    bool usableAfter;  // the next query works
    int fatalSent;     // FatalError control code the client sends, -1 for none
    int errorSent;     // Error control code the client sends, -1 for none
};

// Hostile bytes on the synchronous channel where a reply is expected.
TEST(HislipHostile, SyncChannelGarbageGivesClearStatuses) {
    std::string huge = HsBytes(7, 0, 0xFFFFFF00u);
    // The payload length is the big-endian 8-byte field at offset 8 of the header, so the top bit
    // of its first byte alone makes 2^63.
    huge[8] = '\x80';  // payload length 2^63
    std::string badPrologue = HsBytes(7, 0, 0xFFFFFF00u, "x");
    badPrologue[0] = 'X';
    // What separates the rows is whether the session can go on. An unknown type, a vendor type or
    // an Error still has a readable header and length, so the next message can be found. The other
    // rows end the session.
    const HostileCase cases[] = {
        {"bad prologue", badPrologue, VI_ERROR_IO, false, 1, -1},
        {"length 2^63", huge, VI_ERROR_IO, false, 1, 4},
        {"unknown type", HsBytes(40, 0, 0, "future"), VI_ERROR_IO, true, -1, 1},
        {"vendor type", HsBytes(200, 0, 0, "v"), VI_ERROR_IO, true, -1, 3},
        {"async type on sync", HsBytes(22, 0x10, 0), VI_ERROR_IO, false, 0, -1},
        {"FatalError", HsBytes(2, 0, 0, "bye"), VI_ERROR_IO, false, -1, -1},
        {"Error", HsBytes(3, 4, 0, "too large"), VI_ERROR_IO, true, -1, -1},
    };
    for (const auto& c : cases) {
        FakeHislipServer server;
        ASSERT_TRUE(server.Ok());
        std::atomic<bool> first{true};
        const std::string bytes = c.bytes;
        server.SetHook([&first, bytes](FakeHislipServer& s, const HsMessage& m) {
            // exchange gives true just once, so only the first DataEnd gets the garbage. The *IDN?
            // that follows is left to the server's normal answer, which shows whether the client
            // found its place in the stream again.
            if (m.type != 7 || !first.exchange(false)) return false;
            return s.Send(0, bytes);
        });
        std::unique_ptr<HislipTransport> t;
        ASSERT_EQ(OpenOn(server, &t), VI_SUCCESS) << c.name;
        ASSERT_EQ(Write(*t, "X?\n"), VI_SUCCESS) << c.name;
        ViStatus st;
        ReadReply(*t, &st, 1000);
        EXPECT_EQ(st, c.readStatus) << c.name;
        if (c.fatalSent >= 0) {
            HsMessage fatal;
            // The client's FatalError travels on its own after the read has returned, so the
            // server may not have logged it yet and the test has to wait for it.
            ASSERT_TRUE(server.WaitFor(2, &fatal)) << c.name;
            EXPECT_EQ(fatal.control, c.fatalSent) << c.name;
        }
        if (c.errorSent >= 0) {
            HsMessage error;
            ASSERT_TRUE(server.WaitFor(3, &error)) << c.name;
            EXPECT_EQ(error.control, c.errorSent) << c.name;
        }
        // The read reported what went wrong; a session that ended because of it answers later
        // calls with VI_ERROR_CONN_LOST, already at the write.
        const ViStatus next = Write(*t, "*IDN?\n");
        if (c.usableAfter) {
            ASSERT_EQ(next, VI_SUCCESS) << c.name;
            EXPECT_EQ(ReadReply(*t, &st), "FAKE,HISLIP,0,1.0\n") << c.name;
        } else {
            EXPECT_EQ(next, VI_ERROR_CONN_LOST) << c.name;
        }
    }
}

// Hostile bytes on the asynchronous channel where a status byte is expected.
TEST(HislipHostile, AsyncChannelGarbageEndsTheWaitWithAStatus) {
    std::string huge = HsBytes(22, 0, 0);
    huge[8] = '\x80';
    const struct {
        const char* name;
        std::string bytes;
        ViStatus expected;
    } cases[] = {
        {"bad prologue", "GARBAGE GARBAGE GARBAGE", VI_ERROR_IO},
        {"length 2^63", huge, VI_ERROR_IO},
        {"sync type on async", HsBytes(7, 0, 0, "x"), VI_ERROR_IO},
        {"closed", "", VI_ERROR_CONN_LOST},
    };
    for (const auto& c : cases) {
        FakeHislipServer server;
        ASSERT_TRUE(server.Ok());
        const std::string bytes = c.bytes;
        server.SetHook([bytes](FakeHislipServer& s, const HsMessage& m) {
            if (m.type != 21) return false;
            // An empty entry has nothing to send, so the connection is dropped instead. The hook
            // still returns true, which keeps the server from answering the query itself.
            if (bytes.empty()) s.Disconnect();
            return bytes.empty() || s.Send(1, bytes);
        });
        std::unique_ptr<HislipTransport> t;
        ASSERT_EQ(OpenOn(server, &t), VI_SUCCESS) << c.name;
        ViUInt16 stb = 0;
        EXPECT_EQ(t->ReadStatusByte(Deadline::AfterMs(1000), &stb), c.expected) << c.name;
        // The session is over, not only its status byte.
        EXPECT_EQ(Write(*t, "*IDN?\n"), VI_ERROR_CONN_LOST) << c.name;
        // A device clear needs both channels, so it must not be a way to bring the ended session
        // back.
        EXPECT_EQ(t->DeviceClear(Deadline::AfterMs(1000)), VI_ERROR_CONN_LOST) << c.name;
    }
}

TEST_F(HislipTransportTest, StatusByteComesFromAsyncStatusQuery) {
    server_.SetStatusByte(0x51);
    Open();
    ASSERT_EQ(Write(*t_, "*IDN?\n"), VI_SUCCESS);
    ViStatus st;
    // Reading the reply to its end is what sets the control code checked below; without it the
    // query could not report a delivered reply.
    ReadReply(*t_, &st);
    ViUInt16 stb = 0;
    ASSERT_EQ(t_->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x51);
    HsMessage query;
    ASSERT_TRUE(server_.WaitFor(21, &query));
    EXPECT_EQ(query.control, 1);              // the reply was delivered
    EXPECT_EQ(query.parameter, 0xFFFFFF00u);  // the last message sent
}

// A status response that comes after its wait ended does not answer the next query. The
// server is slow, not out of order: the late answer goes out before it reads on.
TEST_F(HislipTransportTest, ALateStatusResponseIsNotTakenForTheNextOne) {
    std::atomic<int> n{0};
    server_.SetHook([&](FakeHislipServer& s, const HsMessage& m) {
        // Leaves the synchronous channel to the server, so that only the asynchronous messages
        // take part in the count.
        if (m.channel != 1) return false;
        if (m.type == 21 && ++n == 1) return true;
        if (n == 1) {
            s.Send(1, HsBytes(22, 0x11, 0));  // the late one, before whatever comes next
            n = 2;
        }
        if (m.type != 21) return false;
        s.Send(1, HsBytes(22, 0x22, 0));
        return true;
    });
    Open();
    ViUInt16 stb = 0;
    EXPECT_EQ(t_->ReadStatusByte(Deadline::AfterMs(100), &stb), VI_ERROR_TMO);
    ASSERT_EQ(t_->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS);
    // The two answers differ in their status byte, 0x11 for the late one and 0x22 for the right
    // one, so a mix-up would show here.
    EXPECT_EQ(stb, 0x22);
}

// Each status query gets its own answer whatever went before it on the asynchronous channel:
// an unasked Error costs the call it lands on and no other, a query the server never
// answers costs only itself.
TEST(HislipAsyncReplies, EachRequestGetsItsOwnAnswer) {
    const struct {
        const char* name;
        bool errorBeforeFirst;  // an Error nobody asked for, ahead of the first answer
        bool firstUnanswered;
        ViStatus first;
    } cases[] = {
        {"unasked Error", true, false, VI_ERROR_IO},
        {"unanswered query", false, true, VI_ERROR_TMO},
        {"every query answered", false, false, VI_SUCCESS},
    };
    for (const auto& c : cases) {
        // Adds the name of the case to each failure in this round, so the checks below need not
        // print it.
        SCOPED_TRACE(c.name);
        FakeHislipServer server;
        ASSERT_TRUE(server.Ok());
        std::atomic<int> queries{0};
        server.SetHook([&](FakeHislipServer& s, const HsMessage& m) {
            if (m.type != 21) return false;
            const int n = ++queries;
            if (n == 1 && c.firstUnanswered) return true;
            // The Error goes out ahead of answer 1 and ends the first call, which leaves answer 1
            // unclaimed in the stream. Query 2 has to skip it and return 2.
            if (n == 1 && c.errorBeforeFirst) s.Send(1, HsBytes(3, 0, 0));
            return s.Send(1, HsBytes(22, static_cast<uint8_t>(n), 0));  // the status byte says which query
        });
        std::unique_ptr<HislipTransport> t;
        ASSERT_EQ(OpenOn(server, &t), VI_SUCCESS);
        ViUInt16 stb = 0;
        // The unanswered query gets only 100 ms, since it has to run into its deadline; the other
        // cases end as soon as something arrives.
        EXPECT_EQ(t->ReadStatusByte(Deadline::AfterMs(c.firstUnanswered ? 100 : 1000), &stb), c.first);
        if (c.first == VI_SUCCESS) {
            EXPECT_EQ(stb, 1);
        }
        // Three more queries show that the answers do not stay shifted by one: a client that took
        // the oldest waiting answer would see n - 1 in each round.
        for (int n = 2; n <= 4; ++n) {
            stb = 0;
            EXPECT_EQ(t->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS) << n;
            EXPECT_EQ(stb, n);
        }
    }
}

// With END off the server answers a query with the id of its last Data message: that is the
// current reply, not a stale one.
TEST_F(HislipTransportTest, AReplyToAMessageWithoutEndIsTheCurrentReply) {
    server_.SetHook([](FakeHislipServer& s, const HsMessage& m) {
        // Only a Data message with a question mark is answered here. The *IDN? below ends in a
        // DataEnd, so it falls through to the server's own reply.
        if (m.type != 6 || m.payload.find('?') == std::string::npos) return false;
        s.Reply(m.parameter, "data:" + m.payload);
        return true;
    });
    Open();
    ViStatus st;
    ASSERT_EQ(Write(*t_, "*IDN?\n"), VI_SUCCESS);  // an ordinary query first
    EXPECT_EQ(ReadReply(*t_, &st), "FAKE,HISLIP,0,1.0\n");
    // Run twice because the ids move on: the *IDN? had 0xFFFFFF00, and these two go out with 02
    // and 04. Each reply has to match the message just sent.
    for (const char* query : {"A?\n", "B?\n"}) {
        ASSERT_EQ(Write(*t_, query, false), VI_SUCCESS);
        EXPECT_EQ(ReadReply(*t_, &st, 1000), std::string("data:") + query);
        EXPECT_EQ(st, VI_SUCCESS);
    }
}

TEST_F(HislipTransportTest, DeviceClearRunsOnBothChannelsDropsOldDataAndRestartsIds) {
    server_.SetHook([](FakeHislipServer& s, const HsMessage& m) {
        if (m.type == 7) return true;  // the query stays unanswered until the clear
        if (m.type != 8) return false;
        // Carries the id of "B?", the last message sent, so the id alone would not mark it as
        // stale. It must be dropped because it comes before the acknowledge of the clear.
        s.Send(0, HsBytes(7, 0, 0xFFFFFF02u, "old reply\n"));
        s.Send(0, HsBytes(9, 0, 0));
        return true;
    });
    Open();
    ASSERT_EQ(Write(*t_, "A"), VI_SUCCESS);
    ASSERT_EQ(Write(*t_, "B?\n"), VI_SUCCESS);
    ASSERT_EQ(t_->DeviceClear(Deadline::AfterMs(1000)), VI_SUCCESS);
    const auto log = server_.Log();
    ASSERT_EQ(OfType(log, 19).size(), 1u);
    const auto complete = OfType(log, 8);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0].channel, 0);
    EXPECT_EQ(complete[0].control, 0);  // synchronized mode
    // Gives the server its normal behaviour back; the hook above would leave the next query
    // unanswered too.
    server_.SetHook(nullptr);
    ASSERT_EQ(Write(*t_, "*IDN?\n"), VI_SUCCESS);
    ViStatus st;
    EXPECT_EQ(ReadReply(*t_, &st), "FAKE,HISLIP,0,1.0\n");
    const auto ends = OfType(server_.Log(), 7);
    // "A" and "B?" used 00 and 02, so without the restart this message would carry 0xFFFFFF04. Its
    // reply has been read, so it is in the log by now.
    EXPECT_EQ(ends.back().parameter, 0xFFFFFF00u);
}

TEST_F(HislipTransportTest, LocksCarryTheirTimeOutAndName) {
    std::atomic<uint8_t> answer{1};
    server_.SetHook([&](FakeHislipServer& s, const HsMessage& m) {
        if (m.type != 4) return false;
        // Only requests (control 1) get the answer under test. A release is always confirmed with
        // 1, whatever answer holds at the time.
        return s.Send(1, HsBytes(5, m.control == 1 ? answer.load() : 1, 0));
    });
    Open();
    const Deadline d = Deadline::AfterMs(1000);
    // Two different times: 250 is the lock time-out that is sent to the server in the message
    // parameter, while d limits the client's own wait for the response.
    EXPECT_EQ(t_->LockDevice(250, d), VI_SUCCESS);
    EXPECT_EQ(t_->UnlockDevice(d), VI_SUCCESS);
    EXPECT_EQ(t_->LockShared("bench", 0, d), VI_SUCCESS);
    answer = 0;
    // Answer 0 means the lock was not granted in time and answer 3 means an error, and each has to
    // reach the caller as its own status.
    EXPECT_EQ(t_->LockDevice(10, d), VI_ERROR_TMO);
    answer = 3;
    EXPECT_EQ(t_->LockDevice(10, d), VI_ERROR_RSRC_LOCKED);
    const auto locks = OfType(server_.Log(), 4);
    ASSERT_EQ(locks.size(), 5u);
    EXPECT_EQ(locks[0].control, 1);
    EXPECT_EQ(locks[0].parameter, 250u);
    EXPECT_EQ(locks[0].payload, "");
    EXPECT_EQ(locks[1].control, 0);
    EXPECT_EQ(locks[2].payload, "bench");
}

TEST_F(HislipTransportTest, ServiceRequestsReachTheCallbackOnALibraryThread) {
    Open();
    std::promise<std::pair<ViUInt16, ViUInt16>> seen;
    std::atomic<bool> once{false};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> otherThread{false};
    server_.SetStatusByte(0x40);
    t_->SetServiceRequestCallback([&](ViUInt16 stb) {
        otherThread = std::this_thread::get_id() != caller;
        // A request of the session from inside the callback does not deadlock.
        ViUInt16 polled = 0;
        const ViStatus st = t_->ReadStatusByte(Deadline::AfterMs(1000), &polled);
        // A promise can be set only once and a second set_value would throw, so the flag lets just
        // the first call through. 0xFFFF stands for a failed poll, which no status byte of 8 bits
        // can equal.
        if (!once.exchange(true)) seen.set_value({stb, st == VI_SUCCESS ? polled : ViUInt16(0xFFFF)});
    });
    // Sent without any request from the client: the status byte travels in the control code and
    // has to arrive as the argument of the callback.
    ASSERT_TRUE(server_.Send(1, HsBytes(20, 0x40, 0)));
    auto f = seen.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const auto got = f.get();
    EXPECT_EQ(got.first, 0x40);
    EXPECT_EQ(got.second, 0x40);
    EXPECT_TRUE(otherThread);
    // The callback holds references to locals of this test, which end before the fixture's
    // transport does, so it is taken away first.
    t_->SetServiceRequestCallback(nullptr);
}

// User and system time of the whole process, all threads together, so a busy thread inside the
// library is counted even while the test sleeps.
double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A closed asynchronous channel stays readable (end of file): the event thread must stop
// watching it rather than spin, and the session reports the loss.
TEST_F(HislipTransportTest, AClosedAsyncChannelIsNotPolledAgain) {
    Open();
    server_.DisconnectChannel(1);
    // Gives the event thread time to notice the close, so that handling it is not part of the
    // measurement.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(CpuSeconds() - before, 0.15);  // a spinning thread would use the whole 0.3 s
    ViUInt16 stb = 0;
    EXPECT_EQ(t_->ReadStatusByte(Deadline::AfterMs(500), &stb), VI_ERROR_CONN_LOST);
    // Half a session is no session: the synchronous channel's calls fail too.
    EXPECT_EQ(Write(*t_, "*IDN?\n"), VI_ERROR_CONN_LOST);
}

TEST_F(HislipTransportTest, CancelEndsABlockedReadAtOnce) {
    server_.SetHook([](FakeHislipServer&, const HsMessage& m) { return m.type == 7; });
    Open();
    ASSERT_EQ(Write(*t_, "never?\n"), VI_SUCCESS);
    // Without a time limit of its own, the read can only be ended by the Cancel below, so a
    // time-out cannot pass for a cancel.
    auto read = std::async(std::launch::async, [&] {
        ViStatus st;
        ReadReply(*t_, &st, VI_TMO_INFINITE);
        return st;
    });
    // Lets the other thread get into its blocking read first, since the test is about waking a
    // read that already waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    t_->Cancel();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(read.get(), VI_ERROR_ABORT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ViUInt16 stb = 0;
    // The cancel outlasts the read it interrupted: a later call on the same session is aborted
    // too, although its own deadline has not passed.
    EXPECT_EQ(t_->ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_ERROR_ABORT);
    t_->Close();
}

TEST_F(HislipTransportTest, MaximumMessageSizeIsSettableUntilTheFirstTransfer) {
    Open();
    ASSERT_EQ(t_->SetAttribute(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 64), VI_SUCCESS);
    const auto sizes = OfType(server_.Log(), 15);
    // One size message from the open and one from the SetAttribute call, so a change is negotiated
    // with the server at once and not merely stored.
    ASSERT_EQ(sizes.size(), 2u);
    // 64 KB is 65536, or 0x10000, which puts the 1 in the sixth of the eight big-endian bytes.
    EXPECT_EQ(sizes[1].payload, std::string("\0\0\0\0\0\x01\0\0", 8));
    EXPECT_EQ(t_->SetAttribute(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 0), VI_ERROR_NSUP_ATTR_STATE);
    ASSERT_EQ(Write(*t_, "*RST\n"), VI_SUCCESS);
    EXPECT_EQ(t_->SetAttribute(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 128), VI_ERROR_ATTR_READONLY);
    zxvisa::AttrValue v;
    ASSERT_EQ(t_->GetAttribute(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, &v), VI_SUCCESS);
    // Neither the 0 nor the 128 that were refused has left a trace.
    EXPECT_EQ(v.number, 64u);
}

// A Data message longer than we said we accept is refused at its header.
TEST_F(HislipTransportTest, AReplyLongerThanOurMaximumIsRefused) {
    Open();
    // 1 KB is 1024 bytes, and the reply below has 1025, the smallest payload over the limit. Its
    // id and type are right, so the size is the only ground for refusing it.
    ASSERT_EQ(t_->SetAttribute(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB, 1), VI_SUCCESS);
    server_.SetHook([](FakeHislipServer& s, const HsMessage& m) {
        return m.type == 7 && s.Send(0, HsBytes(7, 0, m.parameter, std::string(1025, 'x')));
    });
    ASSERT_EQ(Write(*t_, "BIG?\n"), VI_SUCCESS);
    ViStatus st;
    ReadReply(*t_, &st);
    EXPECT_EQ(st, VI_ERROR_IO);
}

}  // namespace
