/*
 * Carries a message session over ONC RPC. Open asks the portmapper for the core port, connects
 * there and creates the link whose id, lid_, later requests quote. After that the calls go through
 * CoreCall, which hands back a whole reply record and the offset of its results; a decoder takes
 * the device's error code from there and DeviceError turns it into a VISA status. A timed-out read
 * or write leaves clearBeforeWrite_ set, and WriteMessage settles that before it sends anything.
 * Service requests need a registration with InterruptServer first, then the channel, then the
 * enable. Cancel wakes a blocked call, and Close does the goodbye.
 */
#include "lan/vxi11_link.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "transport/tcp_socket.hpp"
#include "vi_visa.h"
#include "protocols/vxi11_protocol.hpp"

namespace zxvisa {
namespace {

// How long past the caller's deadline an RPC reply is awaited, so that the device's own
// time-out answer (sent when the io_timeout we gave it runs out) is not cut off.
constexpr ViUInt32 kReplyGraceMs = 50;
// Bounds of the goodbye when a session closes.
constexpr ViUInt32 kCloseBoundMs = 500;
// Counted inside the 500 ms of the close: an abort that uses up its 200 still leaves about 300 for
// destroying the channel and the link.
constexpr ViUInt32 kAbortBoundMs = 200;
// Replies other than device_read carry a few words.
constexpr size_t kSmallReply = 512;
// Overhead of a device_read reply around its data: RPC header, error, reason, length.
constexpr size_t kReadReplyOverhead = 64;
// One device_write carries at most this much, whatever the device accepts.
constexpr uint32_t kMaxChunk = 1u << 20;
// A device that keeps answering with nothing is given up on after this many replies.
constexpr int kMaxEmptyReplies = 1000;

// Codes without a case of their own become VI_ERROR_IO, so an unknown answer never passes for
// success. An invalid link id is reported as a lost connection because the device no longer knows
// the link.
ViStatus DeviceError(uint32_t error) {
    switch (error) {
        case vxi11::kNoError:
            return VI_SUCCESS;
        case vxi11::kIoTimeout:
            return VI_ERROR_TMO;
        case vxi11::kDeviceLocked:
            return VI_ERROR_RSRC_LOCKED;
        case vxi11::kNoLockHeld:
            return VI_ERROR_SESN_NLOCKED;
        case vxi11::kOperationNotSupported:
            return VI_ERROR_NSUP_OPER;
        case vxi11::kAbort:
            return VI_ERROR_ABORT;
        case vxi11::kInvalidLinkId:
            return VI_ERROR_CONN_LOST;
        case vxi11::kDeviceNotAccessible:
        case vxi11::kInvalidAddress:
            return VI_ERROR_RSRC_NFOUND;
        case vxi11::kOutOfResources:
            return VI_ERROR_RSRC_BUSY;
        default:
            return VI_ERROR_IO;
    }
}

}  // namespace

uint16_t Vxi11Link::PortmapperPort() {
    const char* text = std::getenv("ZXVISA_VXI11_PORTMAPPER_PORT");
    if (!text || !*text) return rpc::kPortmapPort;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // strtoul accepts a sign and wraps a negative number into the unsigned range, so the sign is
    // looked for in the text itself. "1111" is used; "1111x", "0", "+111" and "70000" fall back to
    // the standard port.
    if (*end != '\0' || v == 0 || v > 65535 || text[0] == '-' || text[0] == '+') return rpc::kPortmapPort;
    return static_cast<uint16_t>(v);
}

// Two connections are made in turn under the same deadline, so time spent on the portmapper is
// taken from what the core channel gets. *out is assigned only at the end; a failed open leaves it
// untouched.
ViStatus Vxi11Link::Open(const std::string& host, const std::string& device, const Deadline& deadline,
                         std::unique_ptr<Transport>* out) {
    if (device.size() > vxi11::kMaxDeviceName) return VI_ERROR_INV_RSRC_NAME;
    UniqueFd pmFd;
    std::string address;
    ViStatus st = ConnectTcp(host, PortmapperPort(), deadline, &pmFd, &address);
    if (st < 0) return st;
    uint16_t port = 0;
    {
        // The channel keeps using the waiter, so the waiter is declared first and destroyed last.
        // Only the port leaves this block; the portmapper channel is gone before the core
        // connection is made.
        IoWaiter pmWaiter;
        if (!pmWaiter.Valid()) return VI_ERROR_SYSTEM_ERROR;
        RpcChannel portmapper(std::move(pmFd), pmWaiter);
        std::vector<uint8_t> record;
        size_t results = 0;
        st = portmapper.Call(rpc::kPortmapProgram, rpc::kPortmapVersion, rpc::kPortmapGetPort,
                             vxi11::PortmapGetPortArgs(vxi11::kCoreProgram, vxi11::kVersion), kSmallReply, deadline,
                             &record, &results);
        if (st == VI_ERROR_NSUP_OPER) return VI_ERROR_RSRC_NFOUND;  // no portmapper there
        // No session exists yet that could lose its connection, so a server that hangs up during
        // the open counts as broken.
        if (st == VI_ERROR_CONN_LOST) return VI_ERROR_IO;
        if (st < 0) return st;
        // results is the offset in record where the procedure's own results start, and the decoder
        // gets the tail from there: with results at 24 in a 28-byte record it sees 4 bytes. The
        // other calls decode in the same way.
        if (!vxi11::DecodePort(record.data() + results, record.size() - results, &port)) return VI_ERROR_IO;
        if (port == 0) return VI_ERROR_RSRC_NFOUND;  // no VXI-11 server registered
    }
    UniqueFd coreFd;
    std::string coreAddress;
    // The core channel is on the address the portmapper answered on.
    st = ConnectTcp(address, port, deadline, &coreFd, &coreAddress);
    if (st < 0) return st;
    // Built with new because the constructor is private, out of reach for make_unique. From here
    // on an early return destroys the half-open link.
    std::unique_ptr<Vxi11Link> link(new Vxi11Link(std::move(coreFd), host, address, device));
    if (!link->waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    std::vector<uint8_t> record;
    size_t results = 0;
    // Goes to core_ directly, since CoreCall refuses to work until linked_ is set. The link is
    // created without asking for a device lock.
    st = link->core_.Call(vxi11::kCoreProgram, vxi11::kVersion, vxi11::kCreateLink,
                          vxi11::CreateLinkArgs(static_cast<int32_t>(::getpid()), false, 0, device), kSmallReply,
                          deadline, &record, &results);
    if (st == VI_ERROR_NSUP_OPER || st == VI_ERROR_CONN_LOST) return VI_ERROR_IO;
    if (st < 0) return st;
    vxi11::CreateLinkResult created;
    if (!vxi11::DecodeCreateLink(record.data() + results, record.size() - results, &created)) return VI_ERROR_IO;
    if (created.error != vxi11::kNoError) return DeviceError(created.error);
    if (created.maxRecvSize == 0) return VI_ERROR_IO;  // it could never accept a byte
    link->lid_ = created.lid;
    link->abortPort_ = created.abortPort;
    // A device that accepts 4 MiB is still sent 1 MiB at a time, while one that accepts 1024 bytes
    // gets 1024. With zero refused above, each chunk of a non-empty message can hold at least one
    // byte.
    link->maxRecvSize_ = std::min(created.maxRecvSize, kMaxChunk);
    link->linked_ = true;
    *out = std::move(link);
    return VI_SUCCESS;
}

// Members are initialised in the order the class declares them, not in the order written here.
// waiter_ has to stay declared before core_, which receives it while being built.
Vxi11Link::Vxi11Link(UniqueFd core, std::string host, std::string address, std::string device)
    : core_(std::move(core), waiter_),
      host_(std::move(host)),
      address_(std::move(address)),
      device_(std::move(device)) {}

// Covers a link dropped without Close: the registration lives outside this object and would
// outlast it. The device is told nothing here; that is the work of Close, which also resets the id
// so that this does nothing afterwards.
Vxi11Link::~Vxi11Link() {
    if (srq_.id != 0) InterruptServer::Unregister(srq_.id);
}

// The status returned speaks for the transport alone: on success the caller must still decode the
// device's error code from the record. inCall_ brackets the RPC so that Cancel can tell whether it
// interrupted one. With 2000 ms left, the device may be told 2000 while the reply is awaited for
// 2050.
ViStatus Vxi11Link::CoreCall(uint32_t procedure, const std::vector<uint8_t>& args, size_t maxReply,
                             const Deadline& deadline, std::vector<uint8_t>* record, size_t* results) {
    if (!linked_) return VI_ERROR_CONN_LOST;
    inCall_ = true;
    const ViStatus st = core_.Call(vxi11::kCoreProgram, vxi11::kVersion, procedure, args, maxReply,
                                   deadline.PlusMs(kReplyGraceMs), record, results);
    inCall_ = false;
    return st;
}

// For procedures whose reply is nothing but an error code: clear, trigger, remote and local. The
// two zeros mean no flags and no lock time-out, so the device is not asked to wait for a lock held
// elsewhere.
ViStatus Vxi11Link::Generic(uint32_t procedure, const Deadline& deadline) {
    std::vector<uint8_t> record;
    size_t results = 0;
    ViStatus st = CoreCall(procedure, vxi11::GenericArgs(lid_, 0, 0, deadline.RemainingMs()), kSmallReply, deadline,
                           &record, &results);
    if (st < 0) return st;
    uint32_t error = 0;
    if (!vxi11::DecodeError(record.data() + results, record.size() - results, &error)) return VI_ERROR_IO;
    return DeviceError(error);
}

// Returns with the first reply that brings data or the END reason, so a message may take several
// calls. A read that stopped at the termination character or at a full buffer, without END, leaves
// *end false.
ViStatus Vxi11Link::ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                              size_t* got, bool* end) {
    *got = 0;
    *end = false;
    // The count on the wire has 32 bits, so the capacity is limited before it is narrowed; a
    // capacity of exactly 4 GiB would otherwise turn into a request for 0 bytes.
    const uint32_t request = static_cast<uint32_t>(std::min<size_t>(capacity, 0x7FFFFFFF));
    const uint32_t flags = rules.termcharEnabled ? static_cast<uint32_t>(vxi11::kTermCharSet) : 0u;
    std::vector<uint8_t> record;
    for (int empty = 0; empty < kMaxEmptyReplies; ++empty) {
        size_t results = 0;
        ViStatus st = CoreCall(vxi11::kDeviceRead,
                               vxi11::ReadArgs(lid_, request, deadline.RemainingMs(), 0, flags, rules.termchar),
                               request + kReadReplyOverhead, deadline, &record, &results);
        if (st == VI_SUCCESS) {
            uint32_t error = 0;
            uint32_t reason = 0;
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            if (!vxi11::DecodeRead(record.data() + results, record.size() - results, request, &error, &reason, &bytes,
                                   &count))
                return VI_ERROR_IO;
            st = DeviceError(error);
            if (st == VI_SUCCESS) {
                if (count > 0) std::memcpy(buf, bytes, count);
                *got = count;
                *end = (reason & vxi11::kEndReason) != 0;
                // END without data is a valid finish. A reply with neither is asked for again
                // until the deadline has passed, which then counts as a time-out like any other.
                if (count > 0 || *end) return VI_SUCCESS;
                if (!deadline.Expired()) continue;
                st = VI_ERROR_TMO;
            }
        }
        // Time-outs from three places meet here: the wait for the reply, the device's own answer
        // and the run of empty replies. After each of them the instrument may still hold output
        // for the old query.
        if (st == VI_ERROR_TMO) clearBeforeWrite_ = true;
        return st;
    }
    return VI_ERROR_IO;
}

// Sends in pieces of at most maxRecvSize_: with 1024, a message of 2500 bytes goes out as 1024,
// 1024 and 452, and only the last may carry the END flag. *written follows what the device has
// accepted, so it also holds after a failure part of the way through.
ViStatus Vxi11Link::WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                                 size_t* written) {
    *written = 0;
    // If the clear fails, nothing is sent and the flag stays set, so the next write tries it
    // again.
    if (clearBeforeWrite_) {
        const ViStatus cleared = DeviceClear(deadline);
        if (cleared < 0) return cleared;
    }
    size_t offset = 0;
    int empty = 0;
    std::vector<uint8_t> record;
    // The test comes at the end so that an empty message still produces one device_write, which
    // can carry END.
    do {
        const size_t n = std::min<size_t>(maxRecvSize_, length - offset);
        // Worked out afresh on each pass because the device may take less than offered: if it
        // accepts 400 of the final 452 bytes, the remaining 52 go out in another call, again
        // marked as last.
        const bool last = offset + n == length;
        const uint32_t flags = (last && end.sendEnd) ? static_cast<uint32_t>(vxi11::kEnd) : 0u;
        size_t results = 0;
        ViStatus st =
            CoreCall(vxi11::kDeviceWrite, vxi11::WriteArgs(lid_, deadline.RemainingMs(), 0, flags, data + offset, n),
                     kSmallReply, deadline, &record, &results);
        uint32_t error = 0;
        uint32_t size = 0;
        if (st == VI_SUCCESS) {
            // A device claiming more than it was sent is refused; otherwise offset could pass
            // length and the subtraction above would wrap around.
            if (!vxi11::DecodeWrite(record.data() + results, record.size() - results, &error, &size) || size > n)
                return VI_ERROR_IO;
            st = DeviceError(error);
        }
        if (st < 0) {
            if (st == VI_ERROR_TMO) clearBeforeWrite_ = true;
            return st;
        }
        offset += size;
        *written = offset;
        // Zero accepted bytes are a stall only if some were offered; for an empty message they are
        // the normal answer. The count of stalls runs over the whole message and is not reset by
        // progress.
        if (size == 0 && n > 0) {
            if (deadline.Expired()) {
                clearBeforeWrite_ = true;
                return VI_ERROR_TMO;
            }
            if (++empty >= kMaxEmptyReplies) return VI_ERROR_IO;
        }
    } while (offset < length);
    return VI_SUCCESS;
}

// Needs a decoder of its own, as the reply carries the status byte beside the error code. *status
// is written only on success.
ViStatus Vxi11Link::ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
    std::vector<uint8_t> record;
    size_t results = 0;
    ViStatus st = CoreCall(vxi11::kDeviceReadStb, vxi11::GenericArgs(lid_, 0, 0, deadline.RemainingMs()), kSmallReply,
                           deadline, &record, &results);
    if (st < 0) return st;
    uint32_t error = 0;
    uint8_t stb = 0;
    if (!vxi11::DecodeReadStb(record.data() + results, record.size() - results, &error, &stb)) return VI_ERROR_IO;
    st = DeviceError(error);
    if (st < 0) return st;
    *status = stb;
    return VI_SUCCESS;
}

ViStatus Vxi11Link::DeviceClear(const Deadline& deadline) {
    const ViStatus st = Generic(vxi11::kDeviceClear, deadline);
    // Cleared only after the device has confirmed, whether the caller asked for the clear or
    // WriteMessage did.
    if (st >= 0) clearBeforeWrite_ = false;
    return st;
}

ViStatus Vxi11Link::AssertTrigger(const Deadline& deadline) { return Generic(vxi11::kDeviceTrigger, deadline); }

// Two limits apply: lockTimeoutMs is how long the device may wait for the lock, deadline how long
// its reply is awaited here. If the deadline is much the shorter, the call ends before the device
// has decided.
ViStatus Vxi11Link::LockDevice(ViUInt32 lockTimeoutMs, const Deadline& deadline) {
    std::vector<uint8_t> record;
    size_t results = 0;
    ViStatus st = CoreCall(vxi11::kDeviceLock, vxi11::LockArgs(lid_, vxi11::kWaitLock, lockTimeoutMs), kSmallReply,
                           deadline, &record, &results);
    if (st < 0) return st;
    uint32_t error = 0;
    if (!vxi11::DecodeError(record.data() + results, record.size() - results, &error)) return VI_ERROR_IO;
    // Another host kept its lock for all of the lock time-out: viLock's "not granted in time".
    if (error == vxi11::kDeviceLocked) return VI_ERROR_TMO;
    return DeviceError(error);
}

ViStatus Vxi11Link::UnlockDevice(const Deadline& deadline) {
    std::vector<uint8_t> record;
    size_t results = 0;
    ViStatus st = CoreCall(vxi11::kDeviceUnlock, vxi11::LinkArgs(lid_), kSmallReply, deadline, &record, &results);
    if (st < 0) return st;
    uint32_t error = 0;
    if (!vxi11::DecodeError(record.data() + results, record.size() - results, &error)) return VI_ERROR_IO;
    return DeviceError(error);
}

ViStatus Vxi11Link::SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) {
    return Generic(LeavesRemote(mode) ? vxi11::kDeviceRemote : vxi11::kDeviceLocal, deadline);
}

// Registration comes first because it yields the port for the channel and the handle for the
// enable. While a registration exists, another enabling call keeps it, sink included, and only
// repeats the device_enable_srq.
ViStatus Vxi11Link::EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable, const Deadline& deadline) {
    if (!enable) return StopServiceRequests(deadline);
    if (srq_.id == 0) {
        const std::string local = NumericLocalAddress(core_.Fd());
        in_addr v4{};
        // create_intr_chan names the host as an IPv4 address: links over IPv6 have no interrupt channel.
        if (::inet_pton(AF_INET, local.c_str(), &v4) != 1) return VI_ERROR_NSUP_MECH;
        ViStatus st = InterruptServer::Register(local, address_, sink, &srq_);
        if (st < 0) return st;
        std::vector<uint8_t> record;
        size_t results = 0;
        st = CoreCall(vxi11::kCreateIntrChan, vxi11::CreateIntrChanArgs(ntohl(v4.s_addr), srq_.port), kSmallReply,
                      deadline, &record, &results);
        uint32_t error = 0;
        if (st == VI_SUCCESS && !vxi11::DecodeError(record.data() + results, record.size() - results, &error))
            st = VI_ERROR_IO;
        if (st == VI_SUCCESS && error != vxi11::kChannelAlreadyEstablished) st = DeviceError(error);
        // Taking the registration back returns srq_.id to 0, so a later attempt starts from the
        // beginning instead of skipping the channel.
        if (st < 0) {
            InterruptServer::Unregister(srq_.id);
            srq_ = InterruptServer::Registration{};
            return st;
        }
        intrChannel_ = true;
    }
    std::vector<uint8_t> record;
    size_t results = 0;
    ViStatus st = CoreCall(vxi11::kDeviceEnableSrq, vxi11::EnableSrqArgs(lid_, true, srq_.handle), kSmallReply,
                           deadline, &record, &results);
    uint32_t error = 0;
    if (st == VI_SUCCESS && !vxi11::DecodeError(record.data() + results, record.size() - results, &error))
        st = VI_ERROR_IO;
    if (st == VI_SUCCESS) st = DeviceError(error);
    // Undoes the registration and the channel as well. Its own status is dropped so that the
    // caller sees why the enable failed.
    if (st < 0) (void)StopServiceRequests(deadline);
    return st;
}

// The local state is reset whatever the device says, and the first failed call decides the status.
// srq_ is emptied last because its handle is still needed for the disabling call.
ViStatus Vxi11Link::StopServiceRequests(const Deadline& deadline) {
    if (srq_.id == 0) return VI_SUCCESS;
    // Off the registry first: from here on no service request reaches the session.
    InterruptServer::Unregister(srq_.id);
    ViStatus result = VI_SUCCESS;
    std::vector<uint8_t> record;
    size_t results = 0;
    if (core_.Usable()) {
        result = CoreCall(vxi11::kDeviceEnableSrq, vxi11::EnableSrqArgs(lid_, false, srq_.handle), kSmallReply,
                          deadline, &record, &results);
        if (intrChannel_) {
            const ViStatus st = CoreCall(vxi11::kDestroyIntrChan, {}, kSmallReply, deadline, &record, &results);
            if (result >= 0) result = st;
        }
    }
    intrChannel_ = false;
    srq_ = InterruptServer::Registration{};
    return result < 0 ? result : VI_SUCCESS;
}

// Needs its own connection and waiter, since the interrupted call still occupies the core channel.
// Best effort: without an abort port, or if a step fails, it returns silently and Close carries
// on.
void Vxi11Link::SendAbort(const Deadline& deadline) {
    if (abortPort_ == 0) return;
    UniqueFd fd;
    std::string connected;
    if (ConnectTcp(address_, abortPort_, deadline, &fd, &connected) < 0) return;
    IoWaiter waiter;
    if (!waiter.Valid()) return;
    RpcChannel abort(std::move(fd), waiter);
    std::vector<uint8_t> record;
    size_t results = 0;
    (void)abort.Call(vxi11::kAbortProgram, vxi11::kVersion, vxi11::kDeviceAbort, vxi11::LinkArgs(lid_), kSmallReply,
                     deadline, &record, &results);
}

void Vxi11Link::Cancel() {
    // Noted before the wake-up, because the woken call resets inCall_ on its way out. A cancel
    // between calls leaves nothing to abort on the device.
    if (inCall_) callCancelled_ = true;
    waiter_.Cancel();
}

// Can be repeated: a second call finds no registration and linked_ false, and sends nothing.
// Failures of the goodbye are ignored, and the core channel is closed in any case.
void Vxi11Link::Close() {
    if (srq_.id != 0) {
        InterruptServer::Unregister(srq_.id);
        srq_ = InterruptServer::Registration{};
    }
    if (linked_ && core_.Usable()) {
        // A call cut short may still be running on the device: the abort channel ends it, so
        // that destroy_link is answered promptly.
        // One bound for the whole close, the abort's part of it included.
        const Deadline deadline = Deadline::AfterMs(kCloseBoundMs);
        if (callCancelled_) SendAbort(deadline.CappedAt(kAbortBoundMs));
        // waiter_ may already have been cancelled, so the goodbye waits on a fresh one.
        IoWaiter closer;
        std::vector<uint8_t> record;
        size_t results = 0;
        if (closer.Valid()) {
            if (intrChannel_)
                (void)core_.CallWith(closer, vxi11::kCoreProgram, vxi11::kVersion, vxi11::kDestroyIntrChan, {},
                                     kSmallReply, deadline, &record, &results);
            (void)core_.CallWith(closer, vxi11::kCoreProgram, vxi11::kVersion, vxi11::kDestroyLink,
                                 vxi11::LinkArgs(lid_), kSmallReply, deadline, &record, &results);
        }
    }
    linked_ = false;
    intrChannel_ = false;
    core_.Close();
}

ViStatus Vxi11Link::GetAttribute(ViAttr attribute, AttrValue* value) const {
    // The address, host and device names are answered from the link's own strings; other
    // attributes are tried as options of the core socket.
    if (TcpipNameAttribute(attribute, address_, host_, device_, value)) return VI_SUCCESS;
    return GetTcpOption(core_.Fd(), attribute, value);
}

ViStatus Vxi11Link::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_DEVICE_NAME:
            return VI_ERROR_ATTR_READONLY;
        default:
            return SetTcpOption(core_.Fd(), attribute, value);
    }
}

}  // namespace zxvisa
