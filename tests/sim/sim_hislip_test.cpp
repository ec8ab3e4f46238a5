// The simulator's HiSLIP server through its process: initialization, data and responses,
// status and service requests, the synchronized-mode interruption of a stale response,
// device clear, locks between sessions, trigger, remote/local and bad input. Messages are
// built with the simulator's own encoder; tshark's dissector checks the wire format
// independently in the VISA library's HiSLIP tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "server/hislip_message.hpp"
#include "server/hislip_server.hpp"
#include "sim_socket_support.hpp"
#include "support/fd.hpp"
#include "support/simulator_process.hpp"
#include "support/tcp_listener.hpp"

namespace {

using zxsim::EncodeHislip;
using zxsim::HislipMessage;
using zxsim::simtest::ReceiveExactly;
using zxtest::Fd;
using zxtest::SimulatorProcess;

constexpr int kDeadlineMs = 5000;
constexpr std::uint32_t kFirstId = 0xFFFFFF00u;

Fd Connect(int port) { return zxtest::ConnectLoopback(static_cast<uint16_t>(port)); }

// One message within the deadline; type 255 when none came (EOF or time-out).
HislipMessage Receive(int fd, int timeoutMs = kDeadlineMs) {
    HislipMessage message;
    message.type = 255;
    const std::string header = ReceiveExactly(fd, 16, timeoutMs);
    if (header.size() != 16 || header.compare(0, 2, "HS") != 0) return message;
    std::uint64_t length = 0;
    for (int i = 8; i < 16; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
    message.payload = ReceiveExactly(fd, static_cast<std::size_t>(length), timeoutMs);
    message.type = static_cast<std::uint8_t>(header[2]);
    message.control = static_cast<std::uint8_t>(header[3]);
    for (int i = 4; i < 8; ++i) message.parameter = (message.parameter << 8) | static_cast<unsigned char>(header[i]);
    return message;
}

bool Send(const Fd& fd, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
          const std::string& payload = {}) {
    return zxtest::SendAll(fd.Get(), EncodeHislip(type, control, parameter, payload));
}

struct Client {
    Fd sync, async;
    HislipMessage init, asyncInit, maxSize;
    std::uint32_t nextId = kFirstId;
    bool rmt = false;

    bool Open(int port, std::uint64_t maxMessage = 1 << 20) {
        sync = Connect(port);
        if (!Send(sync, zxsim::kHsInitialize, 0, 0x01005A5Au, "hislip0")) return false;
        init = Receive(sync.Get());
        async = Connect(port);
        if (!Send(async, zxsim::kHsAsyncInitialize, 0, init.parameter & 0xFFFF)) return false;
        asyncInit = Receive(async.Get());
        Send(async, zxsim::kHsAsyncMaximumMessageSize, 0, 0, zxsim::EncodeHislipSize(maxMessage));
        maxSize = Receive(async.Get());
        return init.type == zxsim::kHsInitializeResponse && asyncInit.type == zxsim::kHsAsyncInitializeResponse &&
               maxSize.type == zxsim::kHsAsyncMaximumMessageSizeResponse;
    }
    std::uint32_t Write(const std::string& text) {
        const std::uint32_t id = nextId;
        nextId += 2;
        Send(sync, zxsim::kHsDataEnd, rmt ? 1 : 0, id, text);
        rmt = false;
        return id;
    }
    // The whole response: Data messages up to DataEnd.
    std::string Read(int timeoutMs = kDeadlineMs) {
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            const HislipMessage m = Receive(sync.Get(), timeoutMs);
            if (m.type != zxsim::kHsData && m.type != zxsim::kHsDataEnd)
                return text + "<type " + std::to_string(m.type) + ">";
            text += m.payload;
            if (m.type == zxsim::kHsDataEnd) break;
        }
        rmt = true;
        return text;
    }
    std::string Query(const std::string& text) {
        Write(text);
        return Read();
    }
    HislipMessage Async(std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                        const std::string& payload = {}) {
        Send(async, type, control, parameter, payload);
        return Receive(async.Get());
    }
};

std::unique_ptr<SimulatorProcess> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--hislip", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<SimulatorProcess>(args);
}

int PortOf(const SimulatorProcess& sim) { return std::stoi(sim.Announced("HISLIP")); }

TEST(SimulatorHislip, InitializesAndAnswersQueriesInMessagesTheClientAccepts) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client client;
    ASSERT_TRUE(client.Open(PortOf(*sim), 1000));
    EXPECT_EQ(client.init.parameter >> 16, 0x0100u);  // version 1.0
    EXPECT_EQ(client.init.control & 1, 0);            // synchronized mode
    EXPECT_NE(client.init.parameter & 0xFFFF, 0u);
    EXPECT_EQ(client.maxSize.payload, zxsim::EncodeHislipSize(1 << 20));

    const std::uint32_t id = client.Write("*IDN?");
    const HislipMessage reply = Receive(client.sync.Get());
    EXPECT_EQ(reply.type, zxsim::kHsDataEnd);
    EXPECT_EQ(reply.parameter, id);
    EXPECT_EQ(reply.payload, "Vantorix,ZX4127,SN000123,1.2.0\n");
    client.rmt = true;

    // Longer than the client's 1000 bytes: Data messages, then DataEnd.
    client.Write("SIM:LONG 5000;:READ?");
    int pieces = 0;
    std::size_t total = 0;
    for (HislipMessage m = Receive(client.sync.Get());; m = Receive(client.sync.Get())) {
        ASSERT_TRUE(m.type == zxsim::kHsData || m.type == zxsim::kHsDataEnd) << int(m.type);
        EXPECT_LE(m.payload.size(), 1000u);
        total += m.payload.size();
        ++pieces;
        if (m.type == zxsim::kHsDataEnd) break;
    }
    EXPECT_GE(total, 5000u);
    EXPECT_GT(pieces, 5);
}

TEST(SimulatorHislip, StatusQueryServiceRequestTriggerAndRemote) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client client, other;
    ASSERT_TRUE(client.Open(PortOf(*sim)));
    ASSERT_TRUE(other.Open(PortOf(*sim)));
    other.Write("*ESE 1;*SRE 32;*OPC");
    for (Client* c : {&client, &other}) {  // every session hears the service request
        const HislipMessage srq = Receive(c->async.Get());
        EXPECT_EQ(srq.type, zxsim::kHsAsyncServiceRequest);
        EXPECT_EQ(srq.control, 0x60);
    }
    const HislipMessage status = client.Async(zxsim::kHsAsyncStatusQuery, 0, kFirstId);
    EXPECT_EQ(status.type, zxsim::kHsAsyncStatusResponse);
    EXPECT_EQ(status.control, 0x60);

    client.Write("*CLS;TRIG:SOUR BUS;:INIT");
    Send(client.sync, zxsim::kHsTrigger, 0, client.nextId);
    client.nextId += 2;
    EXPECT_EQ(client.Query("FETC?").size(), 16u);

    EXPECT_EQ(client.Async(zxsim::kHsAsyncRemoteLocalControl, 3, 0).type, zxsim::kHsAsyncRemoteLocalResponse);
    EXPECT_EQ(other.Query("SIM:REM?"), "1\n");
    EXPECT_EQ(client.Async(zxsim::kHsAsyncRemoteLocalControl, 6, 0).type, zxsim::kHsAsyncRemoteLocalResponse);
    EXPECT_EQ(other.Query("SIM:REM?"), "0\n");
}

TEST(SimulatorHislip, UnreadResponseIsInterruptedAndDeviceClearStartsAfresh) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client client;
    ASSERT_TRUE(client.Open(PortOf(*sim)));
    const std::uint32_t first = client.Write("*IDN?");
    const std::uint32_t second = client.Write("*OPC?");  // the first response was never read
    HislipMessage m = Receive(client.sync.Get());
    EXPECT_EQ(m.type, zxsim::kHsDataEnd);
    EXPECT_EQ(m.parameter, first);
    m = Receive(client.sync.Get());
    EXPECT_EQ(m.type, zxsim::kHsInterrupted);
    EXPECT_EQ(m.parameter, second);
    m = Receive(client.sync.Get());
    EXPECT_EQ(m.parameter, second);
    EXPECT_EQ(m.payload, "1\n");
    m = Receive(client.async.Get());
    EXPECT_EQ(m.type, zxsim::kHsAsyncInterrupted);
    EXPECT_EQ(m.parameter, second);
    client.rmt = true;

    client.Write("TRIG:SOUR BUS;:READ?");  // waits for a trigger: the clear drops it
    EXPECT_EQ(client.Async(zxsim::kHsAsyncDeviceClear, 0, 0).type, zxsim::kHsAsyncDeviceClearAcknowledge);
    Send(client.sync, zxsim::kHsDeviceClearComplete, 0, 0);
    EXPECT_EQ(Receive(client.sync.Get()).type, zxsim::kHsDeviceClearAcknowledge);
    client.nextId = kFirstId;
    client.rmt = false;
    // The trigger completes the measurement, but the dropped READ? answers no more.
    EXPECT_EQ(client.Query("*TRG;*OPC?"), "1\n");
    EXPECT_EQ(client.Query("SYST:ERR?"), "+0,\"No error\"\n");
}

TEST(SimulatorHislip, ExclusiveAndSharedLocksBetweenSessions) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client a, b;
    ASSERT_TRUE(a.Open(PortOf(*sim)));
    ASSERT_TRUE(b.Open(PortOf(*sim)));
    EXPECT_EQ(a.Async(zxsim::kHsAsyncLock, 1, 0).control, 1);   // exclusive, granted
    EXPECT_EQ(b.Async(zxsim::kHsAsyncLock, 1, 0).control, 0);   // refused at once
    EXPECT_EQ(b.Async(zxsim::kHsAsyncLock, 1, 50).control, 0);  // refused after 50 ms
    const HislipMessage info = a.Async(zxsim::kHsAsyncLockInfo, 0, 0);
    EXPECT_EQ(info.control, 1);
    EXPECT_EQ(info.parameter, 1u);
    b.Write("*IDN?");  // waits for a's lock
    EXPECT_EQ(Receive(b.sync.Get(), 100).type, 255);
    EXPECT_EQ(a.Query("*OPC?"), "1\n");
    EXPECT_EQ(a.Async(zxsim::kHsAsyncLock, 0, 0).control, 1);  // exclusive released
    EXPECT_EQ(b.Read(), "Vantorix,ZX4127,SN000123,1.2.0\n");

    EXPECT_EQ(a.Async(zxsim::kHsAsyncLock, 1, 0, "grp").control, 1);
    EXPECT_EQ(b.Async(zxsim::kHsAsyncLock, 1, 0, "other").control, 0);
    EXPECT_EQ(b.Async(zxsim::kHsAsyncLock, 1, 0, "grp").control, 1);
    EXPECT_EQ(b.Query("*OPC?"), "1\n");  // holders of the shared lock go on
    EXPECT_EQ(a.Async(zxsim::kHsAsyncLockInfo, 0, 0).parameter, 2u);
    EXPECT_EQ(a.Async(zxsim::kHsAsyncLock, 0, 0).control, 2);  // shared released
    EXPECT_EQ(a.Async(zxsim::kHsAsyncLock, 0, 0).control, 3);  // nothing left to release
    // b waits for an exclusive lock until its shared partner is gone.
    Send(b.async, zxsim::kHsAsyncLock, 1, 5000);
    b.sync.Reset();  // closing a channel ends the session and its locks
    Client c;
    ASSERT_TRUE(c.Open(PortOf(*sim)));
    EXPECT_EQ(c.Async(zxsim::kHsAsyncLock, 1, 0).control, 1);
}

// A session that sends queries and never reads: once its output passes the simulator's
// bound the session is closed, and the next client is served.
TEST(SimulatorHislip, AClientThatNeverReadsIsClosedAndTheNextIsServed) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client greedy;
    ASSERT_TRUE(greedy.Open(PortOf(*sim)));
    bool hungUp = false;
    // Sent until the simulator hangs up (the sends then fail): at most a million queries of 80 kB replies.
    for (std::uint32_t i = 0; i < 1000000 && !hungUp; ++i) {
        hungUp = !Send(greedy.sync, zxsim::kHsDataEnd, 0, kFirstId + 2 * i, "SAMP:COUN 5000;:READ?\n");
    }
    EXPECT_TRUE(hungUp);
    Client next;
    ASSERT_TRUE(next.Open(PortOf(*sim)));
    EXPECT_EQ(next.Query("*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");
}

// Messages held back by another session's lock are bounded: past the bound the simulator
// reads no more from that session (its sends block), and it goes on once the lock is gone.
TEST(SimulatorHislip, MessagesBlockedByAnotherSessionsLockAreBounded) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client holder, blocked;
    ASSERT_TRUE(holder.Open(PortOf(*sim)));
    ASSERT_TRUE(blocked.Open(PortOf(*sim)));
    ASSERT_EQ(holder.Async(zxsim::kHsAsyncLock, 1, 0).control, 1);
    const std::string chunk = EncodeHislip(zxsim::kHsData, 0, kFirstId, std::string(1000000, ' '));
    std::size_t sent = 0;
    constexpr std::size_t kAtMost = std::size_t{64} << 20;
    while (sent < kAtMost) {
        const std::size_t at = sent % chunk.size();  // messages stay whole across partial sends
        const ssize_t n = ::send(blocked.sync.Get(), chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
            // Give the simulator a moment to take more; it refuses once its bound is reached.
            pollfd p{blocked.sync.Get(), POLLOUT, 0};
            if (::poll(&p, 1, 500) == 0) break;
            continue;
        }
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, kAtMost / 2);
    EXPECT_EQ(holder.Query("*OPC?"), "1\n");  // the holder goes on
    EXPECT_EQ(holder.Async(zxsim::kHsAsyncLock, 0, 0).control, 1);
    // The last message sent in part is finished, then a query follows.
    ASSERT_TRUE(zxtest::SendAll(blocked.sync.Get(), chunk.substr(sent % chunk.size())));
    EXPECT_EQ(blocked.Query("\n*CLS;*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");
}

// True when the peer closes `fd` within the deadline (whatever it sent before).
bool ClosedWithin(int fd, int timeoutMs) {
    for (int i = 0; i < 64; ++i) {
        if (Receive(fd, timeoutMs).type == 255) return ReceiveExactly(fd, 1, 10).empty();
    }
    return false;
}

// Connections that never finish their set-up (Initialize without AsyncInitialize) fill the
// session slots only until the set-up time-out: then they go, and a new client gets in.
TEST(SimulatorHislip, ConnectionsThatNeverFinishTheirSetUpAreClosed) {
    const auto sim = Start({"--setup-timeout-ms", "300"});
    ASSERT_TRUE(sim->Ready());
    std::vector<Fd> halfOpen;
    for (std::size_t i = 0; i < zxsim::HislipServer::kMaxSessions; ++i) {
        halfOpen.push_back(Connect(PortOf(*sim)));
        ASSERT_TRUE(Send(halfOpen.back(), zxsim::kHsInitialize, 0, 0x01005A5Au, "hislip0"));
        ASSERT_EQ(Receive(halfOpen.back().Get()).type, zxsim::kHsInitializeResponse);
    }
    Client refused;
    EXPECT_FALSE(refused.Open(PortOf(*sim)));
    EXPECT_EQ(refused.init.type, zxsim::kHsFatalError);
    for (const Fd& fd : halfOpen) EXPECT_TRUE(ClosedWithin(fd.Get(), kDeadlineMs));
    const Fd silent = Connect(PortOf(*sim));  // sends nothing at all
    EXPECT_TRUE(ClosedWithin(silent.Get(), kDeadlineMs));
    Client next;
    ASSERT_TRUE(next.Open(PortOf(*sim)));
    EXPECT_EQ(next.Query("*OPC?"), "1\n");
}

TEST(SimulatorHislip, BadInputGetsErrorOrFatalError) {
    const auto sim = Start();
    ASSERT_TRUE(sim->Ready());
    Client client;
    ASSERT_TRUE(client.Open(PortOf(*sim)));
    struct NonFatal {
        std::uint8_t type;
        bool onAsync;
        std::uint8_t code;
    } cases[] = {{50, false, 1}, {200, false, 3}, {zxsim::kHsAsyncLock, false, 1}, {zxsim::kHsData, true, 1}};
    for (const NonFatal& c : cases) {
        const Fd& fd = c.onAsync ? client.async : client.sync;
        Send(fd, c.type, 0, 0);
        const HislipMessage error = Receive(fd.Get());
        EXPECT_EQ(error.type, zxsim::kHsError) << int(c.type);
        EXPECT_EQ(error.control, c.code) << int(c.type);
    }
    // A payload over the server's maximum is skipped with an Error; the session goes on.
    std::string header = EncodeHislip(zxsim::kHsDataEnd, 0, client.nextId);
    header[15] = 0;
    header[13] = 0x20;  // 2 MiB announced
    ASSERT_TRUE(zxtest::SendAll(client.sync.Get(), header + std::string(2 << 20, 'x')));
    const HislipMessage tooLarge = Receive(client.sync.Get());
    EXPECT_EQ(tooLarge.type, zxsim::kHsError);
    EXPECT_EQ(tooLarge.control, 4);
    EXPECT_EQ(client.Query("*OPC?"), "1\n");

    struct Fatal {
        std::string bytes;
        std::uint8_t code;
    } fatal[] = {
        {std::string("XS") + std::string(14, '\0'), 1},           // bad prologue
        {EncodeHislip(zxsim::kHsDataEnd, 0, 0, "*IDN?\n"), 2},    // before Initialize
        {EncodeHislip(zxsim::kHsAsyncInitialize, 0, 0x7777), 3},  // no such session
        {EncodeHislip(zxsim::kHsDataEnd, 0, 0).replace(8, 8, "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), 1},  // 2^63
    };
    for (const Fatal& f : fatal) {
        const Fd fd = Connect(PortOf(*sim));
        if (f.code == 1 && f.bytes[0] == 'H') {  // the huge length comes on an initialized session
            Client victim;
            ASSERT_TRUE(victim.Open(PortOf(*sim)));
            ASSERT_TRUE(zxtest::SendAll(victim.sync.Get(), f.bytes));
            EXPECT_EQ(Receive(victim.sync.Get()).type, zxsim::kHsFatalError);
            EXPECT_EQ(Receive(victim.async.Get()).type, zxsim::kHsFatalError);  // both channels hear it
            EXPECT_EQ(Receive(victim.sync.Get()).type, 255);                    // and close
            continue;
        }
        ASSERT_TRUE(zxtest::SendAll(fd.Get(), f.bytes));
        const HislipMessage m = Receive(fd.Get());
        EXPECT_EQ(m.type, zxsim::kHsFatalError);
        EXPECT_EQ(m.control, f.code);
        EXPECT_EQ(Receive(fd.Get()).type, 255);  // closed after it
    }
    EXPECT_EQ(client.Query("*OPC?"), "1\n");  // other sessions go on
}

TEST(SimulatorHislip, FaultsApply) {
    const auto sim = Start({"--mute"});
    ASSERT_TRUE(sim->Ready());
    Client client;
    ASSERT_TRUE(client.Open(PortOf(*sim)));
    client.Write("*IDN?");
    EXPECT_EQ(Receive(client.sync.Get(), 100).type, 255);  // muted
    EXPECT_EQ(client.Query("SIM:MUTE OFF;*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    client.Write("SIM:CLOS 0;*IDN?");  // hang-up fault: the session closes
    EXPECT_EQ(Receive(client.sync.Get()).type, 255);
    Client next;
    ASSERT_TRUE(next.Open(PortOf(*sim)));
    EXPECT_EQ(next.Query("SIM:CLE;*OPC?"), "1\n");
}

}  // namespace
