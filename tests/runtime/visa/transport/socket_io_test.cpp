// What only a TCP socket session does: its attributes and options, termination, segmented
// replies, whole-call time-outs, reset peers, full send buffers, close during a read and
// parallel sessions, against a peer the test drives on loopback. What every stream transport
// does alike is in stream_io_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "visa_test_support.hpp"

namespace {

using visatest::Fd;
using visatest::TcpListener;

using SocketSession = visatest::SocketPeerTest;

// Each attribute is written with exactly its type's width: the bytes after it stay as set.
struct ScalarAttr {
    const char* name;
    ViAttr attr;
    // Number of bytes the library may write for this attribute; the test requires all bytes beyond
    // it to stay untouched.
    size_t width;
    // Wide enough for every attribute in the table, so that one comparison serves all widths.
    uint64_t expected;
};

TEST_F(SocketSession, DefaultScalarAttributesHaveTheirTypeWidth) {
    const ScalarAttr cases[] = {
        {"TMO_VALUE", VI_ATTR_TMO_VALUE, 4, 2000},
        {"INTF_TYPE", VI_ATTR_INTF_TYPE, 2, VI_INTF_TCPIP},
        {"INTF_NUM", VI_ATTR_INTF_NUM, 2, 0},
        {"TERMCHAR", VI_ATTR_TERMCHAR, 1, 0x0A},
        {"TERMCHAR_EN", VI_ATTR_TERMCHAR_EN, 2, VI_TRUE},
        {"SEND_END_EN", VI_ATTR_SEND_END_EN, 2, VI_TRUE},
        {"IO_PROT", VI_ATTR_IO_PROT, 2, VI_PROT_NORMAL},
        {"TCPIP_PORT", VI_ATTR_TCPIP_PORT, 2, listener_.Port()},
        {"TCPIP_NODELAY", VI_ATTR_TCPIP_NODELAY, 2, VI_TRUE},
        {"TCPIP_KEEPALIVE", VI_ATTR_TCPIP_KEEPALIVE, 2, VI_FALSE},
        {"USER_DATA", VI_ATTR_USER_DATA, sizeof(void*), 0},
    };
    for (const auto& c : cases) {
        unsigned char raw[16];
        // The fill makes stray writes visible. For a 2-byte attribute such as the port, raw[2] to
        // raw[15] must still be 0xA5; a library that stored four bytes would overwrite raw[2] and
        // raw[3].
        std::memset(raw, 0xA5, sizeof raw);
        ASSERT_EQ(viGetAttribute(vi_, c.attr, raw), VI_SUCCESS) << c.name;
        // Starts at zero because the copy fills only the low c.width bytes, and the rest must not
        // disturb the comparison.
        uint64_t v = 0;
        std::memcpy(&v, raw, c.width);  // little-endian hosts only, as are both our targets
        EXPECT_EQ(v, c.expected) << c.name;
        for (size_t i = c.width; i < sizeof raw; ++i) EXPECT_EQ(raw[i], 0xA5) << c.name << " byte " << i;
    }
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_CLASS), "SOCKET");
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_NAME), listener_.SocketResource());
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_TCPIP_ADDR), "127.0.0.1");
}

TEST_F(SocketSession, SettingAttributes) {
    const visatest::SetAttributeCase cases[] = {
        {"keepalive on", VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE, VI_SUCCESS},
        {"nodelay off", VI_ATTR_TCPIP_NODELAY, VI_FALSE, VI_SUCCESS},
        {"tmo infinite", VI_ATTR_TMO_VALUE, VI_TMO_INFINITE, VI_SUCCESS},
        {"termchar", VI_ATTR_TERMCHAR, ';', VI_SUCCESS},
        {"termchar too wide", VI_ATTR_TERMCHAR, 0x100, VI_ERROR_NSUP_ATTR_STATE},
        {"boolean not 0/1", VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
        {"io protocol", VI_ATTR_IO_PROT, VI_PROT_HS488, VI_ERROR_NSUP_ATTR_STATE},
        {"interface type", VI_ATTR_INTF_TYPE, VI_INTF_ASRL, VI_ERROR_ATTR_READONLY},
        {"resource name", VI_ATTR_RSRC_NAME, 0, VI_ERROR_ATTR_READONLY},
        {"tcp port", VI_ATTR_TCPIP_PORT, 80, VI_ERROR_ATTR_READONLY},
        {"serial only", VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},
        {"unknown", 0x3FFF0FFFu, 1, VI_ERROR_NSUP_ATTR},
    };
    // All rows act on one session, and the accepted values are read back below. Keepalive and
    // no-delay are set to the opposite of their defaults, so a call that reports success without
    // doing anything is caught.
    for (const auto& c : cases) EXPECT_EQ(viSetAttribute(vi_, c.attr, c.value), c.expected) << c.name;
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_TCPIP_KEEPALIVE), VI_TRUE);
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_TCPIP_NODELAY), VI_FALSE);
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_TMO_VALUE), VI_TMO_INFINITE);
    // Reading must reject the same attributes as writing: the unknown one and the one that only
    // serial sessions have.
    ViUInt16 unknown = 0;
    EXPECT_EQ(viGetAttribute(vi_, 0x3FFF0FFFu, &unknown), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(vi_, VI_ATTR_ASRL_BAUD, &unknown), VI_ERROR_NSUP_ATTR);
}

// One call to Read and what it must give. The steps of a case run in order on the same stream, so
// each begins where the one before stopped.
struct ReadStep {
    size_t count;
    ViStatus status;
    std::string data;
};
struct ReadCase {
    const char* name;
    bool termcharEnabled;
    char termchar;
    // Sent in full before the first read, so what a step leaves over has to be kept for the
    // following step.
    std::string peerSends;
    std::vector<ReadStep> reads;
};

TEST_F(SocketSession, ReadEndsAtTerminatorOrCountAndKeepsTheRest) {
    // When the terminator is also the last byte asked for, as with "ab\n" and a count of 3,
    // VI_SUCCESS_TERM_CHAR wins over VI_SUCCESS_MAX_CNT. A count of 0 returns at once and consumes
    // nothing, so "z\n" is still whole for the next step.
    const ReadCase cases[] = {
        {"pipelined replies",
         true,
         '\n',
         "1\n2\n",
         {{100, VI_SUCCESS_TERM_CHAR, "1\n"}, {100, VI_SUCCESS_TERM_CHAR, "2\n"}}},
        {"count first", true, '\n', "abcdef\n", {{3, VI_SUCCESS_MAX_CNT, "abc"}, {10, VI_SUCCESS_TERM_CHAR, "def\n"}}},
        {"terminator is the last counted byte", true, '\n', "ab\n", {{3, VI_SUCCESS_TERM_CHAR, "ab\n"}}},
        {"other termination character",
         true,
         ';',
         "x;y;",
         {{10, VI_SUCCESS_TERM_CHAR, "x;"}, {10, VI_SUCCESS_TERM_CHAR, "y;"}}},
        {"termination character off", false, '\n', "1\n2\n", {{4, VI_SUCCESS_MAX_CNT, "1\n2\n"}}},
        {"zero count", true, '\n', "z\n", {{0, VI_SUCCESS_MAX_CNT, ""}, {5, VI_SUCCESS_TERM_CHAR, "z\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, c.termcharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
        // Going through unsigned char keeps a character above 0x7F from being sign-extended into a
        // large attribute value where char is signed.
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR, static_cast<unsigned char>(c.termchar)), VI_SUCCESS);
        // The steps of each case use up everything sent here, so no byte runs over into the next
        // case.
        PeerSends(c.peerSends);
        for (const auto& step : c.reads) {
            std::string got;
            EXPECT_EQ(Read(step.count, &got), step.status);
            EXPECT_EQ(got, step.data);
        }
    }
}

TEST_F(SocketSession, ReplySplitAcrossSegmentsIsOneRead) {
    PeerSends("12");
    std::thread rest([&] {
        // The pause makes it likely that the read has already taken "12" and must wait for more,
        // instead of finding the whole reply at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        visatest::SendAll(peer_.Get(), "34\n");
    });
    std::string got;
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "1234\n");
    // Destroying a thread that is still joinable ends the program, so the checks above use EXPECT,
    // which lets a failing test reach this join.
    rest.join();
}

TEST_F(SocketSession, TimeOutIsForTheWholeCallNotForEachPiece) {
    // Pieces come every 30 ms, ten of them, and only the last ends the reply: a deadline
    // restarted for every piece would never expire within the 150 ms time-out.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 150), VI_SUCCESS);
    PeerSends("a");
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        // After the first "a" come eight "b" and then the newline, at the earliest 9 x 30 = 270 ms
        // after the start and so well past the 150 ms limit.
        for (int i = 0; i < 9 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            visatest::SendAll(peer_.Get(), i == 8 ? "\n" : "b");
        }
    });
    std::string got;
    EXPECT_EQ(Read(100, &got), VI_ERROR_TMO);
    // The bytes received before the time-out are handed over with the error: at least the "a", but
    // never all ten.
    EXPECT_GE(got.size(), 1u);
    EXPECT_LT(got.size(), 10u);
    // Lets the sender stop after its current pause, so the join is short.
    stop = true;
    trickle.join();
}

TEST_F(SocketSession, ImmediateTimeOutUsesOnlyWhatIsThere) {
    PeerSends("a\nb\n");
    std::string got;
    // This read takes only "a\n"; the "b\n" that was sent with it is what the immediate read has
    // to find.
    ASSERT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "b\n");
    // With nothing left, an immediate time-out gives VI_ERROR_TMO and an empty result, not the
    // text of the previous read.
    EXPECT_EQ(Read(100, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "");
}

TEST_F(SocketSession, WriteToAResetPeerFailsWithoutSignal) {
    visatest::CloseWithReset(peer_);
    // VISA errors are negative and successes are zero or positive, so the loop stops at the first
    // error, or after 100 writes if none comes.
    ViStatus st = VI_SUCCESS;
    // The first writes may still be accepted locally; the reset surfaces within a few.
    for (int i = 0; i < 100 && st >= 0; ++i) st = Write("*IDN?\n");
    // Getting this far also shows that no SIGPIPE was raised with its default action, which would
    // have ended the process.
    EXPECT_EQ(st, VI_ERROR_CONN_LOST);
}

TEST_F(SocketSession, WriteSendsEverythingOrTimesOutWithTheCount) {
    std::string big(300000, 'x');
    big.back() = '\n';
    // The peer has to drain the socket while the write is running, because 300000 bytes may not
    // fit into the socket buffers.
    std::future<std::string> received =
        std::async(std::launch::async, [&] { return visatest::ReceiveCount(peer_.Get(), big.size(), 5000); });
    ViUInt32 count = 0;
    EXPECT_EQ(Write(big, &count), VI_SUCCESS);
    EXPECT_EQ(count, big.size());
    EXPECT_EQ(received.get(), big);

    // Nobody reads now: the socket buffers fill and the write ends at the time-out.
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // 64 MiB, or 67108864 bytes, of which the buffers take only a part.
    const std::string huge(64u << 20, 'y');
    EXPECT_EQ(Write(huge, &count), VI_ERROR_TMO);
    // The count must be that part: more than nothing, less than the whole, and reported even
    // though the call failed.
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, huge.size());
}

TEST_F(SocketSession, CloseWakesAReadBlockedWithoutTimeOut) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    std::future<ViStatus> reader = std::async(std::launch::async, [&] {
        // The buffer belongs to the reading thread's lambda, so it exists for as long as the
        // blocked viRead may write to it.
        ViByte buf[16];
        ViUInt32 got = 0;
        return viRead(vi_, buf, sizeof buf, &got);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely inside the read now
    EXPECT_EQ(viClose(vi_), VI_SUCCESS);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const ViStatus st = reader.get();
    // Both answers are right. A read already blocked is aborted by the close, while one that
    // starts only after it finds a handle that no longer exists.
    EXPECT_TRUE(st == VI_ERROR_ABORT || st == VI_ERROR_INV_OBJECT) << st;
}

TEST(SocketSessions, QueriesOnSeveralSessionsInParallel) {
    constexpr int kSessions = 4;
    constexpr int kQueries = 50;
    TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Sized once before the threads start; they then use the elements at the same time without the
    // vector moving them.
    std::vector<ViSession> vis(kSessions);
    std::vector<Fd> peers;
    for (auto& vi : vis) {
        ASSERT_EQ(viOpen(rm, listener.SocketResource().c_str(), VI_NO_LOCK, 2000, &vi), VI_SUCCESS);
        // Accepting right after each open makes peers[i] the far end of vis[i], which the index
        // check in the answers relies on.
        peers.push_back(listener.Accept());
    }
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < kSessions; ++i) {
        // Each peer answers its session's queries with the session's own index.
        threads.emplace_back([&, i] {
            for (int q = 0; q < kQueries; ++q) {
                // A wrong or missing query ends this peer. Its session then gets no more answers,
                // and the total at the end comes out too low.
                if (visatest::ReceiveUntil(peers[i].Get(), "\n") != "Q?\n") return;
                visatest::SendAll(peers[i].Get(), std::to_string(i) + "\n");
            }
        });
        // The index is captured by value, since the loop variable changes while the threads run.
        threads.emplace_back([&, i] {
            for (int q = 0; q < kQueries; ++q) {
                // -1 is no session's index, so a query that leaves v unset cannot count as
                // answered.
                ViInt32 v = -1;
                // "%*T" reads the rest of the reply without storing it, so the newline is not left
                // for the next query. An answer meant for another session has a different index
                // and is not counted.
                if (viQueryf(vis[i], "Q?\n", "%ld%*T", &v) == VI_SUCCESS && v == i) ++answered;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 x 50 = 200 answers. The threads are joined first, so the counter is final.
    EXPECT_EQ(answered, kSessions * kQueries);
    viClose(rm);
}

}  // namespace
