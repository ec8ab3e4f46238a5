/*
 * Reaches USBTMC devices that another process serves on a local packet socket and presents them
 * through the UsbBus and UsbDevice interfaces. Connect makes a link, Transact exchanges one
 * request for the reply with the same id, and the device methods and List build on these two. The
 * sockets are non-blocking, so waiting happens in an IoWaiter, where a deadline or a cancel can
 * end it. A device keeps one link for bulk and control traffic and, if it has an interrupt
 * endpoint, a second one. Transact takes no lock: callers that share a link hold its mutex around
 * the call.
 */
#include "usb/usb_emulated.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocols/usbtmc_message.hpp"

namespace zxvisa {
namespace usbemu {

namespace {

// List has no deadline of its own; an emulator that does not answer within this is not one.
constexpr ViUInt32 kListMs = 2000;
// Replies to requests we gave up on may still arrive; more than this in a row is not that.
constexpr int kMaxStaleReplies = 64;
// A longer list is not cut to fit: the kernel flags the packet as truncated and Transact turns
// that into VI_ERROR_IO.
constexpr size_t kMaxListReply = 64 * 1024;

// The emulation's numbers are little-endian, as USBTMC's own.
using usbtmc::GetU32;
using usbtmc::PutU32;

// Low byte first: 0x1234 is stored as 0x34, 0x12. The caller provides two writable bytes.
void PutU16(uint16_t v, uint8_t* out) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

// Appends a length byte and then the characters, without a terminator: "AB" becomes 2, 'A', 'B'.
// The length has to fit one byte, so a text of 300 characters is written as its first 255.
void PutText(const std::string& text, std::vector<uint8_t>* out) {
    const size_t n = std::min<size_t>(text.size(), 255);
    out->push_back(static_cast<uint8_t>(n));
    out->insert(out->end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads what PutText wrote and moves *at past it; on failure both *at and *out stay as they were.
// The first check keeps the later subtraction from wrapping below zero. With size 16, *at 13 and a
// length byte of 2, 16 - 13 - 1 = 2 bytes remain, which is just enough, and *at becomes 16.
bool TakeText(const uint8_t* data, size_t size, size_t* at, std::string* out) {
    if (*at >= size) return false;
    const size_t n = data[*at];
    if (size - *at - 1 < n) return false;
    out->assign(reinterpret_cast<const char*>(data + *at + 1), n);
    *at += 1 + n;
    return true;
}

// A cancelled result reads as a time-out because Transact waits for the answer to a cancel only
// when the deadline caused it; after a user's cancel it returns VI_ERROR_ABORT without reading a
// result.
ViStatus StatusOf(uint8_t result) {
    switch (result) {
        case kOk:
            return VI_SUCCESS;
        case kGone:
            return VI_ERROR_CONN_LOST;
        case kBusy:
            return VI_ERROR_RSRC_BUSY;
        case kCancelled:
            return VI_ERROR_TMO;
        case kNotFound:
            return VI_ERROR_RSRC_NFOUND;
        default:  // a stall, a request the device refused, or a result we do not know
            return VI_ERROR_IO;
    }
}

// One connection to the emulator: one request at a time, answered by the reply that carries
// its id.
struct Link {
    UniqueFd fd;
    // Id of the latest request on this link. Each link counts for itself, so ids are comparable
    // only within one.
    uint32_t lastId = 0;
    // Set once the peer closes or reports the device gone, and not cleared again: each later
    // Transact on the link then fails at once with VI_ERROR_CONN_LOST.
    bool lost = false;
    std::mutex mutex;
};

// *out is assigned only on success; on the other paths the local descriptor closes itself.
ViStatus Connect(const std::string& path, const IoWaiter& waiter, const Deadline& deadline, UniqueFd* out) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed address already
    // supplies. With the 108 bytes Linux gives sun_path, 107 characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof address.sun_path) return VI_ERROR_RSRC_NFOUND;
    std::memcpy(address.sun_path, path.data(), path.size());
    // SOCK_SEQPACKET keeps message boundaries, so one send is one receive and the protocol needs
    // no framing of its own.
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return VI_ERROR_SYSTEM_ERROR;
    for (;;) {
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // The emulator's backlog is full: it is busy accepting; try again shortly.
            if (deadline.Expired()) return VI_ERROR_TMO;
            short revents = 0;
            // There is no descriptor to watch, so this wait is a pause of at most 2 ms that a
            // cancel can cut short. Capping it at the time left keeps the retry from overrunning
            // the caller's deadline.
            const WaitResult r = waiter.Wait(-1, 0, Deadline::AfterMs(2).CappedAt(deadline.RemainingMs()), &revents);
            if (r == WaitResult::kCancelled) return VI_ERROR_ABORT;
            continue;
        }
        if (errno == EACCES || errno == EPERM) return VI_ERROR_NPERM;
        return VI_ERROR_RSRC_NFOUND;  // no such socket, or nobody serves it
    }
    // Checked before the descriptor is handed out, so no request is sent to a process of another
    // user.
    if (!PeerIsTrusted(fd.Get())) return VI_ERROR_NPERM;
    *out = std::move(fd);
    return VI_SUCCESS;
}

// Gathers header and payload into one packet. A sequenced-packet socket takes a packet whole or
// not at all, so there is no partial send to resume, and a wait that ends early leaves nothing
// half sent.
ViStatus SendPacket(Link& link, const IoWaiter& waiter, const uint8_t* header, const uint8_t* payload, size_t length,
                    const Deadline& deadline) {
    iovec iov[2] = {{const_cast<uint8_t*>(header), kPacketHeader}, {const_cast<uint8_t*>(payload), length}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = length > 0 ? 2 : 1;
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE could end the whole
        // process.
        if (::sendmsg(link.fd.Get(), &msg, MSG_NOSIGNAL) >= 0) return VI_SUCCESS;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            short revents = 0;
            const WaitResult r = waiter.Wait(link.fd.Get(), POLLOUT, deadline, &revents);
            if (r != WaitResult::kReady) return WaitStatus(r);
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
            link.lost = true;
            return VI_ERROR_CONN_LOST;
        }
        return VI_ERROR_IO;
    }
}

// The packet carries the id of the request to cancel twice, in the header and as its payload. It
// takes no new id from the link, so the reply Transact goes on waiting for is still the one to the
// original request.
void SendCancel(Link& link, uint32_t id) {
    uint8_t packet[kPacketHeader + 4] = {kCancel};
    PutU32(id, packet + 4);
    PutU32(id, packet + kPacketHeader);
    // Best effort: a cancel that cannot leave at once changes nothing the caller could use.
    (void)::send(link.fd.Get(), packet, sizeof packet, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Sends one request and waits for its reply, whose payload lands in reply[0..capacity).
// On the deadline the device is asked to cancel the request and gets kCancelWaitMs to say
// whether it did (VI_ERROR_TMO) or the answer won the race (VI_SUCCESS with it).
ViStatus Transact(Link& link, const IoWaiter& waiter, Op op, const uint8_t* payload, size_t length,
                  const Deadline& deadline, uint8_t* reply, size_t capacity, size_t* got) {
    *got = 0;
    if (waiter.Cancelled()) return VI_ERROR_ABORT;
    if (link.lost) return VI_ERROR_CONN_LOST;
    // Zero is skipped when the counter wraps: after 0xFFFFFFFF comes 0, and the second increment
    // makes it 1.
    uint32_t id = ++link.lastId;
    if (id == 0) id = ++link.lastId;
    uint8_t header[kPacketHeader] = {op};
    PutU32(id, header + 4);
    ViStatus status = SendPacket(link, waiter, header, payload, length, deadline);
    if (status != VI_SUCCESS) return status;

    // Starts as the caller's deadline and is replaced by the short grace period once a cancel has
    // been sent. cancelSent makes the second time-out final, so the loop cannot extend itself
    // again.
    Deadline wait = deadline;
    bool cancelSent = false;
    for (int stale = 0;;) {
        short revents = 0;
        const WaitResult r = waiter.Wait(link.fd.Get(), POLLIN, wait, &revents);
        if (r == WaitResult::kCancelled) {
            SendCancel(link, id);
            return VI_ERROR_ABORT;
        }
        if (r == WaitResult::kTimedOut) {
            if (cancelSent) return VI_ERROR_TMO;  // a late reply is dropped by its id
            SendCancel(link, id);
            cancelSent = true;
            wait = Deadline::AfterMs(kCancelWaitMs);
            continue;
        }
        if (r != WaitResult::kReady) return VI_ERROR_IO;

        uint8_t in[kPacketHeader];
        iovec iov[2] = {{in, sizeof in}, {reply, capacity}};
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = capacity > 0 ? 2 : 1;
        // The header goes to a local array and the payload straight into the caller's buffer,
        // before the id is known. A stale reply can therefore leave bytes there, and only the
        // first *got bytes mean anything afterwards.
        const ssize_t n = RetryOnEintr([&] { return ::recvmsg(link.fd.Get(), &msg, MSG_DONTWAIT); });
        // Readiness is only a hint; when no packet is there after all, the loop waits again under
        // the same deadline.
        if (n < 0 && errno == EAGAIN) continue;
        // Zero bytes means the peer closed the connection, which is as final as a receive error.
        if (n <= 0) {
            link.lost = true;
            return VI_ERROR_CONN_LOST;
        }
        if (static_cast<size_t>(n) < kPacketHeader) return VI_ERROR_IO;
        if (GetU32(in + 4) != id) {
            // The count covers one Transact call: 64 foreign replies are skipped and the 65th
            // fails the request, so a peer that keeps sending wrong ids cannot hold the caller
            // here.
            if (++stale > kMaxStaleReplies) return VI_ERROR_IO;
            continue;
        }
        // A reply longer than asked for is a device that breaks the rules, not data to cut.
        if (in[0] != op || (msg.msg_flags & MSG_TRUNC) != 0) return VI_ERROR_IO;
        *got = static_cast<size_t>(n) - kPacketHeader;
        if (in[1] == kGone) link.lost = true;
        // *got is already set, so a failed request can still deliver its payload; BulkOut uses
        // this to count the bytes taken before an error.
        return StatusOf(in[1]);
    }
}

}  // namespace

// Reads 13 fixed bytes and three length-prefixed texts; *used and *out are written only when the
// whole record is good. *used lets the caller step to the next record: a two-character serial with
// the other texts empty gives 13 + 3 + 1 + 1 = 18. In an endpoint address bit 0x80 means device to
// host, so it must be clear for bulkOut and set for the two IN endpoints; an interruptIn of 0
// means there is none.
bool DecodeDeviceRecord(const uint8_t* data, size_t size, size_t* used, UsbDeviceInfo* out) {
    constexpr size_t kFixed = 13;
    if (size < kFixed) return false;
    UsbDeviceInfo info;
    info.vendorId = GetU16(data);
    info.productId = GetU16(data + 2);
    info.iface.number = data[4];
    info.iface.protocol = data[5];
    info.iface.bulkOut = data[6];
    info.iface.bulkIn = data[7];
    info.iface.interruptIn = data[8];
    info.iface.maxPacket = GetU16(data + 9);
    info.interruptMaxPacket = GetU16(data + 11);
    size_t at = kFixed;
    if (!TakeText(data, size, &at, &info.serial) || !TakeText(data, size, &at, &info.manufacturer) ||
        !TakeText(data, size, &at, &info.product))
        return false;
    // Endpoints the transport could not address are a broken record, not a device.
    if (info.iface.bulkOut == 0 || (info.iface.bulkOut & 0x80) != 0 || (info.iface.bulkIn & 0x80) == 0 ||
        (info.iface.interruptIn != 0 && (info.iface.interruptIn & 0x80) == 0) || info.iface.maxPacket == 0)
        return false;
    *used = at;
    *out = std::move(info);
    return true;
}

// Appends to *out, so several records can be built one after another in the order
// DecodeDeviceRecord reads. It does not check the endpoints: a record with bad ones is written
// here and rejected on decoding.
void EncodeDeviceRecord(const UsbDeviceInfo& info, std::vector<uint8_t>* out) {
    uint8_t fixed[13];
    PutU16(info.vendorId, fixed);
    PutU16(info.productId, fixed + 2);
    fixed[4] = info.iface.number;
    fixed[5] = info.iface.protocol;
    fixed[6] = info.iface.bulkOut;
    fixed[7] = info.iface.bulkIn;
    fixed[8] = info.iface.interruptIn;
    PutU16(info.iface.maxPacket, fixed + 9);
    PutU16(info.interruptMaxPacket, fixed + 11);
    out->insert(out->end(), fixed, fixed + sizeof fixed);
    PutText(info.serial, out);
    PutText(info.manufacturer, out);
    PutText(info.product, out);
}

// The kernel supplies these credentials, so the peer cannot choose what it reports. If they cannot
// be read, the answer is false.
bool PeerIsTrusted(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace usbemu

using namespace usbemu;

namespace {

// Two links let a long interrupt read wait while bulk and control requests go on, since each mutex
// covers just its own link. Both links share waiter_, so one Cancel reaches the waits on either.
class EmulatedUsbDevice final : public UsbDevice {
public:
    const UsbDeviceInfo& Info() const override { return info_; }
    const UsbInterface& Interface() const override { return info_.iface; }

    ViStatus BulkOut(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override {
        *written = 0;
        std::lock_guard<std::mutex> lock(data_.mutex);
        do {
            // The loop runs at least once, so a zero-length write still sends one empty packet.
            // 150000 bytes go out as 65536, 65536 and 18928, all under the same deadline and
            // without releasing the lock, so no other request gets between the pieces.
            const size_t n = std::min(length - *written, kMaxPayload);
            uint8_t reply[4];
            size_t got = 0;
            const ViStatus status =
                Transact(data_, waiter_, kBulkOut, data + *written, n, deadline, reply, sizeof reply, &got);
            // The device reports how many bytes it took. The count is capped at what was sent, so
            // *written cannot pass length, and it is added before the status check so that the
            // caller learns of partial progress.
            const size_t took = got == 4 ? std::min<size_t>(GetU32(reply), n) : 0;
            *written += took;
            if (status != VI_SUCCESS) return status;
            if (took < n) return VI_ERROR_IO;
        } while (*written < length);
        return VI_SUCCESS;
    }

    // One request per call: with a capacity above kMaxPayload, at most 65536 bytes arrive and the
    // caller has to ask again for more.
    ViStatus BulkIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        std::lock_guard<std::mutex> lock(data_.mutex);
        return Receive(data_, kBulkIn, buf, capacity, deadline, got);
    }

    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                       uint16_t length, const Deadline& deadline, size_t* got) override {
        // The eight bytes follow the layout of a USB setup packet, with the 16-bit fields low byte
        // first. The device reads the wanted length from here, and the same length bounds the
        // reply.
        uint8_t setup[8] = {requestType, request};
        PutU16(value, setup + 2);
        PutU16(index, setup + 4);
        PutU16(length, setup + 6);
        std::lock_guard<std::mutex> lock(data_.mutex);
        return Transact(data_, waiter_, kControlIn, setup, sizeof setup, deadline, buf, length, got);
    }

    ViStatus InterruptIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        *got = 0;
        // Open leaves this link without a descriptor when the device has no interrupt endpoint.
        if (!interrupt_.fd.Valid()) return VI_ERROR_NSUP_OPER;
        std::lock_guard<std::mutex> lock(interrupt_.mutex);
        return Receive(interrupt_, kInterruptIn, buf, capacity, deadline, got);
    }

    ViStatus ClearHalt(UsbPipe pipe, const Deadline& deadline) override {
        const uint8_t endpoint = pipe == UsbPipe::kBulkOut  ? info_.iface.bulkOut
                                 : pipe == UsbPipe::kBulkIn ? info_.iface.bulkIn
                                                            : info_.iface.interruptIn;
        if (endpoint == 0) return VI_ERROR_NSUP_OPER;
        size_t got = 0;
        // Sent on the data link even for the interrupt pipe, so it need not wait for an interrupt
        // read that holds the other mutex.
        std::lock_guard<std::mutex> lock(data_.mutex);
        return Transact(data_, waiter_, kClearHalt, &endpoint, 1, deadline, nullptr, 0, &got);
    }

    // Takes no link mutex: the thread to be woken holds one while it waits inside Transact.
    void Cancel() override { waiter_.Cancel(); }
    void Resume() override { waiter_.Resume(); }

    // Claims the interface on the data channel, then opens the interrupt channel where the
    // device has the endpoint.
    ViStatus Open(const std::string& path, uint16_t vendorId, uint16_t productId, const std::string& serial,
                  int interfaceNumber, const Deadline& deadline) {
        if (!waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
        // PutText would cut a longer serial to 255 bytes, and the request would then name a
        // different device.
        if (serial.size() > 255) return VI_ERROR_RSRC_NFOUND;
        ViStatus status =
            OpenChannel(path, data_, vendorId, productId, serial, interfaceNumber, kDataChannel, deadline, &info_);
        if (status != VI_SUCCESS || info_.iface.interruptIn == 0) return status;
        UsbDeviceInfo again;
        // Uses the interface number the first channel reported, not the caller's, which may be
        // negative for "any"; otherwise the two channels could end up on different interfaces. The
        // second record is checked in OpenChannel and then dropped.
        return OpenChannel(path, interrupt_, vendorId, productId, serial, info_.iface.number, kInterruptChannel,
                           deadline, &again);
    }

private:
    // Tells the device how much room there is and gives Transact the same size, so a device that
    // sends more is caught as truncation.
    ViStatus Receive(Link& link, Op op, uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
        const size_t asked = std::min(capacity, kMaxPayload);
        uint8_t request[4];
        PutU32(static_cast<uint32_t>(asked), request);
        return Transact(link, waiter_, op, request, sizeof request, deadline, buf, asked, got);
    }

    ViStatus OpenChannel(const std::string& path, Link& link, uint16_t vendorId, uint16_t productId,
                         const std::string& serial, int interfaceNumber, Channel channel, const Deadline& deadline,
                         UsbDeviceInfo* info) {
        ViStatus status = Connect(path, waiter_, deadline, &link.fd);
        if (status != VI_SUCCESS) return status;
        std::vector<uint8_t> request(6);
        PutU16(vendorId, request.data());
        PutU16(productId, request.data() + 2);
        // Values that do not fit are sent as 0xFF: -1 becomes 0xFF, while 2 is sent as 2.
        request[4] = interfaceNumber < 0 || interfaceNumber > 254 ? 0xFF : static_cast<uint8_t>(interfaceNumber);
        request[5] = channel;
        PutText(serial, &request);
        // The largest record is 13 + 3 * 256 = 781 bytes, so 1024 holds any valid one.
        std::vector<uint8_t> reply(1024);
        size_t got = 0;
        status =
            Transact(link, waiter_, kOpen, request.data(), request.size(), deadline, reply.data(), reply.size(), &got);
        if (status != VI_SUCCESS) return status;
        size_t used = 0;
        // The reply must describe the device that was asked for; a mismatch fails the open rather
        // than attaching to another one.
        if (!DecodeDeviceRecord(reply.data(), got, &used, info) || info->vendorId != vendorId ||
            info->productId != productId || info->serial != serial)
            return VI_ERROR_IO;
        return VI_SUCCESS;
    }

    IoWaiter waiter_;
    UsbDeviceInfo info_;
    Link data_;
    Link interrupt_;
};

}  // namespace

bool EmulatedUsbBus::Configured() {
    const char* path = std::getenv("ZXVISA_USB_EMULATOR");
    return path != nullptr && *path != '\0';
}

// A path given at construction wins over the environment. With neither, the result is empty, which
// Connect reports as not found and List then as a bus without devices.
std::string EmulatedUsbBus::Path() const {
    if (!path_.empty()) return path_;
    const char* path = std::getenv("ZXVISA_USB_EMULATOR");
    return path == nullptr ? std::string() : std::string(path);
}

// Uses a connection of its own that closes on return, so listing does not touch the links of open
// devices. Connecting and waiting for the reply share one deadline.
ViStatus EmulatedUsbBus::List(std::vector<UsbDeviceInfo>* out) {
    out->clear();
    IoWaiter waiter;
    if (!waiter.Valid()) return VI_ERROR_SYSTEM_ERROR;
    const Deadline deadline = Deadline::AfterMs(kListMs);
    Link link;
    ViStatus status = Connect(Path(), waiter, deadline, &link.fd);
    // No emulator there is a bus without devices.
    if (status == VI_ERROR_RSRC_NFOUND) return VI_SUCCESS;
    if (status != VI_SUCCESS) return status;
    std::vector<uint8_t> reply(kMaxListReply);
    size_t got = 0;
    status = Transact(link, waiter, kList, nullptr, 0, deadline, reply.data(), reply.size(), &got);
    if (status != VI_SUCCESS) return status;
    // A decoded record takes at least 16 bytes, so the loop always advances. One bad record
    // discards the whole list, because where the next one starts is then unknown.
    for (size_t at = 0; at < got;) {
        UsbDeviceInfo info;
        size_t used = 0;
        if (!DecodeDeviceRecord(reply.data() + at, got - at, &used, &info)) {
            out->clear();
            return VI_ERROR_IO;
        }
        out->push_back(std::move(info));
        at += used;
    }
    return VI_SUCCESS;
}

ViStatus EmulatedUsbBus::Open(uint16_t vendorId, uint16_t productId, const std::string& serial, int interfaceNumber,
                              const Deadline& deadline, std::unique_ptr<UsbDevice>* out) {
    // The device is complete before *out changes; if Open fails, destroying it closes whichever
    // links it had opened.
    auto device = std::make_unique<EmulatedUsbDevice>();
    const ViStatus status = device->Open(Path(), vendorId, productId, serial, interfaceNumber, deadline);
    if (status != VI_SUCCESS) return status;
    *out = std::move(device);
    return VI_SUCCESS;
}

}  // namespace zxvisa
