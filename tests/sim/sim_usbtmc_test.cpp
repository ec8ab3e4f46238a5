// The simulator's USBTMC device on the emulated USB bus through its process: the device
// record, one host at a time, queries in transfers with EOM and TermChar, a Bulk-IN that
// NAKs until cancelled, the abort of a read, status byte and service request on
// Interrupt-IN, clear, trigger, remote/local and bad input. Packets and USBTMC headers are
// built here byte by byte, apart from both the simulator's and the VISA library's code.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/fd.hpp"
#include "support/simulator_process.hpp"

namespace {

using zxtest::Fd;
using zxtest::SimulatorProcess;

constexpr int kDeadlineMs = 5000;
enum : uint8_t { kList = 1, kOpen, kBulkOut, kBulkIn, kControlIn, kInterruptIn, kClearHalt, kCancel };
enum : uint8_t { kOk = 0, kStall, kGone, kBusy, kCancelled, kBadRequest, kNotFound };

std::string U16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
uint32_t GetU32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<size_t>(i)]);
    return v;
}

struct Reply {
    uint8_t op = 0;
    int result = -1;  // -1: nothing came
    uint32_t id = 0;
    std::string payload;
};

std::string OpenPayload(const std::string& serial, uint8_t channel, uint8_t iface = 0xFF) {
    return U16(0x5A58) + U16(0x4127) +
           std::string{static_cast<char>(iface), static_cast<char>(channel), static_cast<char>(serial.size())} + serial;
}

// One connection of a host: requests numbered from 1.
class Host {
public:
    explicit Host(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        connected_ = ::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    bool Connected() const { return connected_; }

    uint32_t Post(uint8_t op, const std::string& payload) {
        const uint32_t id = ++lastId_;
        const std::string packet = std::string{static_cast<char>(op), 0, 0, 0} + U32(id) + payload;
        EXPECT_EQ(::send(fd_.Get(), packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        return id;
    }
    Reply Receive(int timeoutMs = kDeadlineMs) {
        Reply reply;
        pollfd p{fd_.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return reply;
        std::string buf(200000, '\0');
        const ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), 0);
        if (n < 8) return reply;
        reply.op = static_cast<uint8_t>(buf[0]);
        reply.result = static_cast<uint8_t>(buf[1]);
        reply.id = GetU32(buf, 4);
        reply.payload = buf.substr(8, static_cast<size_t>(n) - 8);
        return reply;
    }
    // A request and its reply, which must carry the request's op and id.
    Reply Call(uint8_t op, const std::string& payload = {}) {
        const uint32_t id = Post(op, payload);
        Reply reply = Receive();
        EXPECT_EQ(reply.op, op);
        EXPECT_EQ(reply.id, id);
        return reply;
    }
    // After a hang-up the next receive sees the end of the connection.
    bool Closed(int timeoutMs = kDeadlineMs) {
        pollfd p{fd_.Get(), POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char byte;
        return ::recv(fd_.Get(), &byte, 1, 0) == 0;
    }

    Reply Open(const std::string& serial, uint8_t channel, uint8_t iface = 0xFF) {
        return Call(kOpen, OpenPayload(serial, channel, iface));
    }
    Reply Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
        return Call(kControlIn, std::string{static_cast<char>(type), static_cast<char>(request)} + U16(value) +
                                    U16(index) + U16(length));
    }
    Reply BulkOut(const std::string& bytes) { return Call(kBulkOut, bytes); }
    Reply BulkIn(uint32_t capacity = 4096) { return Call(kBulkIn, U32(capacity)); }

private:
    Fd fd_;
    bool connected_ = false;
    uint32_t lastId_ = 0;
};

std::string Header(uint8_t msgId, uint8_t tag, uint32_t size, uint8_t attributes, char termchar = 0) {
    return std::string{static_cast<char>(msgId), static_cast<char>(tag), static_cast<char>(~tag & 0xFF), 0} +
           U32(size) + std::string{static_cast<char>(attributes), termchar, 0, 0};
}
std::string MsgOut(uint8_t tag, const std::string& data, bool eom = true) {
    return Header(1, tag, static_cast<uint32_t>(data.size()), eom ? 1 : 0) + data +
           std::string((4 - data.size() % 4) % 4, '\0');
}
std::string RequestIn(uint8_t tag, uint32_t max, bool termchar = false, char which = '\n') {
    return Header(2, tag, max, termchar ? 2 : 0, which);
}

struct Transfer {
    bool ok = false;
    uint8_t tag = 0;
    bool eom = false;
    bool atTermchar = false;
    std::string data;
};
Transfer Decode(const Reply& reply) {
    Transfer t;
    const std::string& p = reply.payload;
    if (reply.result != kOk || p.size() < 12 || p[0] != 2 || static_cast<uint8_t>(p[2]) != (~p[1] & 0xFF)) return t;
    const uint32_t size = GetU32(p, 4);
    if (p.size() != 12 + size + (4 - size % 4) % 4) return t;
    t.ok = true;
    t.tag = static_cast<uint8_t>(p[1]);
    t.eom = (p[8] & 1) != 0;
    t.atTermchar = (p[8] & 2) != 0;
    t.data = p.substr(12, size);
    return t;
}

// The host that holds the device: data channel and interrupt channel.
struct Session {
    explicit Session(const SimulatorProcess& sim) : data(sim.UsbSocketPath()), interrupt(sim.UsbSocketPath()) {}
    bool Open() { return data.Open("SN000123", 0).result == kOk && interrupt.Open("SN000123", 1).result == kOk; }
    std::string Query(const std::string& message, uint32_t max = 4096) {
        EXPECT_EQ(data.BulkOut(MsgOut(Tag(), message)).result, kOk);
        std::string reply;
        for (int i = 0; i < 100; ++i) {
            const uint8_t tag = Tag();
            EXPECT_EQ(data.BulkOut(RequestIn(tag, max)).result, kOk);
            const Transfer t = Decode(data.BulkIn(max + 12 + 4));
            EXPECT_TRUE(t.ok);
            EXPECT_EQ(t.tag, tag);
            reply += t.data;
            if (!t.ok || t.eom) break;
        }
        return reply;
    }
    uint8_t Tag() {
        tag = static_cast<uint8_t>(tag % 255 + 1);
        return tag;
    }
    Host data;
    Host interrupt;
    uint8_t tag = 0;
};

std::unique_ptr<SimulatorProcess> Start(std::vector<std::string> extra = {}) {
    auto sim = zxtest::StartUsbSimulator(std::move(extra));
    EXPECT_TRUE(sim) << "the simulator did not start with --usbtmc";
    return sim;
}

TEST(SimulatorUsbtmc, AnnouncesListsAndServesOneHostAtATime) {
    const auto sim = Start({"--usb-serial", "U-42.x"});
    ASSERT_TRUE(sim);
    EXPECT_EQ(sim->UsbResource(), "USB0::0x5A58::0x4127::U-42.x::INSTR");
    Host host(sim->UsbSocketPath());
    ASSERT_TRUE(host.Connected());
    const Reply list = host.Call(kList);
    ASSERT_EQ(list.result, kOk);
    const std::string record = U16(0x5A58) + U16(0x4127) +
                               std::string{0, 1, 0x01, static_cast<char>(0x82), static_cast<char>(0x83)} + U16(512) +
                               U16(2) + "\x06U-42.x" + "\x08Vantorix" + "\x06ZX4127";
    EXPECT_EQ(list.payload, record);

    EXPECT_EQ(host.Open("SN000123", 0).result, kNotFound);   // not this serial
    EXPECT_EQ(host.Open("U-42.x", 0, 1).result, kNotFound);  // no interface 1
    Host early(sim->UsbSocketPath());
    EXPECT_EQ(early.Open("U-42.x", 1).result, kBusy);            // an interrupt channel needs its host first
    EXPECT_EQ(host.Call(kBulkIn, U32(64)).result, kBadRequest);  // not opened
    const Reply open = host.Open("U-42.x", 0);
    ASSERT_EQ(open.result, kOk);
    EXPECT_EQ(open.payload, record);
    Host second(sim->UsbSocketPath());
    EXPECT_EQ(second.Open("U-42.x", 0).result, kBusy);
    EXPECT_EQ(early.Open("U-42.x", 1).result, kOk);
    EXPECT_EQ(second.Open("U-42.x", 1).result, kBusy);
    // Once the host lets go, its interrupt channel closes and another host may open.
    { Host gone = std::move(host); }
    EXPECT_TRUE(early.Closed());
    EXPECT_EQ(second.Open("U-42.x", 0).result, kOk);
}

// The result of an open asked by another process of the same user: another host. The child
// makes only system calls; its wait for the answer is bounded.
int OpenFromAnotherProcess(const std::string& path, const std::string& serial, uint8_t channel) {
    const std::string packet = std::string{static_cast<char>(kOpen), 0, 0, 0} + U32(1) + OpenPayload(serial, channel);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(200);
        if (::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) ::_exit(201);
        pollfd p{fd, POLLIN, 0};
        char reply[512];
        if (::poll(&p, 1, kDeadlineMs) <= 0) ::_exit(202);
        const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
        ::_exit(n >= 8 && reply[0] == kOpen ? static_cast<unsigned char>(reply[1]) : 203);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(SimulatorUsbtmc, OnlyTheHostHoldingTheDeviceGetsItsInterruptChannel) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Host data(sim->UsbSocketPath());
    ASSERT_EQ(data.Open("SN000123", 0).result, kOk);
    EXPECT_EQ(OpenFromAnotherProcess(sim->UsbSocketPath(), "SN000123", 1), int{kBusy});
    Host interrupt(sim->UsbSocketPath());
    EXPECT_EQ(interrupt.Open("SN000123", 1).result, kOk);
}

TEST(SimulatorUsbtmc, RepliesInTransfersWithEomAndTermChar) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.Query("*IDN?"), "Vantorix,ZX4127,SN000123,1.2.0\n");       // EOM ends the message
    EXPECT_EQ(s.Query("*IDN?\n", 7), "Vantorix,ZX4127,SN000123,1.2.0\n");  // five transfers

    // A message in two transfers, EOM on the second only.
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*ID", false)).result, kOk);
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "N?", true)).result, kOk);
    // TermChar ',' ends the first transfer after "Vantorix," without EOM.
    EXPECT_EQ(s.data.BulkOut(RequestIn(s.Tag(), 100, true, ',')).result, kOk);
    Transfer t = Decode(s.data.BulkIn(200));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.data, "Vantorix,");
    EXPECT_TRUE(t.atTermchar);
    EXPECT_FALSE(t.eom);
    // The host's capacity smaller than the transfer: the device hands it out in pieces.
    EXPECT_EQ(s.data.BulkOut(RequestIn(s.Tag(), 100)).result, kOk);
    std::string pieces;
    for (int i = 0; i < 10 && pieces.size() < 36; ++i) pieces += s.data.BulkIn(8).payload;
    ASSERT_EQ(pieces.size(), 36u);  // 12 + 22 data + 2 padding
    EXPECT_EQ(pieces.substr(12, 22), "ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(pieces[8] & 1, 1);
}

TEST(SimulatorUsbtmc, BulkInNaksUntilCancelledAndAnAbortDropsTheRequest) {
    const auto sim = Start({"--mute"});
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*IDN?\n")).result, kOk);
    const uint8_t tag = s.Tag();
    EXPECT_EQ(s.data.BulkOut(RequestIn(tag, 64)).result, kOk);
    const uint32_t id = s.data.Post(kBulkIn, U32(128));
    EXPECT_EQ(s.data.Receive(100).result, -1);  // muted: nothing to send
    s.data.Post(kCancel, U32(id + 7));          // another id: nothing happens
    EXPECT_EQ(s.data.Receive(50).result, -1);
    s.data.Post(kCancel, U32(id));
    const Reply cancelled = s.data.Receive();
    EXPECT_EQ(cancelled.result, kCancelled);
    EXPECT_EQ(cancelled.id, id);
    EXPECT_EQ(cancelled.op, kBulkIn);

    Reply abort = s.data.Control(0xA2, 3, tag, 0x82, 2);
    EXPECT_EQ(abort.payload, (std::string{1, static_cast<char>(tag)}));
    EXPECT_EQ(s.data.Control(0xA2, 4, 0, 0x82, 8).payload, std::string("\x01\0\0\0\0\0\0\0", 8));
    abort = s.data.Control(0xA2, 3, tag, 0x82, 2);  // nothing in progress any more
    EXPECT_EQ(abort.payload[0], static_cast<char>(0x81));
    EXPECT_EQ(s.Query("SIM:MUTE OFF;*OPC?"), "1\n");
}

// A busy instrument (the latency fault) does not stall the device's USB side: Bulk-OUT is
// taken at once, a pending Bulk-IN can be cancelled and the read aborted, and the reply that
// comes after the abort is dropped instead of answering the next query.
TEST(SimulatorUsbtmc, LatencyLeavesTheUsbSideResponsive) {
    const auto sim = Start({"--latency-ms", "300"});
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*IDN?\n")).result, kOk);
    const uint8_t tag = s.Tag();
    EXPECT_EQ(s.data.BulkOut(RequestIn(tag, 64)).result, kOk);
    const uint32_t id = s.data.Post(kBulkIn, U32(128));
    EXPECT_EQ(s.data.Receive(50).result, -1);
    s.data.Post(kCancel, U32(id));
    EXPECT_EQ(s.data.Receive().result, kCancelled);
    EXPECT_EQ(s.data.Control(0xA2, 3, tag, 0x82, 2).payload[0], 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(s.Query("SIM:LAT 0;*OPC?"), "1\n");  // not the late identity
}

TEST(SimulatorUsbtmc, StatusByteAndServiceRequestOnInterruptIn) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    const Reply caps = s.data.Control(0xA1, 7, 0, 0, 0x18);
    ASSERT_EQ(caps.payload.size(), 24u);
    EXPECT_EQ(caps.payload[0], 1);
    EXPECT_EQ(caps.payload[5], 1);     // TermChar
    EXPECT_EQ(caps.payload[14], 7);    // USB488.2, REN/GTL/LLO, TRIGGER
    EXPECT_EQ(caps.payload[15], 0xF);  // SCPI, SR1, RL1, DT1

    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*ESE 1;*SRE 32;*OPC\n")).result, kOk);
    Reply note = s.interrupt.Call(kInterruptIn, U32(2));
    EXPECT_EQ(note.payload, "\x81\x60");  // service request with the status byte
    const Reply stb = s.data.Control(0xA1, 128, 9, 0, 3);
    EXPECT_EQ(stb.payload, std::string("\x01\x09\x00", 3));
    note = s.interrupt.Call(kInterruptIn, U32(2));
    EXPECT_EQ(note.payload, "\x89\x60");                                                // 0x80 | bTag
    EXPECT_EQ(s.data.Control(0xA1, 128, 1, 0, 3).payload[0], static_cast<char>(0x80));  // bTag below 2
    // Interrupt-IN waits for a notification and can be cancelled.
    const uint32_t id = s.interrupt.Post(kInterruptIn, U32(2));
    EXPECT_EQ(s.interrupt.Receive(50).result, -1);
    s.interrupt.Post(kCancel, U32(id));
    EXPECT_EQ(s.interrupt.Receive().result, kCancelled);
}

TEST(SimulatorUsbtmc, ClearTriggerAndRemoteLocal) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    // A reply waiting for a trigger goes with the clear.
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "TRIG:SOUR BUS;:READ?\n")).result, kOk);
    EXPECT_EQ(s.data.Control(0xA1, 5, 0, 0, 1).payload, "\x01");
    EXPECT_EQ(s.data.Control(0xA1, 6, 0, 0, 2).payload, std::string("\x01\x00", 2));
    EXPECT_EQ(s.data.Call(kClearHalt, "\x01").result, kOk);
    EXPECT_EQ(s.Query("*TRG;*OPC?"), "1\n");

    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*CLS;TRIG:SOUR BUS;:INIT\n")).result, kOk);
    EXPECT_EQ(s.data.BulkOut(Header(128, s.Tag(), 0, 0)).result, kOk);  // USB488 TRIGGER
    EXPECT_EQ(s.Query("FETC?").size(), 16u);

    EXPECT_EQ(s.data.Control(0xA1, 160, 1, 0, 1).payload, "\x01");  // REN
    EXPECT_EQ(s.Query("SIM:REM?"), "1\n");                          // remote once addressed
    EXPECT_EQ(s.data.Control(0xA1, 162, 0, 0, 1).payload, "\x01");  // LLO
    EXPECT_EQ(s.data.Control(0xA1, 161, 0, 0, 1).payload, "\x01");  // GTL
    EXPECT_EQ(s.data.Control(0xA1, 160, 0, 0, 1).payload, "\x01");
    EXPECT_EQ(s.Query("SIM:REM?"), "0\n");
}

TEST(SimulatorUsbtmc, BadInputStallsOrIsRefused) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    // A header whose bTagInverse is wrong halts Bulk-OUT until the host clears the halt.
    std::string bad = MsgOut(5, "*IDN?\n");
    bad[2] = 0;
    EXPECT_EQ(s.data.BulkOut(bad).result, kStall);
    EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "*IDN?\n")).result, kStall);
    EXPECT_EQ(s.data.Call(kClearHalt, "\x01").result, kOk);
    EXPECT_EQ(s.Query("*OPC?"), "1\n");
    EXPECT_EQ(s.data.BulkOut(Header(99, s.Tag(), 0, 0)).result, kStall);  // unknown MsgID
    EXPECT_EQ(s.data.Call(kClearHalt, "\x01").result, kOk);
    EXPECT_EQ(s.data.Control(0xA1, 99, 0, 0, 1).result, kStall);       // unknown request
    EXPECT_EQ(s.data.Control(0xA1, 7, 0, 3, 24).result, kStall);       // another interface
    EXPECT_EQ(s.data.Control(0xA1, 7, 0, 0, 2).payload.size(), 2u);    // cut to wLength
    EXPECT_EQ(s.data.Call(kInterruptIn, U32(2)).result, kBadRequest);  // the wrong channel
    EXPECT_EQ(s.data.Call(kBulkIn, U32(0)).result, kBadRequest);
    EXPECT_EQ(s.data.Call(99).result, kBadRequest);
    EXPECT_EQ(s.Query("*OPC?"), "1\n");
}

// Resident memory of a process in KiB (VmRSS), 0 when unknown.
long ResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

TEST(SimulatorUsbtmc, AHaltedBulkOutKeepsNoneOfTheBytesItRefuses) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    Session s(*sim);
    ASSERT_TRUE(s.Open());
    EXPECT_EQ(s.data.BulkOut(Header(99, s.Tag(), 0, 0)).result, kStall);  // halts Bulk-OUT
    const long before = ResidentKib(sim->Pid());
    ASSERT_GT(before, 0);
    const std::string packet(120 * 1024, 'x');
    for (int i = 0; i < 256; ++i) ASSERT_EQ(s.data.BulkOut(packet).result, kStall);  // 30 MiB refused
    EXPECT_LT(ResidentKib(sim->Pid()) - before, 8 * 1024);
    EXPECT_EQ(s.data.Call(kClearHalt, "\x01").result, kOk);
    EXPECT_EQ(s.Query("*OPC?"), "1\n");
}

TEST(SimulatorUsbtmc, HangUpFaultRemovesTheDeviceUntilReopened) {
    const auto sim = Start();
    ASSERT_TRUE(sim);
    {
        Session s(*sim);
        ASSERT_TRUE(s.Open());
        EXPECT_EQ(s.data.BulkOut(MsgOut(s.Tag(), "SIM:CLOS 0;*IDN?\n")).result, kOk);
        EXPECT_TRUE(s.data.Closed());
        EXPECT_TRUE(s.interrupt.Closed());
    }
    Session next(*sim);
    ASSERT_TRUE(next.Open());
    EXPECT_EQ(next.Query("SIM:CLE;*OPC?"), "1\n");
}

}  // namespace
