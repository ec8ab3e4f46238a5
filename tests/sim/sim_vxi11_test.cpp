// The simulator's VXI-11 server through its process: portmapper, links sharing one
// instrument, locks, device clear, trigger, remote/local, abort and service requests. The
// calls are built with the simulator's own XDR writer; clients we did not write check the
// wire format independently (vxi11_peers.py).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "server/hislip_message.hpp"
#include "server/rpc.hpp"
#include "server/xdr.hpp"
#include "sim_socket_support.hpp"
#include "support/fd.hpp"
#include "support/simulator_process.hpp"
#include "support/tcp_listener.hpp"

namespace {

using zxsim::XdrReader;
using zxsim::XdrWriter;
using zxsim::simtest::ReceiveExactly;
using zxtest::Fd;
using zxtest::SimulatorProcess;

constexpr std::uint32_t kCore = 0x0607AF;
constexpr std::uint32_t kAbort = 0x0607B0;
constexpr int kDeadlineMs = 5000;

// The simulator with VXI-11 on a loopback address of its own, so that port 111 is free for
// it; another address is tried when one is taken.
struct Vxi11Sim {
    std::unique_ptr<SimulatorProcess> process;
    std::string address;
    int portmapPort = 0;
    int corePort = 0;
};

Vxi11Sim StartVxi11(std::vector<std::string> extra = {}) {
    std::mt19937 random(std::random_device{}());
    Vxi11Sim sim;
    for (int attempt = 0; attempt < 20; ++attempt) {
        sim.address = "127.0.0." + std::to_string(2 + random() % 250);
        std::vector<std::string> args = {"--vxi11", "--bind", sim.address};
        // Without the right to bind port 111 the last attempts take any port.
        if (attempt >= 15) args.insert(args.end(), {"--portmap-port", "0"});
        args.insert(args.end(), extra.begin(), extra.end());
        sim.process = std::make_unique<SimulatorProcess>(args);
        if (sim.process->Ready()) {
            sim.portmapPort = std::stoi(sim.process->Announced("PORTMAP"));
            sim.corePort = std::stoi(sim.process->Announced("VXI11"));
            return sim;
        }
    }
    sim.process.reset();
    return sim;
}

Fd ConnectTo(const std::string& address, int port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) fd.Reset();
    return fd;
}

// Reads one record (all fragments) within the deadline; empty on EOF or time-out.
std::string ReadRecord(int fd, int timeoutMs) {
    std::string record;
    for (;;) {
        const std::string mark = ReceiveExactly(fd, 4, timeoutMs);
        if (mark.size() != 4) return {};
        std::uint32_t value = 0;
        XdrReader(mark).U32(value);
        const std::size_t length = value & 0x7FFFFFFFu;
        const std::string body = ReceiveExactly(fd, length, timeoutMs);
        if (body.size() != length) return {};
        record += body;
        if ((value & 0x80000000u) != 0) return record;
    }
}

struct Reply {
    std::uint32_t acceptStat = 99;  // 99: no reply
    std::string body;
    std::uint32_t low = 0, high = 0;  // PROG_MISMATCH range
};

Reply ParseReply(const std::string& record, std::uint32_t xid) {
    Reply reply;
    XdrReader in(record);
    std::uint32_t gotXid = 0, type = 0, replyStat = 0, flavor = 0;
    std::string verifier;
    if (!in.U32(gotXid) || gotXid != xid || !in.U32(type) || type != 1 || !in.U32(replyStat) || replyStat != 0 ||
        !in.U32(flavor) || !in.Opaque(verifier, 400) || !in.U32(reply.acceptStat)) {
        return Reply{};
    }
    if (reply.acceptStat == 2) {
        in.U32(reply.low);
        in.U32(reply.high);
    }
    reply.body = std::string(in.rest());
    return reply;
}

class RpcClient {
public:
    RpcClient(const std::string& address, int port) : fd_(ConnectTo(address, port)) {}
    bool connected() const { return fd_.Get() >= 0; }
    std::uint32_t Send(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args) {
        const std::uint32_t xid = nextXid_++;
        zxtest::SendAll(fd_.Get(), zxsim::RecordMark(zxsim::RpcCallMessage(xid, program, version, procedure, args)));
        return xid;
    }
    Reply Receive(std::uint32_t xid, int timeoutMs = kDeadlineMs) {
        return ParseReply(ReadRecord(fd_.Get(), timeoutMs), xid);
    }
    Reply Call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure, const std::string& args) {
        return Receive(Send(program, version, procedure, args));
    }
    int fd() const { return fd_.Get(); }

private:
    Fd fd_;
    std::uint32_t nextXid_ = 100;
};

// One VXI-11 link on a core connection of its own.
class Link {
public:
    explicit Link(const Vxi11Sim& sim, bool lockDevice = false, std::uint32_t lockTimeout = 0)
        : rpc_(sim.address, sim.corePort) {
        const Reply reply =
            rpc_.Call(kCore, 1, 10, XdrWriter().I32(7).U32(lockDevice).U32(lockTimeout).Opaque("inst0").Take());
        XdrReader in(reply.body);
        in.I32(createError);
        in.U32(lid);
        in.U32(abortPort);
        in.U32(maxRecvSize);
    }
    std::int32_t Write(const std::string& data, std::int32_t flags = 8, std::uint32_t lockTimeout = 0) {
        const Reply reply =
            rpc_.Call(kCore, 1, 11, XdrWriter().U32(lid).U32(1000).U32(lockTimeout).I32(flags).Opaque(data).Take());
        return FirstInt(reply);
    }
    struct ReadResult {
        std::int32_t error = -1;
        std::uint32_t reason = 0;
        std::string data;
    };
    std::uint32_t SendRead(std::uint32_t size, std::uint32_t ioTimeout, std::int32_t flags = 0, char term = '\n') {
        return rpc_.Send(kCore, 1, 12,
                         XdrWriter().U32(lid).U32(size).U32(ioTimeout).U32(0).I32(flags).I32(term).Take());
    }
    ReadResult ReceiveRead(std::uint32_t xid) {
        ReadResult result;
        const Reply reply = rpc_.Receive(xid);
        XdrReader in(reply.body);
        in.I32(result.error);
        in.U32(result.reason);
        in.Opaque(result.data, 1 << 24);
        return result;
    }
    ReadResult Read(std::uint32_t size = 65536, std::uint32_t ioTimeout = 1000, std::int32_t flags = 0,
                    char term = '\n') {
        return ReceiveRead(SendRead(size, ioTimeout, flags, term));
    }
    std::string Query(const std::string& message) {
        if (Write(message) != 0) return "<write failed>";
        return Read().data;
    }
    // device_readstb 13 .. device_local 17: (lid, flags, lock_timeout, io_timeout).
    Reply Generic(std::uint32_t procedure, std::int32_t flags = 0, std::uint32_t lockTimeout = 0) {
        return rpc_.Call(kCore, 1, procedure, XdrWriter().U32(lid).I32(flags).U32(lockTimeout).U32(1000).Take());
    }
    std::uint32_t SendLock(std::int32_t flags, std::uint32_t lockTimeout) {
        return rpc_.Send(kCore, 1, 18, XdrWriter().U32(lid).I32(flags).U32(lockTimeout).Take());
    }
    std::int32_t Lock(std::int32_t flags = 0, std::uint32_t lockTimeout = 0) {
        return FirstInt(rpc_.Receive(SendLock(flags, lockTimeout)));
    }
    std::int32_t Unlock() { return FirstInt(rpc_.Call(kCore, 1, 19, XdrWriter().U32(lid).Take())); }
    static std::int32_t FirstInt(const Reply& reply) {
        std::int32_t value = -1;
        XdrReader(reply.body).I32(value);
        return reply.acceptStat == 0 ? value : -100 - static_cast<std::int32_t>(reply.acceptStat);
    }
    RpcClient& rpc() { return rpc_; }

    std::int32_t createError = -1;
    std::uint32_t lid = 0, abortPort = 0, maxRecvSize = 0;

private:
    RpcClient rpc_;
};

std::uint32_t Getport(const Reply& reply) {
    std::uint32_t port = 0;
    XdrReader(reply.body).U32(port);
    return port;
}

TEST(SimulatorVxi11, PortmapperAnswersOverTcpAndUdpAndSendsOldVersionsToVersion2) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process) << "no loopback address could be bound";
    const std::string getCore = XdrWriter().U32(kCore).U32(1).U32(6).U32(0).Take();
    RpcClient tcp(sim.address, sim.portmapPort);
    ASSERT_TRUE(tcp.connected());
    EXPECT_EQ(Getport(tcp.Call(100000, 2, 3, getCore)), static_cast<std::uint32_t>(sim.corePort));
    EXPECT_EQ(Getport(tcp.Call(100000, 2, 3, XdrWriter().U32(123456).U32(1).U32(6).U32(0).Take())), 0u);
    for (std::uint32_t version : {3u, 4u}) {
        const Reply mismatch = tcp.Call(100000, version, 3, getCore);
        EXPECT_EQ(mismatch.acceptStat, 2u) << version;
        EXPECT_EQ(mismatch.low, 2u);
        EXPECT_EQ(mismatch.high, 2u);
    }
    EXPECT_EQ(tcp.Call(100000, 2, 9, {}).acceptStat, 3u);  // no such procedure

    Fd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(sim.portmapPort));
    ::inet_pton(AF_INET, sim.address.c_str(), &to.sin_addr);
    const std::string call = zxsim::RpcCallMessage(77, 100000, 2, 3, getCore);
    ASSERT_EQ(::sendto(udp.Get(), call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(call.size()));
    pollfd p{udp.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, kDeadlineMs), 1);
    char buffer[512];
    const ssize_t n = ::recv(udp.Get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Getport(ParseReply(std::string(buffer, static_cast<std::size_t>(n)), 77)),
              static_cast<std::uint32_t>(sim.corePort));
}

TEST(SimulatorVxi11, LinksHaveTheirOwnBuffersAndShareOneInstrument) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    Link a(sim), b(sim);
    ASSERT_EQ(a.createError, 0);
    ASSERT_EQ(b.createError, 0);
    EXPECT_NE(a.lid, b.lid);
    EXPECT_GT(a.maxRecvSize, 1000u);
    EXPECT_EQ(a.Write("*ID", 0), 0);  // no END: the message goes on
    EXPECT_EQ(b.Query("TRIG:COUN 3;COUN?"), "3\n");
    EXPECT_EQ(a.Write("N?"), 0);
    EXPECT_EQ(a.Read().data, "Vantorix,ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(a.Query("TRIG:COUN?"), "3\n");

    // A short read ends on the count, the rest follows with END; the termination character ends it early.
    ASSERT_EQ(a.Write("*IDN?"), 0);
    const Link::ReadResult first = a.Read(8);
    EXPECT_EQ(first.data, "Vantorix");
    EXPECT_EQ(first.reason, 1u);
    const Link::ReadResult rest = a.Read();
    EXPECT_EQ(rest.data, ",ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(rest.reason, 4u);
    ASSERT_EQ(a.Write("*IDN?"), 0);
    const Link::ReadResult term = a.Read(65536, 1000, 128, ',');
    EXPECT_EQ(term.data, "Vantorix,");
    EXPECT_EQ(term.reason, 2u);
    EXPECT_EQ(a.Read().reason, 4u);
    // Nothing to read: the I/O time-out.
    EXPECT_EQ(a.Read(65536, 50).error, 15);
}

TEST(SimulatorVxi11, LocksBetweenLinksWaitWithTheWaitlockFlag) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    Link a(sim), b(sim);
    EXPECT_EQ(a.Lock(), 0);
    EXPECT_EQ(b.Write("*CLS"), 11);             // no waitlock: at once
    EXPECT_EQ(b.Write("*CLS", 8 | 1, 50), 11);  // waitlock: after the lock time-out
    EXPECT_EQ(b.Generic(13).acceptStat, 0u);
    EXPECT_EQ(Link::FirstInt(b.Generic(13)), 11);   // device_readstb respects it too
    EXPECT_EQ(b.Unlock(), 12);                      // not b's lock
    EXPECT_EQ(Link(sim, true, 0).createError, 11);  // create_link with lockDevice
    EXPECT_EQ(a.Query("*OPC?"), "1\n");             // the holder goes on

    // b waits for the lock; a's unlock lets it through well before its time-out.
    const std::uint32_t xid = b.SendLock(1, 20000);
    EXPECT_EQ(a.Unlock(), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Link::FirstInt(b.rpc().Receive(xid)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(a.Write("*CLS"), 11);
    // Closing the holder's connection frees the lock.
    { Link c(sim); }
    EXPECT_EQ(b.Unlock(), 0);
}

TEST(SimulatorVxi11, ClearTriggerRemoteLocalAndStatusByte) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    Link a(sim), b(sim);
    ASSERT_EQ(a.Write("*IDN?"), 0);
    ASSERT_EQ(b.Write("*IDN?"), 0);
    EXPECT_EQ(Link::FirstInt(a.Generic(15)), 0);  // device_clear: a's reply is gone, b's stays
    EXPECT_EQ(a.Read(65536, 50).error, 15);
    EXPECT_EQ(b.Read().data, "Vantorix,ZX4127,SN000123,1.2.0\n");

    ASSERT_EQ(a.Write("TRIG:SOUR BUS;:INIT"), 0);
    EXPECT_EQ(Link::FirstInt(a.Generic(14)), 0);  // device_trigger acts as *TRG
    const std::string reading = a.Query("FETC?");
    EXPECT_EQ(reading.size(), 16u) << reading;

    EXPECT_EQ(Link::FirstInt(a.Generic(16)), 0);  // device_remote
    EXPECT_EQ(b.Query("SIM:REM?"), "1\n");
    EXPECT_EQ(Link::FirstInt(b.Generic(17)), 0);  // device_local
    EXPECT_EQ(a.Query("SIM:REM?"), "0\n");

    ASSERT_EQ(a.Write("*ESE 1;*SRE 32;*OPC"), 0);
    const Reply stbReply = a.Generic(13);
    XdrReader stb(stbReply.body);
    std::int32_t error = -1;
    std::uint32_t status = 0;
    stb.I32(error);
    stb.U32(status);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(status, 0x60u);  // event summary and master summary
}

TEST(SimulatorVxi11, AbortEndsAWaitingReadAndFaultsApply) {
    Vxi11Sim sim = StartVxi11({"--mute"});
    ASSERT_TRUE(sim.process);
    Link a(sim);
    ASSERT_EQ(a.Write("*IDN?"), 0);
    const std::uint32_t xid = a.SendRead(65536, 20000);  // muted: no reply comes
    RpcClient abortChannel(sim.address, static_cast<int>(a.abortPort));
    ASSERT_TRUE(abortChannel.connected());
    EXPECT_EQ(Link::FirstInt(abortChannel.Call(kAbort, 1, 1, XdrWriter().U32(a.lid).Take())), 0);
    EXPECT_EQ(a.ReceiveRead(xid).error, 23);
    EXPECT_EQ(a.Query("SIM:MUTE OFF;*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(a.Query("SIM:NOT ON;*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0");  // END frames it
    EXPECT_EQ(a.Write("SIM:CLEar;:SIM:CLOS 0"), 0);
    EXPECT_LT(a.Write("*IDN?"), -100);  // hung up: the write gets no reply
    Link b(sim);
    EXPECT_EQ(b.Query("SIM:CLEar;*OPC?"), "1\n");
}

TEST(SimulatorVxi11, ServiceRequestCallsEveryLinkThatEnabledIt) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    Link a(sim), quiet(sim);
    // The interrupt channel's server is ours; the simulator connects back from its address.
    zxtest::TcpListener listener;
    ASSERT_GT(listener.Port(), 0);
    const Reply created =
        a.rpc().Call(kCore, 1, 25, XdrWriter().U32(0x7F000001).U32(listener.Port()).U32(0x0607B1).U32(1).U32(0).Take());
    EXPECT_EQ(Link::FirstInt(created), 0);
    EXPECT_EQ(Link::FirstInt(a.rpc().Call(kCore, 1, 20, XdrWriter().U32(a.lid).U32(1).Opaque("handle-a").Take())), 0);
    const Fd interrupt = listener.Accept(kDeadlineMs);
    ASSERT_GE(interrupt.Get(), 0);
    ASSERT_EQ(quiet.Write("*ESE 1;*SRE 32;*OPC"), 0);
    const std::string record = ReadRecord(interrupt.Get(), kDeadlineMs);
    zxsim::RpcCall call;
    ASSERT_EQ(zxsim::ParseRpcCall(record, call), zxsim::RpcParse::kCall);
    EXPECT_EQ(call.program, 0x0607B1u);
    EXPECT_EQ(call.procedure, 30u);
    std::string handle;
    XdrReader(call.args).Opaque(handle, 40);
    EXPECT_EQ(handle, "handle-a");
    // A new reason for service calls again, even within one message.
    ASSERT_EQ(quiet.Write("*CLS;*OPC"), 0);
    EXPECT_FALSE(ReadRecord(interrupt.Get(), kDeadlineMs).empty());
}

// A link that pipelines calls and never reads the replies: once its output passes the
// simulator's bound that connection is closed, and the next client is served.
TEST(SimulatorVxi11, AClientThatNeverReadsIsClosedAndTheNextIsServed) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    Link greedy(sim);
    ASSERT_EQ(greedy.createError, 0);
    std::string batch;
    const std::string readStb = XdrWriter().U32(greedy.lid).I32(0).U32(0).U32(1000).Take();
    for (std::uint32_t i = 0; i < 4096; ++i) {
        batch += zxsim::RecordMark(zxsim::RpcCallMessage(1000 + i, kCore, 1, 13, readStb));
    }
    bool hungUp = false;
    for (std::size_t sent = 0; sent < (std::size_t{64} << 20) && !hungUp; sent += batch.size()) {
        hungUp = !zxtest::SendAll(greedy.rpc().fd(), batch);
    }
    EXPECT_TRUE(hungUp);
    Link next(sim);
    ASSERT_EQ(next.createError, 0);
    EXPECT_EQ(next.Query("*OPC?"), "1\n");
}

// A HiSLIP session on the same simulator, just enough to ask and to read one response.
struct HislipSession {
    Fd sync, async;
    bool Open(const std::string& address, int port) {
        sync = ConnectTo(address, port);
        if (!zxtest::SendAll(sync.Get(), zxsim::EncodeHislip(zxsim::kHsInitialize, 0, 0x01005A5Au, "hislip0"))) {
            return false;
        }
        const std::string init = ReceiveExactly(sync.Get(), 16, kDeadlineMs);
        if (init.size() != 16 || init[2] != zxsim::kHsInitializeResponse) return false;
        const std::uint32_t session = (static_cast<unsigned char>(init[6]) << 8) | static_cast<unsigned char>(init[7]);
        async = ConnectTo(address, port);
        zxtest::SendAll(async.Get(), zxsim::EncodeHislip(zxsim::kHsAsyncInitialize, 0, session));
        const std::string asyncInit = ReceiveExactly(async.Get(), 16, kDeadlineMs);
        return asyncInit.size() == 16 && asyncInit[2] == zxsim::kHsAsyncInitializeResponse;
    }
    // `delivered`: the client read the last response (the RMT-delivered bit).
    bool Send(std::uint8_t type, bool delivered, const std::string& text = {}) {
        return zxtest::SendAll(sync.Get(), zxsim::EncodeHislip(type, delivered ? 1 : 0, 0xFFFFFF00u, text));
    }
    // The payload of the next Data or DataEnd ("<none>" when nothing came in time).
    std::string Read(int timeoutMs) {
        const std::string header = ReceiveExactly(sync.Get(), 16, timeoutMs);
        if (header.size() != 16) return "<none>";
        std::uint64_t length = 0;
        for (int i = 8; i < 16; ++i) length = (length << 8) | static_cast<unsigned char>(header[i]);
        return ReceiveExactly(sync.Get(), static_cast<std::size_t>(length), timeoutMs);
    }
};

// A reply held for a trigger reaches the client that asked, whichever server carries the
// trigger; the client that triggered gets nothing.
TEST(SimulatorVxi11, AHeldReplyGoesToTheClientThatAskedWhicheverServerTriggers) {
    Vxi11Sim sim = StartVxi11({"--hislip", "0"});
    ASSERT_TRUE(sim.process);
    const int hislipPort = std::stoi(sim.process->Announced("HISLIP"));
    HislipSession hislip;
    ASSERT_TRUE(hislip.Open(sim.address, hislipPort));
    Link link(sim);
    ASSERT_EQ(link.createError, 0);

    ASSERT_TRUE(hislip.Send(zxsim::kHsDataEnd, false, "TRIG:SOUR BUS;:TRIG:COUN 2;:INIT;:FETC?\n"));
    EXPECT_EQ(hislip.Read(100), "<none>");  // waits for its triggers
    EXPECT_EQ(link.Write("*TRG"), 0);
    EXPECT_EQ(link.Write("*TRG"), 0);
    const std::string readings = hislip.Read(kDeadlineMs);
    EXPECT_EQ(std::count(readings.begin(), readings.end(), ','), 1) << readings;
    EXPECT_EQ(link.Read(65536, 100).error, 15);  // nothing for the link that triggered

    // The mirror case: the link asks, the HiSLIP session triggers.
    ASSERT_EQ(link.Write("TRIG:COUN 1;:INIT;:FETC?"), 0);
    ASSERT_TRUE(hislip.Send(zxsim::kHsTrigger, true));
    const Link::ReadResult reading = link.Read(65536, kDeadlineMs);
    EXPECT_EQ(reading.error, 0);
    EXPECT_EQ(reading.data.size(), 16u) << reading.data;
    EXPECT_EQ(hislip.Read(100), "<none>");
}

// One connection cannot take every link, and one that makes none is closed after the set-up
// time-out.
TEST(SimulatorVxi11, LinksPerConnectionAreCappedAndIdleConnectionsClosed) {
    Vxi11Sim sim = StartVxi11({"--setup-timeout-ms", "300"});
    ASSERT_TRUE(sim.process);
    RpcClient hoarder(sim.address, sim.corePort);
    const std::string create = XdrWriter().I32(7).U32(0).U32(0).Opaque("inst0").Take();
    std::int32_t error = 0;
    int made = 0;
    for (int i = 0; i < 64 && error == 0; ++i) {
        error = Link::FirstInt(hoarder.Call(kCore, 1, 10, create));
        if (error == 0) ++made;
    }
    EXPECT_EQ(error, 9);  // out of resources
    EXPECT_LT(made, 64);
    Link other(sim);
    EXPECT_EQ(other.createError, 0);
    EXPECT_EQ(other.Query("*OPC?"), "1\n");

    const Fd idle = ConnectTo(sim.address, sim.corePort);
    ASSERT_GE(idle.Get(), 0);
    EXPECT_EQ(ReceiveExactly(idle.Get(), 1, kDeadlineMs), "");
    pollfd p{idle.Get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1);  // closed, not timed out
}

TEST(SimulatorVxi11, HostileRecordsCloseOnlyTheirConnection) {
    Vxi11Sim sim = StartVxi11();
    ASSERT_TRUE(sim.process);
    const std::string records[] = {
        std::string("\xFF\xFF\xFF\xFF", 4),                     // a last fragment of 2 GiB
        zxsim::RecordMark(std::string("\0\0\0\1\0\0\0\7", 8)),  // neither call nor reply
        zxsim::RecordMark(std::string("\0\0\0\1\0\0\0\0", 8)),  // a call cut short
    };
    for (const std::string& bytes : records) {
        const Fd fd = ConnectTo(sim.address, sim.corePort);
        ASSERT_TRUE(zxtest::SendAll(fd.Get(), bytes));
        EXPECT_EQ(ReceiveExactly(fd.Get(), 1, kDeadlineMs), "");  // closed, nothing sent
    }
    RpcClient rpc(sim.address, sim.corePort);
    EXPECT_EQ(rpc.Call(kCore, 1, 11, "\0\0").acceptStat, 4u);  // garbage arguments
    EXPECT_EQ(rpc.Call(kCore, 2, 11, {}).acceptStat, 2u);
    EXPECT_EQ(Link::FirstInt(rpc.Call(kCore, 1, 11, XdrWriter().U32(999).U32(0).U32(0).I32(8).Opaque("x").Take())), 4);
    Link link(sim);
    EXPECT_EQ(link.Query("*OPC?"), "1\n");
}

}  // namespace
