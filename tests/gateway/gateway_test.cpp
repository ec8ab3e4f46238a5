// zx4127-gateway in front of the simulator's raw socket, reached with our VISA library over
// HiSLIP and VXI-11: what a client does reaches the instrument as itself, clients do not
// disturb each other, and an instrument that goes away and comes back is a clean error, then
// works again.

#include <signal.h>

#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/hislip_message.hpp"
#include "sim_socket_support.hpp"
#include "support/child_process.hpp"
#include "support/fd.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"
#include "support/tcp_listener.hpp"
#include "vi_visa.h"

namespace {

using zxtest::ChildProcess;
using zxtest::SimulatorProcess;

constexpr char kIdentity[] = "Vantorix,ZX4127,SN000123,1.2.0\n";

// The gateway as a child process, its start-up lines read.
class Gateway {
public:
    explicit Gateway(const std::string& resource, std::vector<std::string> extra = {})
        : child_(Arguments(resource, std::move(extra)), {}, zxtest::StdErr::Inherit) {
        ready_ = child_.started() && child_.WaitForOutput("READY\n", std::chrono::seconds(10));
        std::istringstream lines(child_.out());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t space = line.find(' ');
            if (space != std::string::npos) announced_[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    ~Gateway() {
        child_.Terminate();
        child_.Finish(std::chrono::seconds(2));
    }
    bool ready() const { return ready_; }
    std::string Announced(const std::string& key) const {
        const auto it = announced_.find(key);
        return it == announced_.end() ? std::string() : it->second;
    }
    std::string HislipResource() const { return "TCPIP::127.0.0.1::hislip0," + Announced("HISLIP") + "::INSTR"; }
    std::string Vxi11Resource() const {
        ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", Announced("PORTMAP").c_str(), 1);
        return "TCPIP::127.0.0.1::inst0::INSTR";
    }

private:
    static std::vector<std::string> Arguments(const std::string& resource, std::vector<std::string> extra) {
        std::vector<std::string> args = {ZX4127_GATEWAY_PATH, "--resource",     resource, "--hislip", "0",
                                         "--vxi11",           "--portmap-port", "0"};
        // Status polls every 100 ms unless the test says otherwise.
        if (std::find(extra.begin(), extra.end(), "--poll-ms") == extra.end()) {
            extra.insert(extra.end(), {"--poll-ms", "100"});
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    ChildProcess child_;
    bool ready_ = false;
    std::map<std::string, std::string> announced_;
};

class Session {
public:
    explicit Session(const std::string& resource) {
        viOpenDefaultRM(&rm_);
        status_ = viOpen(rm_, resource.c_str(), VI_NULL, 5000, &vi_);
        if (status_ >= VI_SUCCESS) viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 5000);
    }
    ~Session() {
        if (rm_ != 0) viClose(rm_);
    }
    ViStatus status() const { return status_; }
    ViSession vi() const { return vi_; }
    ViStatus Write(const std::string& text) {
        ViUInt32 count = 0;
        return viWrite(vi_, reinterpret_cast<ViConstBuf>(text.data()), static_cast<ViUInt32>(text.size()), &count);
    }
    // The whole reply up to END (or "<status>" when a read failed).
    std::string Read() {
        std::string reply;
        for (int i = 0; i < 1000; ++i) {
            char buffer[65536];
            ViUInt32 count = 0;
            const ViStatus status = viRead(vi_, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
            if (status < VI_SUCCESS) return "<" + std::to_string(status) + ">";
            reply.append(buffer, count);
            if (status != VI_SUCCESS_MAX_CNT) break;
        }
        return reply;
    }
    std::string Query(const std::string& text) {
        const ViStatus status = Write(text);
        return status < VI_SUCCESS ? "<write " + std::to_string(status) + ">" : Read();
    }

private:
    ViSession rm_ = 0;
    ViSession vi_ = 0;
    ViStatus status_ = VI_ERROR_RSRC_NFOUND;
};

// Just enough of a HiSLIP client to hold a lock.
struct RawHislip {
    zxtest::Fd sync, async;
    static std::string Receive(int fd) { return zxsim::simtest::ReceiveExactly(fd, 16, 5000); }
    bool Open(int port, const std::string& subAddress) {
        sync = zxtest::ConnectLoopback(static_cast<uint16_t>(port));
        zxtest::SendAll(sync.Get(), zxsim::EncodeHislip(zxsim::kHsInitialize, 0, 0x01005A5Au, subAddress));
        const std::string init = Receive(sync.Get());
        if (init.size() != 16 || init[2] != zxsim::kHsInitializeResponse) return false;
        const std::uint32_t session = (static_cast<unsigned char>(init[6]) << 8) | static_cast<unsigned char>(init[7]);
        async = zxtest::ConnectLoopback(static_cast<uint16_t>(port));
        zxtest::SendAll(async.Get(), zxsim::EncodeHislip(zxsim::kHsAsyncInitialize, 0, session));
        const std::string reply = Receive(async.Get());
        return reply.size() == 16 && reply[2] == zxsim::kHsAsyncInitializeResponse;
    }
    // The AsyncLockResponse's control code (1: granted, 0: not granted within timeoutMs).
    int LockExclusive(std::uint32_t timeoutMs = 0) { return Lock({}, timeoutMs); }
    int LockShared(const std::string& name, std::uint32_t timeoutMs = 0) { return Lock(name, timeoutMs); }
    // 1: an exclusive lock released, 2: a shared one, 3: none held.
    int Unlock() {
        zxtest::SendAll(async.Get(), zxsim::EncodeHislip(zxsim::kHsAsyncLock, 0, 0));
        return Control(Receive(async.Get()));
    }
    // "exclusive holders" of the device, as AsyncLockInfo tells them.
    std::string LockInfo() {
        zxtest::SendAll(async.Get(), zxsim::EncodeHislip(zxsim::kHsAsyncLockInfo, 0, 0));
        const std::string reply = Receive(async.Get());
        if (reply.size() != 16) return "<none>";
        std::uint32_t holders = 0;
        for (int i = 4; i < 8; ++i) holders = (holders << 8) | static_cast<unsigned char>(reply[i]);
        return std::to_string(Control(reply)) + " " + std::to_string(holders);
    }

private:
    static int Control(const std::string& reply) {
        return reply.size() == 16 ? static_cast<unsigned char>(reply[3]) : -1;
    }
    int Lock(const std::string& name, std::uint32_t timeoutMs) {
        zxtest::SendAll(async.Get(), zxsim::EncodeHislip(zxsim::kHsAsyncLock, 1, timeoutMs, name));
        return Control(Receive(async.Get()));
    }
};

struct Protocol {
    const char* name;
    std::string (Gateway::*resource)() const;
};
const Protocol kProtocols[] = {{"HiSLIP", &Gateway::HislipResource}, {"VXI-11", &Gateway::Vxi11Resource}};

// Handler of the service-request test: counts requests and wakes the test.
struct Requests {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};
ViStatus OnServiceRequest(ViSession, ViEventType, ViEvent, ViAddr user) {
    auto* requests = static_cast<Requests*>(user);
    std::lock_guard<std::mutex> lock(requests->mutex);
    ++requests->count;
    requests->changed.notify_all();
    return VI_SUCCESS;
}

// The instrument behind the gateway: the simulator on its raw socket, its pty (a serial line)
// or its USB device on the emulated bus.
enum class Behind { kSocket, kPty, kUsb };

struct Instrument {
    std::unique_ptr<SimulatorProcess> sim;
    std::string resource;
};

Instrument StartBehind(Behind behind) {
    Instrument instrument;
    if (behind == Behind::kUsb) {
        instrument.sim = zxtest::StartUsbSimulator();
        if (!instrument.sim) return instrument;
        instrument.sim->ExportUsbEmulator();  // the gateway, our child, reaches the same bus
        instrument.resource = instrument.sim->UsbResource();
        return instrument;
    }
    instrument.sim = std::make_unique<SimulatorProcess>(
        behind == Behind::kPty ? std::vector<std::string>{"--pty"} : std::vector<std::string>{"--port", "0"});
    if (!instrument.sim->Ready()) return instrument;
    instrument.resource = behind == Behind::kPty ? instrument.sim->SerialResource() : instrument.sim->SocketResource();
    return instrument;
}

class GatewayTest : public ::testing::TestWithParam<Behind> {};

INSTANTIATE_TEST_SUITE_P(Behind, GatewayTest, ::testing::Values(Behind::kSocket, Behind::kPty, Behind::kUsb),
                         [](const ::testing::TestParamInfo<Behind>& info) {
                             return info.param == Behind::kSocket ? "Socket"
                                    : info.param == Behind::kPty  ? "Pty"
                                                                  : "Usb";
                         });

TEST_P(GatewayTest, ServesTheInstrumentOverHislipAndVxi11) {
    const Instrument instrument = StartBehind(GetParam());
    ASSERT_FALSE(instrument.resource.empty());
    Gateway gateway(instrument.resource);
    ASSERT_TRUE(gateway.ready());
    EXPECT_EQ(gateway.Announced("DEVICE"), "hislip0 inst0 " + instrument.resource);
    for (const Protocol& protocol : kProtocols) {
        SCOPED_TRACE(protocol.name);
        Session session((gateway.*protocol.resource)());
        ASSERT_GE(session.status(), VI_SUCCESS);
        EXPECT_EQ(session.Query("*IDN?\n"), kIdentity);
        // About 100 kB in one reply.
        const std::string readings = session.Query("*RST;:SAMP:COUN 6500;:READ?\n");
        EXPECT_GT(readings.size(), 100000u);
        EXPECT_EQ(readings.back(), '\n');
        // The status byte, a device clear, a trigger.
        ASSERT_GE(session.Write("*CLS;*ESE 1;*SRE 0;*OPC\n"), VI_SUCCESS);
        ViUInt16 stb = 0;
        ASSERT_EQ(viReadSTB(session.vi(), &stb), VI_SUCCESS);
        EXPECT_EQ(stb & 0x20, 0x20);
        EXPECT_EQ(viClear(session.vi()), VI_SUCCESS);
        ASSERT_GE(session.Write("*CLS;:SAMP:COUN 1;:TRIG:SOUR BUS;:INIT\n"), VI_SUCCESS);
        EXPECT_EQ(viAssertTrigger(session.vi(), VI_TRIG_PROT_DEFAULT), VI_SUCCESS);
        const std::string reading = session.Query("FETC?\n");
        EXPECT_EQ(reading.size(), 16u) << reading;
        EXPECT_EQ(session.Query("TRIG:SOUR IMM;SOUR?\n"), "IMM\n");

        // A service request of the instrument reaches a handler.
        Requests requests;
        ASSERT_EQ(viInstallHandler(session.vi(), VI_EVENT_SERVICE_REQ, OnServiceRequest, &requests), VI_SUCCESS);
        ASSERT_EQ(viEnableEvent(session.vi(), VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
        ASSERT_GE(session.Write("*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
        std::unique_lock<std::mutex> lock(requests.mutex);
        EXPECT_TRUE(requests.changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests.count > 0; }));
        lock.unlock();
        viDisableEvent(session.vi(), VI_EVENT_SERVICE_REQ, VI_HNDLR);
        ASSERT_GE(session.Write("*CLS;*SRE 0\n"), VI_SUCCESS);
    }
}

// An instrument whose line has service requests of its own (the USB device's interrupt
// endpoint): its request reaches a client's handler with no status polling at all.
TEST(Gateway, TheInstrumentsOwnServiceRequestIsForwardedWithoutPolling) {
    const Instrument instrument = StartBehind(Behind::kUsb);
    ASSERT_FALSE(instrument.resource.empty());
    Gateway gateway(instrument.resource, {"--poll-ms", "0"});
    ASSERT_TRUE(gateway.ready());
    Session session(gateway.HislipResource());
    ASSERT_GE(session.status(), VI_SUCCESS);
    Requests requests;
    ASSERT_EQ(viInstallHandler(session.vi(), VI_EVENT_SERVICE_REQ, OnServiceRequest, &requests), VI_SUCCESS);
    ASSERT_EQ(viEnableEvent(session.vi(), VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL), VI_SUCCESS);
    ASSERT_GE(session.Write("*CLS;*ESE 1;*SRE 32;*OPC\n"), VI_SUCCESS);
    std::unique_lock<std::mutex> lock(requests.mutex);
    EXPECT_TRUE(requests.changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests.count > 0; }));
    lock.unlock();
    viDisableEvent(session.vi(), VI_EVENT_SERVICE_REQ, VI_HNDLR);
}

// Several clients at once: each reply is its own (the tag it set), one that never reads does
// not stall the others.
TEST(Gateway, ClientsGetTheirOwnRepliesAndASilentOneStallsNobody) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    Gateway gateway(sim.SocketResource());
    ASSERT_TRUE(gateway.ready());
    // A HiSLIP session that asks and never reads.
    Session silent(gateway.HislipResource());
    ASSERT_GE(silent.status(), VI_SUCCESS);
    for (int i = 0; i < 20; ++i) silent.Write("*IDN?\n");

    constexpr int kClients = 16;
    constexpr int kQueries = 25;
    std::atomic<int> wrong{0}, right{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            Session session(c % 2 == 0 ? gateway.HislipResource() : gateway.Vxi11Resource());
            if (session.status() < VI_SUCCESS) {
                wrong += kQueries;
                return;
            }
            for (int i = 0; i < kQueries; ++i) {
                const int tag = 1 + c * 100 + i;
                const std::string reply = session.Query("TRIG:COUN " + std::to_string(tag) + ";COUN?\n");
                (reply == std::to_string(tag) + "\n" ? right : wrong) += 1;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(right.load(), kClients * kQueries);
}

// The instrument goes away (the simulator killed): the waiting client gets an error, not a
// success; once it is back, a new client works again.
TEST(Gateway, AnInstrumentThatGoesAwayIsACleanErrorAndIsOpenedAgain) {
    auto sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--port", "0"});
    ASSERT_TRUE(sim->Ready());
    const std::string port = std::to_string(sim->Port());
    Gateway gateway(sim->SocketResource(), {"--io-timeout-ms", "1000"});
    ASSERT_TRUE(gateway.ready());
    std::vector<std::unique_ptr<Session>> before;
    for (const Protocol& protocol : kProtocols) {
        before.push_back(std::make_unique<Session>((gateway.*protocol.resource)()));
        ASSERT_GE(before.back()->status(), VI_SUCCESS) << protocol.name;
        EXPECT_EQ(before.back()->Query("*IDN?\n"), kIdentity) << protocol.name;
    }
    ::kill(sim->Pid(), SIGKILL);
    sim.reset();
    for (std::size_t i = 0; i < before.size(); ++i) {
        // An error status, never a reply.
        EXPECT_EQ(before[i]->Query("*IDN?\n").front(), '<') << kProtocols[i].name;
    }

    sim = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--port", port});
    ASSERT_TRUE(sim->Ready());
    for (const Protocol& protocol : kProtocols) {
        Session after((gateway.*protocol.resource)());
        ASSERT_GE(after.status(), VI_SUCCESS) << protocol.name;
        EXPECT_EQ(after.Query("*IDN?\n"), kIdentity) << protocol.name;
    }
}

// Two instruments behind one gateway: hislip0/inst0 and hislip1/inst1 reach each its own, and
// a lock on one leaves the other free.
TEST(Gateway, ServesEachResourceUnderItsOwnName) {
    SimulatorProcess first({"--port", "0", "--serial", "SN1"});
    SimulatorProcess second({"--port", "0", "--serial", "SN2"});
    ASSERT_TRUE(first.Ready() && second.Ready());
    Gateway gateway(first.SocketResource(), {"--resource", second.SocketResource()});
    ASSERT_TRUE(gateway.ready());
    const std::string port = gateway.Announced("HISLIP");
    Session one("TCPIP::127.0.0.1::hislip0," + port + "::INSTR");
    Session two("TCPIP::127.0.0.1::hislip1," + port + "::INSTR");
    ASSERT_GE(one.status(), VI_SUCCESS);
    ASSERT_GE(two.status(), VI_SUCCESS);
    EXPECT_EQ(one.Query("SYST:SER?\n"), "SN1\n");
    EXPECT_EQ(two.Query("SYST:SER?\n"), "SN2\n");
    gateway.Vxi11Resource();
    Session link("TCPIP::127.0.0.1::inst1::INSTR");
    ASSERT_GE(link.status(), VI_SUCCESS);
    EXPECT_EQ(link.Query("SYST:SER?\n"), "SN2\n");

    // Another client (raw HiSLIP, so that our library's own locks play no part) locks hislip0.
    {
        RawHislip holder;
        ASSERT_TRUE(holder.Open(std::stoi(port), "hislip0"));
        ASSERT_EQ(holder.LockExclusive(), 1);
        EXPECT_EQ(two.Query("*OPC?\n"), "1\n");  // the other instrument is free
        viSetAttribute(one.vi(), VI_ATTR_TMO_VALUE, 300);
        EXPECT_EQ(one.Query("*OPC?\n").front(), '<');  // waits for the lock, times out
    }
    viSetAttribute(one.vi(), VI_ATTR_TMO_VALUE, 5000);
    viClear(one.vi());
    EXPECT_EQ(one.Query("*OPC?\n"), "1\n");  // the holder's session went, with its lock
}

// A lock holds against every client of the instrument, whichever protocol took it: VXI-11
// links wait for (or, without the wait flag, fail on) a HiSLIP session's exclusive or shared
// lock, HiSLIP sessions for a link's lock, and a lock goes with its client's connection.
TEST(Gateway, ALockHoldsAcrossHislipAndVxi11) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    Gateway gateway(sim.SocketResource());
    ASSERT_TRUE(gateway.ready());
    const int port = std::stoi(gateway.Announced("HISLIP"));
    Session link(gateway.Vxi11Resource());
    ASSERT_GE(link.status(), VI_SUCCESS);
    const ViSession vi = link.vi();

    // A HiSLIP session's exclusive lock: the link's write fails at once (it asks for no lock
    // wait), its lock waits out its time-out, and is granted once the session unlocks.
    RawHislip holder;
    ASSERT_TRUE(holder.Open(port, "hislip0"));
    ASSERT_EQ(holder.LockExclusive(), 1);
    EXPECT_EQ(link.Write("*CLS\n"), VI_ERROR_RSRC_LOCKED);
    EXPECT_LT(viLock(vi, VI_EXCLUSIVE_LOCK, 300, VI_NULL, VI_NULL), VI_SUCCESS);
    std::atomic<ViStatus> locked{VI_ERROR_SYSTEM_ERROR};
    std::thread waiter([&] { locked = viLock(vi, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL); });
    EXPECT_EQ(holder.Unlock(), 1);
    waiter.join();
    ASSERT_EQ(locked.load(), VI_SUCCESS);

    // The link's lock: a HiSLIP session cannot lock, sees it in the lock information, and its
    // messages wait until the link unlocks.
    EXPECT_EQ(holder.LockExclusive(), 0);
    EXPECT_EQ(holder.LockShared("bench"), 0);
    EXPECT_EQ(holder.LockInfo(), "1 1");
    Session hislip(gateway.HislipResource());
    ASSERT_GE(hislip.status(), VI_SUCCESS);
    viSetAttribute(hislip.vi(), VI_ATTR_TMO_VALUE, 300);
    EXPECT_EQ(hislip.Query("*OPC?\n").front(), '<');
    EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
    viSetAttribute(hislip.vi(), VI_ATTR_TMO_VALUE, 5000);
    viClear(hislip.vi());
    EXPECT_EQ(hislip.Query("*OPC?\n"), "1\n");

    // A shared lock of two HiSLIP sessions shuts the link out until both holders are gone.
    ASSERT_EQ(holder.LockShared("bench"), 1);
    {
        RawHislip sharer;
        ASSERT_TRUE(sharer.Open(port, "hislip0"));
        EXPECT_EQ(sharer.LockShared("bench", 1000), 1);
        EXPECT_EQ(sharer.LockInfo(), "0 2");
        EXPECT_EQ(link.Write("*CLS\n"), VI_ERROR_RSRC_LOCKED);
        EXPECT_EQ(holder.Unlock(), 2);
        EXPECT_EQ(link.Write("*CLS\n"), VI_ERROR_RSRC_LOCKED);  // the sharer still holds it
    }
    // The sharer's connection closed: its lock went with it.
    EXPECT_EQ(viLock(vi, VI_EXCLUSIVE_LOCK, 5000, VI_NULL, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(link.Query("*IDN?\n"), kIdentity);
    EXPECT_EQ(viUnlock(vi), VI_SUCCESS);
}

// A device clear drops the reply of a query still on its way from a slow instrument: the next
// query gets its own reply.
TEST(Gateway, AClearDropsTheReplyStillOnItsWay) {
    SimulatorProcess sim({"--port", "0", "--latency-ms", "300"});
    ASSERT_TRUE(sim.Ready());
    Gateway gateway(sim.SocketResource());
    ASSERT_TRUE(gateway.ready());
    for (const Protocol& protocol : kProtocols) {
        SCOPED_TRACE(protocol.name);
        Session session((gateway.*protocol.resource)());
        ASSERT_GE(session.status(), VI_SUCCESS);
        ASSERT_GE(session.Write("*IDN?\n"), VI_SUCCESS);
        EXPECT_EQ(viClear(session.vi()), VI_SUCCESS);
        EXPECT_EQ(session.Query("*OPC?\n"), "1\n");
    }
}

// A logical name of the configuration store (as the systemd unit's instance gives it) serves
// the resource of its session's hardware asset.
TEST(Gateway, ALogicalNameOfTheStoreNamesTheInstrument) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    const zxtest::TempDir dir("zx4127-gateway-store");
    const std::string store = dir.Write("store.json", R"({
  "softwareModules": [ { "name": "ZX4127" } ],
  "hardwareAssets": [ { "name": "BenchAsset", "ioResourceDescriptor": ")" +
                                                          sim.SocketResource() +
                                                          R"(" } ],
  "driverSessions": [ { "name": "BenchSession", "softwareModule": "ZX4127", "hardwareAsset": "BenchAsset" } ],
  "logicalNames": [ { "name": "BenchDMM", "session": "BenchSession" } ]
})");
    ::setenv("IVI_CONFIG_STORE", store.c_str(), 1);  // our child, the gateway, reads it
    Gateway gateway("BenchDMM");
    ::unsetenv("IVI_CONFIG_STORE");
    ASSERT_TRUE(gateway.ready());
    EXPECT_EQ(gateway.Announced("DEVICE"), "hislip0 inst0 " + sim.SocketResource());
    Session session(gateway.HislipResource());
    ASSERT_GE(session.status(), VI_SUCCESS);
    EXPECT_EQ(session.Query("*IDN?\n"), kIdentity);
}

// Clients name only the device the gateway serves.
TEST(Gateway, NoClientReachesAnotherResource) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    Gateway gateway(sim.SocketResource());
    ASSERT_TRUE(gateway.ready());
    const std::string port = gateway.Announced("HISLIP");
    Session other("TCPIP::127.0.0.1::hislip1," + port + "::INSTR");
    EXPECT_LT(other.status(), VI_SUCCESS);
    gateway.Vxi11Resource();
    Session otherLink("TCPIP::127.0.0.1::inst1::INSTR");
    EXPECT_LT(otherLink.status(), VI_SUCCESS);
}

}  // namespace
