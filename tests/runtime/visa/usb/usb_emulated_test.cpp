// The emulated USB bus against a small scripted emulator in the test: records and packets as
// sent, results as statuses, and the cases where a client goes wrong: a deadline racing the
// answer, the peer going away mid-transfer, Cancel from another thread, an emulator run by
// another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/watchdog.hpp"
#include "usb/usb_emulated.hpp"
#include "usb/usbtmc_link.hpp"

namespace {

using namespace zxvisa;
using namespace zxvisa::usbemu;
using Bytes = std::vector<uint8_t>;

struct Request {
    int connection = 0;
    uint8_t op = 0;
    uint32_t id = 0;
    Bytes payload;
};

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
Bytes LE32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

UsbDeviceInfo Meter(const std::string& serial, bool interrupt = true) {
    UsbDeviceInfo info;
    info.vendorId = 0x1234;
    info.productId = 0x5678;
    info.serial = serial;
    info.manufacturer = "Maker";
    info.product = "Meter";
    info.iface.number = 0;
    info.iface.protocol = 1;
    info.iface.bulkOut = 0x01;
    info.iface.bulkIn = 0x82;
    info.iface.interruptIn = interrupt ? 0x83 : 0;
    info.iface.maxPacket = 512;
    info.interruptMaxPacket = interrupt ? 2 : 0;
    return info;
}

// A scripted emulator on its own thread. The script sees every request (CANCEL included)
// and answers with Reply(), holds it, or hangs up with Close(); it runs on the server thread.
class FakeEmulator {
public:
    using Script = std::function<void(FakeEmulator&, const Request&)>;

    explicit FakeEmulator(Script script) : script_(std::move(script)), path_(dir_.PathOf("usb.sock")) {
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 8), 0);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeEmulator() {
        const uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof one);
        thread_.join();
        for (auto& [id, fd] : connections_) ::close(fd);
        ::close(listener_);
        ::close(stop_);
    }

    const std::string& Path() const { return path_; }

    void Reply(const Request& to, uint8_t result, const Bytes& payload = {}, uint32_t id = 0) {
        Bytes packet = {to.op, result, 0, 0};
        const Bytes tag = LE32(id != 0 ? id : to.id);
        packet.insert(packet.end(), tag.begin(), tag.end());
        packet.insert(packet.end(), payload.begin(), payload.end());
        const auto it = connections_.find(to.connection);
        if (it != connections_.end()) (void)::send(it->second, packet.data(), packet.size(), MSG_NOSIGNAL);
    }
    void Close(int connection) {
        const auto it = connections_.find(connection);
        if (it == connections_.end()) return;
        ::close(it->second);
        connections_.erase(it);
    }

    std::vector<Request> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Held requests, by their op, for a script that answers them later.
    std::map<uint8_t, Request> held;

private:
    void Serve() {
        for (int rounds = 0; rounds < 100000; ++rounds) {
            std::vector<pollfd> fds = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
            std::vector<int> ids;
            for (auto& [id, fd] : connections_) {
                fds.push_back({fd, POLLIN, 0});
                ids.push_back(id);
            }
            if (::poll(fds.data(), fds.size(), 5000) <= 0 || fds[0].revents != 0) return;
            if (fds[1].revents != 0) connections_[++lastConnection_] = ::accept4(listener_, nullptr, nullptr, 0);
            for (size_t i = 0; i < ids.size(); ++i) {
                if (fds[i + 2].revents == 0 || connections_.count(ids[i]) == 0) continue;
                uint8_t buf[70000];
                const ssize_t n = ::recv(fds[i + 2].fd, buf, sizeof buf, 0);
                if (n < 8) {
                    Close(ids[i]);
                    continue;
                }
                Request request{ids[i], buf[0], U32(buf + 4), Bytes(buf + 8, buf + n)};
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(request);
                }
                script_(*this, request);
            }
        }
    }

    Script script_;
    zxtest::TempDir dir_{"zx4127-usbemu"};
    std::string path_;
    int listener_ = -1;
    int stop_ = -1;
    std::map<int, int> connections_;
    int lastConnection_ = 0;
    std::mutex mutex_;
    std::vector<Request> seen_;
    std::thread thread_;
};

Bytes Record(const UsbDeviceInfo& info) {
    Bytes out;
    EncodeDeviceRecord(info, &out);
    return out;
}

// A device that answers LIST and OPEN, and hands the rest of the requests to `rest`.
FakeEmulator::Script Device(std::function<void(FakeEmulator&, const Request&)> rest) {
    return [rest](FakeEmulator& emulator, const Request& r) {
        if (r.op == kList) {
            Bytes both = Record(Meter("A1"));
            const Bytes second = Record(Meter("B2", false));
            both.insert(both.end(), second.begin(), second.end());
            emulator.Reply(r, kOk, both);
        } else if (r.op == kOpen) {
            emulator.Reply(r, kOk, Record(Meter("A1")));
        } else if (rest) {
            rest(emulator, r);
        }
    };
}

std::unique_ptr<UsbDevice> OpenMeter(FakeEmulator& emulator) {
    EmulatedUsbBus bus(emulator.Path());
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(bus.Open(0x1234, 0x5678, "A1", -1, Deadline::AfterMs(1000), &device), VI_SUCCESS);
    return device;
}

TEST(UsbEmulated, ListsAndOpensWithTheRecordsAsSent) {
    FakeEmulator emulator(Device(nullptr));
    EmulatedUsbBus bus(emulator.Path());
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(bus.List(&devices), VI_SUCCESS);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].serial, "A1");
    EXPECT_EQ(devices[0].manufacturer, "Maker");
    EXPECT_EQ(devices[0].product, "Meter");
    EXPECT_EQ(devices[0].iface.bulkIn, 0x82);
    EXPECT_EQ(devices[0].iface.interruptIn, 0x83);
    EXPECT_EQ(devices[0].iface.maxPacket, 512);
    EXPECT_EQ(devices[1].serial, "B2");
    EXPECT_EQ(devices[1].iface.interruptIn, 0);

    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Info().serial, "A1");
    EXPECT_EQ(device->Interface().protocol, 1);
    // Two connections: the data channel, then the interrupt channel, each an OPEN of its own.
    const std::vector<Request> seen = emulator.Seen();
    ASSERT_EQ(seen.size(), 3u);
    const Bytes open = {0x34, 0x12, 0x78, 0x56, 0xFF, kDataChannel, 2, 'A', '1'};
    EXPECT_EQ(seen[1].payload, open);
    EXPECT_EQ(seen[2].payload[4], 0);  // the interface the first open claimed
    EXPECT_EQ(seen[2].payload[5], kInterruptChannel);
    EXPECT_NE(seen[1].connection, seen[2].connection);
}

TEST(UsbEmulated, TransfersCarryTheirBytesBothWays) {
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) {
        if (r.op == kBulkOut) e.Reply(r, kOk, LE32(static_cast<uint32_t>(r.payload.size())));
        if (r.op == kBulkIn) e.Reply(r, kOk, {'a', 'b', 'c'});
        if (r.op == kControlIn) e.Reply(r, kOk, {0x01, 0x02});
        if (r.op == kInterruptIn) e.Reply(r, kOk, {0x81, 0x40});
        if (r.op == kClearHalt) e.Reply(r, kOk);
    }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    const Deadline deadline = Deadline::AfterMs(1000);
    // Longer than one packet carries: the transfer goes in pieces, counted whole.
    const Bytes big(150000, 'x');
    size_t n = 0;
    ASSERT_EQ(device->BulkOut(big.data(), big.size(), deadline, &n), VI_SUCCESS);
    EXPECT_EQ(n, big.size());
    uint8_t buf[16];
    ASSERT_EQ(device->BulkIn(buf, sizeof buf, deadline, &n), VI_SUCCESS);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{'a', 'b', 'c'}));
    ASSERT_EQ(device->ControlIn(0xA1, 128, 0x0102, 3, buf, 3, deadline, &n), VI_SUCCESS);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(device->InterruptIn(buf, 2, deadline, &n), VI_SUCCESS);
    EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x81, 0x40}));
    ASSERT_EQ(device->ClearHalt(UsbPipe::kBulkIn, deadline), VI_SUCCESS);

    std::vector<Bytes> payloads;
    for (const Request& r : emulator.Seen())
        if (r.op != kList && r.op != kOpen) payloads.push_back(r.payload);
    ASSERT_EQ(payloads.size(), 7u);
    EXPECT_EQ(payloads[0].size(), kMaxPayload);
    EXPECT_EQ(payloads[1].size(), kMaxPayload);
    EXPECT_EQ(payloads[2].size(), big.size() - 2 * kMaxPayload);
    EXPECT_EQ(payloads[3], LE32(16));
    EXPECT_EQ(payloads[4], (Bytes{0xA1, 128, 0x02, 0x01, 3, 0, 3, 0}));
    EXPECT_EQ(payloads[5], LE32(2));
    EXPECT_EQ(payloads[6], (Bytes{0x82}));
}

TEST(UsbEmulated, ResultsBecomeStatuses) {
    struct Case {
        uint8_t result;
        ViStatus status;
    };
    const Case cases[] = {
        {kStall, VI_ERROR_IO},      {kGone, VI_ERROR_CONN_LOST},       {kBusy, VI_ERROR_RSRC_BUSY},
        {kBadRequest, VI_ERROR_IO}, {kNotFound, VI_ERROR_RSRC_NFOUND}, {77, VI_ERROR_IO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        FakeEmulator emulator(Device([&c](FakeEmulator& e, const Request& r) { e.Reply(r, c.result, LE32(0)); }));
        std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
        ASSERT_TRUE(device);
        uint8_t buf[4];
        size_t n = 0;
        EXPECT_EQ(device->BulkIn(buf, sizeof buf, Deadline::AfterMs(1000), &n), c.status);
    }
}

TEST(UsbEmulated, OpenFailsClearly) {
    {
        zxtest::TempDir empty;
        EmulatedUsbBus bus(empty.PathOf("nobody-here"));
        std::vector<UsbDeviceInfo> devices;
        EXPECT_EQ(bus.List(&devices), VI_SUCCESS);  // a bus without devices
        EXPECT_TRUE(devices.empty());
        std::unique_ptr<UsbDevice> device;
        EXPECT_EQ(bus.Open(1, 2, "x", -1, Deadline::AfterMs(100), &device), VI_ERROR_RSRC_NFOUND);
    }
    for (uint8_t result : {kBusy, kNotFound}) {
        FakeEmulator emulator([result](FakeEmulator& e, const Request& r) { e.Reply(r, result); });
        EmulatedUsbBus bus(emulator.Path());
        std::unique_ptr<UsbDevice> device;
        EXPECT_EQ(bus.Open(0x1234, 0x5678, "A1", -1, Deadline::AfterMs(1000), &device),
                  result == kBusy ? VI_ERROR_RSRC_BUSY : VI_ERROR_RSRC_NFOUND);
        EXPECT_FALSE(device);
    }
    // A record for another device than the one asked for is not taken.
    FakeEmulator wrong([](FakeEmulator& e, const Request& r) { e.Reply(r, kOk, Record(Meter("ZZ"))); });
    EmulatedUsbBus bus(wrong.Path());
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(bus.Open(0x1234, 0x5678, "A1", -1, Deadline::AfterMs(1000), &device), VI_ERROR_IO);
}

// The deadline ends a pending Bulk-IN: CANCEL names it, and the device's answer to the cancel
// decides: cancelled is a time-out, data that won the race is data, silence is a time-out
// after the bounded wait, and its late reply does not reach the next transfer.
TEST(UsbEmulated, DeadlineCancelsAndTheRaceIsDecidedByTheReply) {
    // Each read ends within its deadline and the wait for the cancel's answer.
    zxtest::Watchdog watchdog(std::chrono::seconds(30));
    enum class OnCancel { kCancelled, kData, kSilent };
    for (OnCancel mode : {OnCancel::kCancelled, OnCancel::kData, OnCancel::kSilent}) {
        SCOPED_TRACE(static_cast<int>(mode));
        FakeEmulator emulator(Device([mode](FakeEmulator& e, const Request& r) {
            if (r.op == kBulkIn && e.held.count(kBulkIn) == 0) {
                e.held[kBulkIn] = r;  // a NAK until cancelled
            } else if (r.op == kBulkIn) {
                // The silent device's late answer to the first read comes before this one's.
                e.Reply(e.held[kBulkIn], kOk, {'o', 'l', 'd'});
                e.Reply(r, kOk, {'n', 'e', 'w'});
            } else if (r.op == kCancel && r.payload.size() == 4 && U32(r.payload.data()) == e.held[kBulkIn].id) {
                if (mode == OnCancel::kCancelled) e.Reply(e.held[kBulkIn], kCancelled);
                if (mode == OnCancel::kData) e.Reply(e.held[kBulkIn], kOk, {'l', 'a', 't', 'e'});
            }
        }));
        std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
        ASSERT_TRUE(device);
        uint8_t buf[8];
        size_t n = 0;
        const ViStatus status = device->BulkIn(buf, sizeof buf, Deadline::AfterMs(50), &n);
        // The deadline, not an answer, ended the read: one CANCEL, naming the pending Bulk-IN.
        std::vector<uint32_t> reads, cancels;
        for (const Request& r : emulator.Seen()) {
            if (r.op == kBulkIn) reads.push_back(r.id);
            if (r.op == kCancel && r.payload.size() == 4) cancels.push_back(U32(r.payload.data()));
        }
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(cancels, std::vector<uint32_t>{reads[0]});
        if (mode == OnCancel::kData) {
            EXPECT_EQ(status, VI_SUCCESS);
            EXPECT_EQ(Bytes(buf, buf + n), (Bytes{'l', 'a', 't', 'e'}));
        } else {
            EXPECT_EQ(status, VI_ERROR_TMO);
            EXPECT_EQ(n, 0u);
        }
        ASSERT_EQ(device->BulkIn(buf, sizeof buf, Deadline::AfterMs(1000), &n), VI_SUCCESS);
        EXPECT_EQ(Bytes(buf, buf + n), (Bytes{'n', 'e', 'w'}));
    }
}

// The USBTMC protocol over the bus, against a device that accepts requests and then never
// answers anything, cancels included: every call still ends within its time-out plus the
// abort bound (500 ms), and so does the clean-up of a close.
TEST(UsbEmulated, ADeviceThatNeverAnswersCostsATimeOutAndTheAbortBound) {
    // Generous bounds of outcomes, not timings: without the bound a 1 ms read took 2.5 s.
    using Clock = std::chrono::steady_clock;
    const auto MsSince = [](Clock::time_point start) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    };
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) {
        if (r.op == kBulkOut) e.Reply(r, kOk, LE32(static_cast<uint32_t>(r.payload.size())));
    }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    UsbtmcLink link(*device);
    uint8_t buf[64];
    size_t got = 0;
    bool end = false;
    for (const ViUInt32 ms : {1u, 300u}) {
        SCOPED_TRACE(ms);
        const auto start = Clock::now();
        EXPECT_EQ(link.ReadChunk(buf, sizeof buf, false, 0, Deadline::AfterMs(ms), &got, &end), VI_ERROR_TMO);
        EXPECT_LT(MsSince(start), ms + 1000);  // generous: the bound is 500 ms
    }
    // A close: the blocked read is woken, and the abort of the read it cut off is bounded.
    auto read = std::async(std::launch::async, [&] {
        size_t n = 0;
        bool e = false;
        return link.ReadChunk(buf, sizeof buf, false, 0, Deadline::Never(), &n, &e);
    });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    device->Cancel();
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(read.get(), VI_ERROR_ABORT);
    device->Resume();
    const auto start = Clock::now();
    link.AbortCutOffRead();
    EXPECT_LT(MsSince(start), 1000);
}

// A transfer ends at a short packet, so a header that promises more than came is an error
// at once, not a wait for bytes that will never come.
TEST(UsbEmulated, AShortPacketEndsTheTransfer) {
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) {
        if (r.op == kBulkOut) e.Reply(r, kOk, LE32(static_cast<uint32_t>(r.payload.size())));
        if (r.op != kBulkIn) return;
        // DEV_DEP_MSG_IN for bTag 1 announcing 100 bytes, with 10 of them.
        Bytes transfer(12 + 10, 'x');
        const uint8_t header[12] = {2, 1, 0xFE, 0, 100, 0, 0, 0, 1, 0, 0, 0};
        std::copy(std::begin(header), std::end(header), transfer.begin());
        e.Reply(r, kOk, transfer);
    }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    UsbtmcLink link(*device);
    uint8_t buf[256];
    size_t got = 0;
    bool end = false;
    EXPECT_EQ(link.ReadChunk(buf, sizeof buf, false, 0, Deadline::AfterMs(5000), &got, &end), VI_ERROR_IO);
    EXPECT_EQ(got, 0u);
}

TEST(UsbEmulated, PeerGoneMidTransferIsConnectionLost) {
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) {
        if (r.op == kBulkIn) e.Close(r.connection);
    }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    uint8_t buf[8];
    size_t n = 0;
    EXPECT_EQ(device->BulkIn(buf, sizeof buf, Deadline::AfterMs(5000), &n), VI_ERROR_CONN_LOST);
    EXPECT_EQ(device->BulkOut(buf, 1, Deadline::AfterMs(5000), &n), VI_ERROR_CONN_LOST);
}

TEST(UsbEmulated, ReplyLongerThanAskedIsAnError) {
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) { e.Reply(r, kOk, Bytes(9, 'x')); }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    uint8_t buf[8];
    size_t n = 0;
    EXPECT_EQ(device->BulkIn(buf, sizeof buf, Deadline::AfterMs(1000), &n), VI_ERROR_IO);
}

// Interrupt-IN waits on a thread of its own; Cancel from another thread wakes it and every
// later call, also one on the data channel.
TEST(UsbEmulated, CancelWakesABlockedInterruptIn) {
    zxtest::Watchdog watchdog(std::chrono::seconds(20));
    FakeEmulator emulator(Device([](FakeEmulator& e, const Request& r) {
        if (r.op == kBulkOut) e.Reply(r, kOk, LE32(static_cast<uint32_t>(r.payload.size())));
    }));
    std::unique_ptr<UsbDevice> device = OpenMeter(emulator);
    ASSERT_TRUE(device);
    ViStatus waited = VI_SUCCESS;
    std::thread reader([&] {
        uint8_t note[2];
        size_t n = 0;
        waited = device->InterruptIn(note, sizeof note, Deadline::Never(), &n);
    });
    // Meanwhile the data channel works.
    const uint8_t one = 1;
    size_t n = 0;
    EXPECT_EQ(device->BulkOut(&one, 1, Deadline::AfterMs(1000), &n), VI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device->Cancel();
    reader.join();
    EXPECT_EQ(waited, VI_ERROR_ABORT);
    EXPECT_EQ(device->BulkOut(&one, 1, Deadline::AfterMs(1000), &n), VI_ERROR_ABORT);
}

// An emulator run by another user is refused whatever it serves. Needs root to be that other
// user; as an ordinary user the check cannot be shown without a second account.
TEST(UsbEmulated, EmulatorOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the emulator as another user";
    zxtest::TempDir dir("zx4127-usbemu");
    ::chmod(dir.Path().c_str(), 0777);
    const std::string path = dir.PathOf("usb.sock");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::alarm(10);  // bounded whatever the parent does
        for (int i = 0; i < 4; ++i) {
            const int c = ::accept(fd, nullptr, nullptr);
            uint8_t buf[64];
            const ssize_t got = c < 0 ? -1 : ::recv(c, buf, sizeof buf, 0);
            if (got >= 8) {  // a LIST: one device; an OPEN: its record
                Bytes reply = {buf[0], kOk, 0, 0, buf[4], buf[5], buf[6], buf[7]};
                const Bytes record = Record(Meter("A1"));
                reply.insert(reply.end(), record.begin(), record.end());
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (c >= 0) ::close(c);
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    EmulatedUsbBus bus(path);
    std::vector<UsbDeviceInfo> devices;
    EXPECT_EQ(bus.List(&devices), VI_ERROR_NPERM);
    EXPECT_TRUE(devices.empty());
    std::unique_ptr<UsbDevice> device;
    EXPECT_EQ(bus.Open(0x1234, 0x5678, "A1", -1, Deadline::AfterMs(1000), &device), VI_ERROR_NPERM);
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST(UsbEmulated, BrokenRecordsAreRefused) {
    Bytes good = Record(Meter("A1"));
    UsbDeviceInfo info;
    size_t used = 0;
    ASSERT_TRUE(DecodeDeviceRecord(good.data(), good.size(), &used, &info));
    EXPECT_EQ(used, good.size());
    for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(DecodeDeviceRecord(good.data(), cut, &used, &info));
    Bytes outIn = good;
    outIn[6] = 0x81;  // a Bulk-OUT endpoint with the IN bit
    EXPECT_FALSE(DecodeDeviceRecord(outIn.data(), outIn.size(), &used, &info));
}

}  // namespace
