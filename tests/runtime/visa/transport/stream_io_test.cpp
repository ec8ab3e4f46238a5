// What every stream transport does alike, run over a table of transports (a TCP socket, a
// serial line on a pseudo-terminal): partial reads at the time-out, a vanished peer, flushing,
// clearing, the status byte and service-request events. Each transport's own behaviour (line
// settings, socket options, END modes) stays in its own file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "visa_test_support.hpp"

namespace {

using visatest::Fd;

// The test's side of one session's line.
class Link {
public:
    virtual ~Link() = default;
    virtual bool Ok() const = 0;
    virtual std::string Resource() const = 0;
    // Called once the session is open (a listener accepts here).
    virtual bool Connected() = 0;
    virtual int Peer() const = 0;
    // Sends and waits until the session could read every byte.
    virtual bool Send(ViSession vi, const std::string& bytes) = 0;
    // The instrument goes away.
    virtual void HangUp() = 0;
};

class TcpLink : public Link {
public:
    bool Ok() const override { return listener_.Ok(); }
    std::string Resource() const override { return listener_.SocketResource(); }
    bool Connected() override {
        peer_ = listener_.Accept();
        return peer_.Get() >= 0;
    }
    int Peer() const override { return peer_.Get(); }
    bool Send(ViSession, const std::string& bytes) override {
        return visatest::SendAll(peer_.Get(), bytes) && visatest::WaitDelivered(peer_.Get());
    }
    void HangUp() override { peer_.Reset(); }

private:
    visatest::TcpListener listener_;
    Fd peer_;
};

class PtyLink : public Link {
public:
    bool Ok() const override { return pty_.Ok(); }
    std::string Resource() const override { return pty_.Resource(); }
    bool Connected() override { return true; }
    int Peer() const override { return pty_.Master(); }
    // The line reports what it holds (buffered and pending), so the wait is exact.
    bool Send(ViSession vi, const std::string& bytes) override {
        const ViUInt32 before = visatest::GetU32(vi, VI_ATTR_ASRL_AVAIL_NUM);
        if (!visatest::SendAll(pty_.Master(), bytes)) return false;
        for (int i = 0; i < 2000; ++i) {
            if (visatest::GetU32(vi, VI_ATTR_ASRL_AVAIL_NUM) >= before + bytes.size()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void HangUp() override { pty_.CloseMaster(); }

private:
    visatest::PtyPair pty_;
};

struct Transport {
    const char* name;
    std::function<std::unique_ptr<Link>()> make;
};

const Transport kTransports[] = {
    {"Tcp", [] { return std::unique_ptr<Link>(new TcpLink); }},
    {"Pty", [] { return std::unique_ptr<Link>(new PtyLink); }},
};

class StreamSession : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        link_ = GetParam().make();
        ASSERT_TRUE(link_->Ok());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm_, link_->Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
        ASSERT_TRUE(link_->Connected());
    }
    void TearDown() override { viClose(rm_); }

    void PeerSends(const std::string& bytes) { ASSERT_TRUE(link_->Send(vi_, bytes)); }
    std::string PeerReceives(size_t count) { return visatest::ReceiveCount(link_->Peer(), count); }
    ViStatus Read(size_t count, std::string* data) { return visatest::ReadText(vi_, count, data); }
    ViStatus Write(const std::string& s) { return visatest::WriteText(vi_, s); }

    std::unique_ptr<Link> link_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
};

TEST_P(StreamSession, TimeOutReportsThePartialCountAndTheRestArrivesLater) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    PeerSends("12");
    std::string got;
    EXPECT_EQ(Read(100, &got), VI_ERROR_TMO);
    EXPECT_EQ(got, "12");
    PeerSends("3\n");
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "3\n");
}

TEST_P(StreamSession, PeerGoingAwayMidReplyGivesTheBytesThenConnectionLost) {
    PeerSends("1\n23");
    std::string got;
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "1\n");
    link_->HangUp();
    EXPECT_EQ(Read(100, &got), VI_ERROR_CONN_LOST);
    EXPECT_EQ(got, "23");
    EXPECT_EQ(Read(100, &got), VI_ERROR_CONN_LOST);
    EXPECT_EQ(got, "");
}

TEST_P(StreamSession, FlushDiscardDropsBufferedAndReadableInputAndWriteFlushDelivers) {
    PeerSends("s1\nstale\n");
    std::string got;
    ASSERT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);  // "stale\n" is now in our buffer
    PeerSends("pending\n");                            // and this is readable on the line
    EXPECT_EQ(viFlush(vi_, VI_READ_BUF_DISCARD), VI_SUCCESS);
    PeerSends("fresh\n");
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "fresh\n");

    ASSERT_EQ(Write("cmd\n"), VI_SUCCESS);
    EXPECT_EQ(viFlush(vi_, VI_WRITE_BUF), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(4), "cmd\n");
    for (const ViUInt16 mask : {0, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD, 0x100}) {
        EXPECT_EQ(viFlush(vi_, mask), VI_ERROR_INV_MASK) << mask;
    }
}

// The read-buffer discard drains the line only after a read that ended before its message did
// (time-out, count) or a clear: input that came after a whole reply is a new message and stays,
// while the rest of an abandoned reply goes. The I/O buffer discard always drains.
TEST_P(StreamSession, ReadBufferDiscardDrainsTheLineOnlyAfterAnUnfinishedRead) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
    struct Case {
        const char* name;
        const char* first;  // what the peer sends before the first read
        size_t count;       // asked of the first read
        ViStatus firstStatus;
        ViUInt16 mask;
        bool clear;    // viClear after the first read
        bool drained;  // the line's "late\n" is gone after the discard
    } cases[] = {
        {"whole reply", "r1\n", 100, VI_SUCCESS_TERM_CHAR, VI_READ_BUF_DISCARD, false, false},
        {"time-out", "r1", 100, VI_ERROR_TMO, VI_READ_BUF_DISCARD, false, true},
        {"count", "r1234\n", 2, VI_SUCCESS_MAX_CNT, VI_READ_BUF_DISCARD, false, true},
        {"clear", "r1\n", 100, VI_SUCCESS_TERM_CHAR, VI_READ_BUF_DISCARD, true, true},
        {"I/O buffer", "r1\n", 100, VI_SUCCESS_TERM_CHAR, VI_IO_IN_BUF_DISCARD, false, true},
    };
    viFlush(vi_, VI_IO_IN_BUF_DISCARD);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PeerSends(c.first);
        std::string got;
        ASSERT_EQ(Read(c.count, &got), c.firstStatus);
        if (c.clear) {
            ASSERT_EQ(viClear(vi_), VI_SUCCESS);
        }
        PeerSends("late\n");
        EXPECT_EQ(viFlush(vi_, c.mask), VI_SUCCESS);
        PeerSends("fresh\n");
        EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
        EXPECT_EQ(got, c.drained ? "fresh\n" : "late\n");
        viFlush(vi_, VI_IO_IN_BUF_DISCARD);
    }
}

TEST_P(StreamSession, ClearDiscardsInputAndSendsClearOnlyWithTheStringProtocol) {
    PeerSends("old\n");
    EXPECT_EQ(viClear(vi_), VI_SUCCESS);
    ASSERT_EQ(Write("mark"), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(4), "mark");  // nothing went out before it
    PeerSends("new\n");
    std::string got;
    EXPECT_EQ(Read(100, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "new\n");

    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    EXPECT_EQ(viClear(vi_), VI_SUCCESS);
    EXPECT_EQ(PeerReceives(5), "*CLS\n");
}

// A socket has no other way to the status byte, so it asks in text under either protocol; a
// serial line only when VI_ATTR_IO_PROT says the other end speaks IEEE 488.2.
TEST_P(StreamSession, ReadStbAsksInTextOnASocketOrUnderTheStringProtocol) {
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    ViUInt16 stb = 0xFFFF;
    if (std::string(GetParam().name) == "Tcp") {
        EXPECT_EQ(viReadSTB(vi_, &stb), VI_ERROR_TMO);
        EXPECT_EQ(PeerReceives(6), "*STB?\n");
    } else {
        EXPECT_EQ(viReadSTB(vi_, &stb), VI_ERROR_NSUP_OPER);
    }
    EXPECT_EQ(viReadSTB(vi_, nullptr), VI_ERROR_INV_PARAMETER);
    ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    struct Case {
        const char* reply;
        ViStatus status;
        ViUInt16 stb;
    } cases[] = {
        {"64\n", VI_SUCCESS, 64},  {"+0\n", VI_SUCCESS, 0},     {" 255\r\n", VI_SUCCESS, 255},
        {"abc\n", VI_ERROR_IO, 7}, {"70000\n", VI_ERROR_IO, 7}, {"", VI_ERROR_TMO, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        viFlush(vi_, VI_READ_BUF_DISCARD);
        PeerSends(c.reply);
        stb = 7;
        EXPECT_EQ(viReadSTB(vi_, &stb), c.status);
        EXPECT_EQ(stb, c.stb);
        EXPECT_EQ(PeerReceives(6), "*STB?\n");
    }
}

ViStatus CountingHandler(ViSession, ViEventType, ViEvent, ViAddr user) {
    ++*static_cast<std::atomic<int>*>(user);
    return VI_SUCCESS;
}

TEST_P(StreamSession, ServiceRequestEventsAreAcceptedAndNeverDelivered) {
    std::atomic<int> calls{0};
    struct Step {
        const char* name;
        std::function<ViStatus()> call;
        ViStatus expected;
    } steps[] = {
        {"handler before install", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL); },
         VI_ERROR_HNDLR_NINSTALLED},
        {"queue", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL); }, VI_SUCCESS},
        {"queue again", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL); },
         VI_SUCCESS_EVENT_EN},
        {"other event", [&] { return viEnableEvent(vi_, VI_EVENT_TRIG, VI_QUEUE, VI_NULL); }, VI_ERROR_INV_EVENT},
        {"bad mechanism", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, 0, VI_NULL); }, VI_ERROR_INV_MECH},
        {"handler and suspended",
         [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR | VI_SUSPEND_HNDLR, VI_NULL); },
         VI_ERROR_INV_MECH},
        {"context", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE, 1); }, VI_ERROR_INV_CONTEXT},
        {"null handler", [&] { return viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, nullptr, &calls); },
         VI_ERROR_INV_HNDLR_REF},
        {"install other event", [&] { return viInstallHandler(vi_, VI_EVENT_CLEAR, CountingHandler, &calls); },
         VI_ERROR_INV_EVENT},
        {"install", [&] { return viInstallHandler(vi_, VI_EVENT_SERVICE_REQ, CountingHandler, &calls); }, VI_SUCCESS},
        {"handler", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL); }, VI_SUCCESS},
        {"disable", [&] { return viDisableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_ALL_MECH); }, VI_SUCCESS},
        {"disable again", [&] { return viDisableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_QUEUE); }, VI_SUCCESS_EVENT_DIS},
        {"uninstall stranger", [&] { return viUninstallHandler(vi_, VI_EVENT_SERVICE_REQ, CountingHandler, nullptr); },
         VI_ERROR_INV_HNDLR_REF},
        {"uninstall", [&] { return viUninstallHandler(vi_, VI_EVENT_SERVICE_REQ, CountingHandler, &calls); },
         VI_SUCCESS},
        {"handler after uninstall", [&] { return viEnableEvent(vi_, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL); },
         VI_ERROR_HNDLR_NINSTALLED},
    };
    for (const auto& s : steps) EXPECT_EQ(s.call(), s.expected) << s.name;
    EXPECT_EQ(viEnableEvent(rm_, VI_EVENT_SERVICE_REQ, VI_QUEUE, VI_NULL), VI_ERROR_NSUP_OPER);
    EXPECT_EQ(calls, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamSession, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) { return info.param.name; });

}  // namespace
