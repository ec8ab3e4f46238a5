// The simulator's USB488 device on a real USB gadget: this program serves a FunctionFS function
// (ep0, Bulk-OUT, Bulk-IN, Interrupt-IN) and passes every transfer and class request on to the
// simulator's emulated-bus socket, so a kernel USB stack talks to the very device the emulated
// tests use. Usage: ffs_bridge FFS_DIR SIM_SOCKET. Prints "ready" once the function is set up.
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>

#include "usb/usb_emulated.hpp"

namespace {

// Packets of the emulated bus: u8 op, u8 result, u16 0, u32 id, payload. The operation and
// result numbers are the VISA library's own (this program is a client of the bus as it is).
namespace emu = zxvisa::usbemu;
using emu::kBulkIn, emu::kBulkOut, emu::kCancel, emu::kControlIn, emu::kInterruptIn, emu::kList, emu::kOk, emu::kOpen,
    emu::kPacketHeader;
constexpr std::size_t kPiece = 64 * 1024;  // Bulk-IN bytes asked of the simulator at a time

[[noreturn]] void Die(const char* what) {
    std::fprintf(stderr, "ffs_bridge: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
std::uint32_t U32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// A queue one thread fills and another drains, blocking.
template <typename T>
class Queue {
public:
    void Push(T item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    T Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
};

// One connection to the simulator's socket: requests and their replies.
class Channel {
public:
    explicit Channel(const char* path) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Die("connect");
    }
    int fd() const { return fd_; }
    std::uint32_t Send(std::uint8_t op, const std::string& payload) {
        std::string packet;
        packet.push_back(static_cast<char>(op));
        packet.push_back(0);
        PutU16(packet, 0);
        PutU32(packet, ++lastId_);
        packet += payload;
        if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) < 0) Die("send");
        return lastId_;
    }
    // The next packet: its result and payload, and the request id it answers.
    void Receive(std::uint8_t& result, std::uint32_t& id, std::string& payload) {
        std::string buffer(256 * 1024, '\0');
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < static_cast<ssize_t>(kPacketHeader)) {
            std::fprintf(stderr, "ffs_bridge: the simulator left\n");
            std::exit(1);
        }
        result = static_cast<std::uint8_t>(buffer[1]);
        id = U32(buffer.data() + 4);
        payload.assign(buffer, kPacketHeader, static_cast<std::size_t>(n) - kPacketHeader);
    }
    // Sends a request and waits for its own reply (nothing else is outstanding then).
    std::uint8_t Call(std::uint8_t op, const std::string& payload, std::string& reply) {
        const std::uint32_t want = Send(op, payload);
        std::uint8_t result = 0;
        std::uint32_t id = 0;
        do Receive(result, id, reply);
        while (id != want);
        return result;
    }

private:
    int fd_ = -1;
    std::uint32_t lastId_ = 0;
};

// What the gadget side asks of the simulator's data channel.
struct Job {
    std::uint8_t op = 0;
    std::string payload;
    std::uint8_t result = 0;
    std::string reply;
    bool done = false;
};

// FunctionFS descriptors: one USB488 interface, full and high speed.
struct __attribute__((packed)) Endpoints {
    usb_interface_descriptor intf;
    usb_endpoint_descriptor_no_audio bulkOut;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio interruptIn;
};
struct __attribute__((packed)) Descriptors {
    usb_functionfs_descs_head_v2 header;
    __le32 fsCount;
    __le32 hsCount;
    Endpoints fs;
    Endpoints hs;
};
struct __attribute__((packed)) Strings {
    usb_functionfs_strings_head header;
    __le16 language;
    char name[7];  // "USB488" and its NUL, nothing after it
};

Endpoints MakeEndpoints(std::uint16_t bulkPacket, std::uint8_t interval) {
    Endpoints e{};
    e.intf = {sizeof e.intf, USB_DT_INTERFACE, 0, 0, 3, 0xFE, 0x03, 0x01, 1};
    e.bulkOut = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x01, USB_ENDPOINT_XFER_BULK, bulkPacket, 0};
    e.bulkIn = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x82, USB_ENDPOINT_XFER_BULK, bulkPacket, 0};
    e.interruptIn = {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, 0x83, USB_ENDPOINT_XFER_INT, 2, interval};
    return e;
}

int OpenEndpoint(const std::string& dir, const char* name, int flags) {
    const int fd = ::open((dir + "/" + name).c_str(), flags | O_CLOEXEC);
    if (fd < 0) Die(name);
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ffs_bridge FFS_DIR SIM_SOCKET\n");
        return 2;
    }
    const std::string dir = argv[1];
    Channel data(argv[2]);
    Channel interrupt(argv[2]);

    // The simulator's device record (ids, interface, endpoints, packet sizes, then the serial
    // number as a counted string) names the device to open, on both channels.
    std::string record;
    if (data.Call(kList, "", record) != kOk || record.size() < 14) Die("list");
    const std::size_t serialLength = static_cast<unsigned char>(record[13]);
    std::string open = record.substr(0, 4);
    open.push_back(static_cast<char>(0xFF));
    open.push_back(0);
    open.push_back(static_cast<char>(serialLength));
    open += record.substr(14, serialLength);
    std::string ignored;
    if (data.Call(kOpen, open, ignored) != kOk) Die("open the data channel");
    open[5] = 1;
    if (interrupt.Call(kOpen, open, ignored) != kOk) Die("open the interrupt channel");

    const int ep0 = OpenEndpoint(dir, "ep0", O_RDWR);
    Descriptors descriptors{};
    descriptors.header.magic = FUNCTIONFS_DESCRIPTORS_MAGIC_V2;
    descriptors.header.length = sizeof descriptors;
    descriptors.header.flags = FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC;
    descriptors.fsCount = 4;
    descriptors.hsCount = 4;
    descriptors.fs = MakeEndpoints(64, 1);
    descriptors.hs = MakeEndpoints(512, 4);
    Strings strings{};
    strings.header.magic = FUNCTIONFS_STRINGS_MAGIC;
    strings.header.length = sizeof strings;
    strings.header.str_count = 1;
    strings.header.lang_count = 1;
    strings.language = 0x0409;
    std::memcpy(strings.name, "USB488", 7);
    if (::write(ep0, &descriptors, sizeof descriptors) != sizeof descriptors) Die("descriptors");
    if (::write(ep0, &strings, sizeof strings) != sizeof strings) Die("strings");
    const int bulkOut = OpenEndpoint(dir, "ep1", O_RDONLY);
    const int bulkIn = OpenEndpoint(dir, "ep2", O_WRONLY);
    const int interruptIn = OpenEndpoint(dir, "ep3", O_WRONLY);

    Queue<Job*> jobs;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    // Runs a request on the data channel through the main thread and waits for its answer.
    auto run = [&](std::uint8_t op, std::string payload, std::string& reply) {
        Job job;
        job.op = op;
        job.payload = std::move(payload);
        jobs.Push(&job);
        const std::uint64_t one = 1;
        if (::write(wake, &one, sizeof one) != sizeof one) Die("eventfd");
        std::unique_lock<std::mutex> lock(doneMutex);
        doneSignal.wait(lock, [&job] { return job.done; });
        reply = std::move(job.reply);
        return job.result;
    };

    Queue<std::string> inPieces;
    Queue<std::string> notifications;
    std::thread([&] {
        for (;;) WriteAll(bulkIn, inPieces.Pop());  // a host that gave up on a transfer loses it
    }).detach();
    std::thread([&] {
        for (;;) WriteAll(interruptIn, notifications.Pop());
    }).detach();
    std::thread([&] {
        std::string buffer(64 * 1024, '\0');
        std::string reply;
        for (;;) {
            const ssize_t n = ::read(bulkOut, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == ESHUTDOWN || errno == EAGAIN)) {
                if (errno == ESHUTDOWN) usleep(10000);  // not configured yet, or no longer
                continue;
            }
            if (n < 0) Die("bulk-out");
            if (n > 0) run(kBulkOut, buffer.substr(0, static_cast<std::size_t>(n)), reply);
        }
    }).detach();
    std::thread([&] {
        usb_functionfs_event events[4];
        std::string reply;
        for (;;) {
            const ssize_t n = ::read(ep0, events, sizeof events);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) Die("ep0");
            for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof events[0]); ++i) {
                if (events[i].type != FUNCTIONFS_SETUP) continue;
                const usb_ctrlrequest& setup = events[i].u.setup;
                usb_ctrlrequest forwarded = setup;
                // FunctionFS numbers endpoints 1, 2, 3 in the order of the descriptors; the
                // simulator knows them by the addresses those descriptors give.
                static const std::uint8_t kAddresses[] = {0, 0x01, 0x82, 0x83};
                if ((setup.bRequestType & USB_RECIP_MASK) == USB_RECIP_ENDPOINT && setup.wIndex < 4) {
                    forwarded.wIndex = kAddresses[setup.wIndex];
                }
                std::string request(reinterpret_cast<const char*>(&forwarded), sizeof forwarded);
                if ((setup.bRequestType & USB_DIR_IN) == 0 || run(kControlIn, request, reply) != kOk) {
                    // Reading on an IN request (or writing on an OUT one) stalls the control pipe.
                    if (setup.bRequestType & USB_DIR_IN) {
                        (void)::read(ep0, nullptr, 0);
                    } else {
                        (void)::write(ep0, nullptr, 0);
                    }
                    continue;
                }
                if (::write(ep0, reply.data(), reply.size()) < 0) std::fprintf(stderr, "ffs_bridge: ep0 reply lost\n");
            }
        }
    }).detach();

    std::printf("ready\n");
    std::fflush(stdout);

    // The main thread owns both channels: a Bulk-IN and an Interrupt-IN are always outstanding,
    // and a request of the gadget side first takes the Bulk-IN back (the data channel carries
    // one request at a time).
    std::string capacity;
    PutU32(capacity, kPiece);
    std::string twoBytes;
    PutU32(twoBytes, 2);
    std::uint32_t bulkInId = data.Send(kBulkIn, capacity);
    interrupt.Send(kInterruptIn, twoBytes);
    for (;;) {
        pollfd fds[3] = {{data.fd(), POLLIN, 0}, {interrupt.fd(), POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            Die("poll");
        }
        std::uint8_t result = 0;
        std::uint32_t id = 0;
        std::string payload;
        if (fds[0].revents) {
            data.Receive(result, id, payload);
            if (id == bulkInId) {
                if (result == kOk) inPieces.Push(payload);
                bulkInId = data.Send(kBulkIn, capacity);
            }
        }
        if (fds[1].revents) {
            interrupt.Receive(result, id, payload);
            if (result == kOk) notifications.Push(payload);
            interrupt.Send(kInterruptIn, twoBytes);
        }
        if (fds[2].revents) {
            std::uint64_t count = 0;
            if (::read(wake, &count, sizeof count) != sizeof count) Die("eventfd");
            for (std::uint64_t k = 0; k < count; ++k) {
                Job* job = jobs.Pop();
                std::string cancel;
                PutU32(cancel, bulkInId);
                data.Send(kCancel, cancel);
                // The Bulk-IN ends cancelled, or with the bytes it had already taken.
                do data.Receive(result, id, payload);
                while (id != bulkInId);
                if (result == kOk) inPieces.Push(payload);
                std::string reply;
                const std::uint8_t status = data.Call(job->op, job->payload, reply);
                bulkInId = data.Send(kBulkIn, capacity);
                {
                    std::lock_guard<std::mutex> lock(doneMutex);
                    job->result = status;
                    job->reply = std::move(reply);
                    job->done = true;
                }
                doneSignal.notify_all();
            }
        }
    }
}
