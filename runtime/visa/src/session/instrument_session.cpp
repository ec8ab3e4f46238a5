#include "session/instrument_session.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/library_identity.hpp"
#include "format/formatted_io.hpp"
#include "names/mdns_discovery.hpp"
#include "session/lock_table.hpp"
#include "session/session_message.hpp"
#include "session/transport_factory.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

constexpr ViStatus kClosed = VI_ERROR_INV_OBJECT;

bool IsLan(ResourceKind kind) {
    return kind == ResourceKind::kTcpSocket || kind == ResourceKind::kVxi11 || kind == ResourceKind::kHislip;
}

// The smallest I/O time-out each line honours; VI_TMO_IMMEDIATE is raised to it, so that
// VI_ATTR_TMO_VALUE reads back what a call will wait. A LAN call needs at least a round trip
// and a USB transfer cannot be given no time at all (a zero libusb time-out means none), so they
// take 1 ms; a serial line reads what its driver holds already with no wait.
ViUInt32 SmallestTimeoutMs(ResourceKind kind) { return kind == ResourceKind::kSerial ? 0 : 1; }

// A raw socket has no device clear: what the instrument was still sending when the clear came
// would arrive afterwards and be taken for the next reply. So a clear drains the line until it
// has been quiet this long (within the session's time-out), when anything was written since
// the last reply ended.
constexpr ViUInt32 kSocketClearQuietMs = 50;

// The interface's name as a person reads it ("TCPIP0 (VXI-11)", "ASRL (/dev/ttyS0)").
std::string InterfaceInstanceName(const ResourceName& name) {
    switch (name.kind) {
        case ResourceKind::kTcpSocket:
            return "TCPIP" + std::to_string(name.board) + " (SOCKET)";
        case ResourceKind::kVxi11:
            return "TCPIP" + std::to_string(name.board) + " (VXI-11)";
        case ResourceKind::kHislip:
            return "TCPIP" + std::to_string(name.board) + " (HiSLIP)";
        case ResourceKind::kSerial:
            return "ASRL (" + name.devicePath + ")";
        case ResourceKind::kUsb:
            return "USB" + std::to_string(name.board) + " (USBTMC)";
    }
    return "";
}

}  // namespace

ViStatus ResourceManager::GetAttribute(ViAttr attribute, AttrValue* value) {
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            *value = AttrValue::U32(timeoutMs_.load());
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            *value = AttrValue::Addr(userData_.load());
            return VI_SUCCESS;
        default:
            return LibraryAttribute(attribute, value);
    }
}

ViStatus ResourceManager::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            timeoutMs_ = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            userData_ = value;
            return VI_SUCCESS;
        default:
            return SetLibraryAttribute(attribute);
    }
}

ViStatus InstrumentSession::Open(const ResourceName& name, ViUInt32 openTimeoutMs,
                                 std::shared_ptr<InstrumentSession>* out) {
    std::unique_ptr<Transport> transport;
    const ViStatus st = OpenTransport(name, openTimeoutMs, &transport);
    if (st < 0) return st;
    out->reset(new InstrumentSession(name, std::move(transport)));
    return VI_SUCCESS;
}

namespace {

// The name a resource is locked under: the canonical name with the host in ASCII lower case,
// since host names are compared without case ("LocalHost" is "localhost"); paths and serial
// numbers keep theirs.
std::string LockKey(const ResourceName& name) {
    std::string key = name.canonical;
    if (name.kind == ResourceKind::kSerial || name.kind == ResourceKind::kUsb || name.host.empty()) return key;
    const size_t at = key.find(name.host, key.find("::"));
    if (at == std::string::npos) return key;
    for (size_t i = at; i < at + name.host.size(); ++i)
        if (key[i] >= 'A' && key[i] <= 'Z') key[i] = static_cast<char>(key[i] - 'A' + 'a');
    return key;
}

}  // namespace

InstrumentSession::InstrumentSession(const ResourceName& name, std::unique_ptr<Transport> transport)
    : name_(name),
      lockKey_(LockKey(name)),
      transport_(std::move(transport)),
      reader_(*transport_),
      // A raw socket has no END, so replies can only be framed by their line feed.
      termcharEnabled_(name.kind == ResourceKind::kTcpSocket),
      events_(std::make_shared<SessionEvents>()) {}

ReadTermination InstrumentSession::Termination() const { return transport_->Termination(termcharEnabled_, termchar_); }

ViStatus InstrumentSession::Close() {
    // Wake a blocked call first, so that the lock below is free at once; then end the event
    // thread (a handler inside a call returns promptly, since the line is cancelled).
    transport_->Cancel();
    closing_ = true;
    LockTable::Instance().WakeWaiters();
    events_->Shutdown();
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    closed_ = true;
    bool heldExclusive = false;
    // The device's lock goes with the link itself.
    LockTable::Instance().ReleaseAll(lockKey_, this, &heldExclusive);
    transport_->Close();
    ReleaseTransport(name_);
    return VI_SUCCESS;
}

ViStatus InstrumentSession::Access() const { return LockTable::Instance().CheckAccess(lockKey_, this); }

ViStatus InstrumentSession::Read(ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    size_t got = 0;
    const ViStatus st = reader_.Read(buffer, count, Termination(), IoDeadline(), &got);
    NoteReadEnd(st);
    *returnCount = static_cast<ViUInt32>(got);
    return st;
}

ViStatus InstrumentSession::WriteLocked(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) {
    // Where a new message ends the unread rest of the last reply, what is buffered of it goes too.
    if (transport_->NewMessageDropsUnreadReply()) reader_.Discard();
    wroteSinceReplyEnd_ = true;
    return transport_->WriteMessage(data, length, End(), deadline, written);
}

ViStatus InstrumentSession::Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    size_t written = 0;
    const ViStatus st = WriteLocked(buffer, count, IoDeadline(), &written);
    *returnCount = static_cast<ViUInt32>(written);
    return st;
}

ViStatus InstrumentSession::ReadChunks(ViUInt32 count, const ChunkSink& sink, ViUInt32* total) {
    *total = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const Deadline deadline = IoDeadline();
    std::vector<uint8_t> piece(count < 65536 ? count : 65536);
    ViUInt32 remaining = count;
    ViStatus st = VI_SUCCESS_MAX_CNT;
    while (remaining > 0) {
        const size_t want = remaining < piece.size() ? remaining : piece.size();
        size_t got = 0;
        st = reader_.Read(piece.data(), want, Termination(), deadline, &got);
        NoteReadEnd(st);
        if (got > 0) {
            const ViStatus sunk = sink(piece.data(), got);
            if (sunk < 0) return sunk;
            *total += static_cast<ViUInt32>(got);
            remaining -= static_cast<ViUInt32>(got);
        }
        // Only a piece that filled up goes on: END, the termination character or a failure ends the read.
        if (st != VI_SUCCESS_MAX_CNT) return st;
    }
    return st;
}

ViStatus InstrumentSession::ReadStoppable(ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount,
                                          const std::atomic<bool>& stop) {
    constexpr ViUInt32 kSliceMs = 50;
    *returnCount = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const Deadline deadline = IoDeadline();
    size_t total = 0;
    for (;;) {
        if (stop) return VI_ERROR_ABORT;
        const int left = deadline.PollTimeoutMs();
        const ViUInt32 slice =
            left < 0 || static_cast<ViUInt32>(left) > kSliceMs ? kSliceMs : static_cast<ViUInt32>(left);
        size_t got = 0;
        const ViStatus st = reader_.Read(buffer + total, count - total, Termination(), Deadline::AfterMs(slice), &got);
        NoteReadEnd(st);
        total += got;
        *returnCount = static_cast<ViUInt32>(total);
        if (st != VI_ERROR_TMO) return st;
        if (deadline.Expired()) return VI_ERROR_TMO;
    }
}

ViStatus InstrumentSession::WriteChunks(const ChunkSource& source, ViUInt32* total) {
    *total = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const Deadline deadline = IoDeadline();
    // One piece is read ahead, so that END goes with the last piece that has bytes.
    std::vector<uint8_t> current(65536), next(65536);
    size_t currentLength = 0;
    ViStatus st = source(current.data(), current.size(), &currentLength);
    if (st < 0) return st;
    for (;;) {
        size_t nextLength = 0;
        if (currentLength > 0) {
            st = source(next.data(), next.size(), &nextLength);
            if (st < 0) return st;
        }
        const bool last = nextLength == 0;
        const WriteEnd end{sendEndEnabled_ && last, termchar_};
        size_t written = 0;
        st = transport_->WriteMessage(current.data(), currentLength, end, deadline, &written);
        *total += static_cast<ViUInt32>(written);
        if (st < 0 || last) return st;
        current.swap(next);
        currentLength = nextLength;
    }
}

ViStatus InstrumentSession::PrintfLocked(const char* format, va_list* args, const Deadline& deadline) {
    std::string text;
    const ViStatus st = FormatText(format, args, &text);
    if (st < 0) return st;
    // The formatted write buffer goes out at the end of each call, as one message.
    size_t written = 0;
    return WriteLocked(reinterpret_cast<const uint8_t*>(text.data()), text.size(), deadline, &written);
}

ViStatus InstrumentSession::ScanfLocked(const char* format, va_list* args, const Deadline& deadline) {
    SessionMessage message(reader_, Termination(), deadline);
    const ViStatus st = ScanText(format, args, message);
    // A format that stopped inside the message leaves its rest, maybe still on the way.
    if (st < 0 || !message.Ended()) staleInput_ = true;
    return st;
}

ViStatus InstrumentSession::Printf(const char* format, va_list* args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    return PrintfLocked(format, args, IoDeadline());
}

ViStatus InstrumentSession::Scanf(const char* format, va_list* args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    return ScanfLocked(format, args, IoDeadline());
}

ViStatus InstrumentSession::Queryf(const char* writeFormat, const char* readFormat, va_list* args) {
    ViStatus st = CheckWriteFormat(writeFormat);
    if (st >= 0) st = CheckReadFormat(readFormat);
    if (st < 0) return st;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    // Write and read each get the full time-out, as two separate calls would.
    st = PrintfLocked(writeFormat, args, IoDeadline());
    if (st < 0) return st;
    return ScanfLocked(readFormat, args, IoDeadline());
}

void InstrumentSession::DiscardInputLocked(bool line) {
    // Bytes buffered past a message end came in one piece with it: more may wait on the line.
    if (line || staleInput_ || reader_.Buffered() > 0) {
        transport_->DiscardPendingInput();
        staleInput_ = false;
    }
    reader_.Discard();
}

ViStatus InstrumentSession::Flush(ViUInt16 mask) {
    const ViUInt16 all = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD | VI_IO_IN_BUF |
                         VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    auto both = [mask](ViUInt16 a, ViUInt16 b) { return (mask & a) && (mask & b); };
    if (mask == 0 || (mask & ~all) != 0 || both(VI_READ_BUF, VI_READ_BUF_DISCARD) ||
        both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) || both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD) ||
        both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD))
        return VI_ERROR_INV_MASK;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    // Formatted and plain reads share one buffer, and formatted writes never stay buffered
    // past their call, so the formatted and the I/O buffers are flushed alike.
    // The I/O buffer discard always drains the line; the read buffer discard only when a read
    // left something behind.
    if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD))
        DiscardInputLocked((mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) != 0);
    if (mask & (VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD)) transport_->DiscardPendingOutput();
    if (mask & (VI_WRITE_BUF | VI_IO_OUT_BUF)) return transport_->DrainOutput(IoDeadline());
    return VI_SUCCESS;
}

ViStatus InstrumentSession::WriteText(const char* text, const Deadline& deadline) {
    size_t n = 0;
    return WriteLocked(reinterpret_cast<const uint8_t*>(text), std::strlen(text), deadline, &n);
}

ViStatus InstrumentSession::ReadStb(ViUInt16* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    const Deadline deadline = IoDeadline();
    ViStatus st = transport_->ReadStatusByte(deadline, status);
    if (st != VI_ERROR_NSUP_OPER) return st;
    // A byte stream has no serial poll; the IEEE 488.2 string protocol asks for it in text. On a
    // socket it is the only way there is, so "*STB?" is sent under VI_PROT_NORMAL as well; a
    // serial line asks for VI_PROT_4882_STRS, since what is on its other end may speak no 488.2.
    if (ioProtocol_ != VI_PROT_4882_STRS && name_.kind != ResourceKind::kTcpSocket) return VI_ERROR_NSUP_OPER;
    st = WriteText("*STB?\n", deadline);
    if (st < 0) return st;
    uint8_t reply[64] = {};
    size_t n = 0;
    st = reader_.Read(reply, sizeof reply - 1, Termination(), deadline, &n);
    NoteReadEnd(st);
    if (st < 0) return st;
    if (st == VI_SUCCESS_MAX_CNT) return VI_ERROR_IO;
    const char* p = reinterpret_cast<const char*>(reply);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+') ++p;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || v > 0xFFFF ||
        !(*end == '\0' || *end == '\n' || *end == '\r' || *end == ' ' || *end == '\t' || *end == ';'))
        return VI_ERROR_IO;
    *status = static_cast<ViUInt16>(v);
    return VI_SUCCESS;
}

ViStatus InstrumentSession::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    const Deadline deadline = IoDeadline();
    reader_.Discard();
    // Replies the device had under way may still arrive after the clear.
    staleInput_ = true;
    const ViStatus st = transport_->DeviceClear(deadline);
    if (st != VI_ERROR_NSUP_OPER) return st;
    transport_->DiscardPendingInput();
    if (name_.kind == ResourceKind::kTcpSocket && wroteSinceReplyEnd_) DrainUntilQuietLocked(deadline);
    if (ioProtocol_ == VI_PROT_4882_STRS) {
        transport_->DiscardPendingOutput();
        return WriteText("*CLS\n", deadline);
    }
    return transport_->SendClearSignal();
}

void InstrumentSession::DrainUntilQuietLocked(const Deadline& deadline) {
    uint8_t scrap[4096];
    for (;;) {
        size_t got = 0;
        const ViStatus st = transport_->ReadSome(scrap, sizeof scrap, deadline.CappedAt(kSocketClearQuietMs), &got);
        if (st < 0 || deadline.Expired()) break;  // quiet, closed, or out of time
    }
    wroteSinceReplyEnd_ = false;
}

ViStatus InstrumentSession::AssertTrigger(ViUInt16 protocol) {
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    const Deadline deadline = IoDeadline();
    const ViStatus st = transport_->AssertTrigger(deadline);
    if (st != VI_ERROR_NSUP_OPER) return st;
    if (ioProtocol_ != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    return WriteText("*TRG\n", deadline);
}

ViStatus InstrumentSession::GpibControlRen(ViUInt16 mode) {
    static_assert(VI_GPIB_REN_DEASSERT == 0 && VI_GPIB_REN_ADDRESS_GTL == 6, "RemoteLocal follows the modes");
    if (mode > VI_GPIB_REN_ADDRESS_GTL) return VI_ERROR_INV_MODE;
    const RemoteLocal request = static_cast<RemoteLocal>(mode);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if (const ViStatus denied = Access()) return denied;
    return transport_->SetRemoteLocal(request, IoDeadline());
}

ViStatus InstrumentSession::Lock(ViAccessMode type, ViUInt32 timeoutMs, const char* requestedKey, char* accessKey) {
    if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    const std::string key = (type == VI_SHARED_LOCK && requestedKey) ? requestedKey : "";
    if (key.size() >= VI_FIND_BUFLEN) return VI_ERROR_INV_ACCESS_KEY;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return kClosed;
    }
    // The wait for another session happens outside the I/O lock, so this session's own
    // handlers and other callers are not held up by it.
    const Deadline deadline = Deadline::AfterMs(timeoutMs);
    std::string granted;
    bool firstExclusive = false;
    bool firstShared = false;
    ViStatus st = LockTable::Instance().Lock(lockKey_, this, type, key, deadline, &granted, &firstExclusive,
                                             &firstShared, &closing_);
    if (st < 0) return st;
    if (firstShared) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ViStatus device =
            closed_ ? kClosed : transport_->LockDeviceShared(granted, deadline.RemainingMs(), deadline);
        if (device < 0) {
            LockTable::Instance().UndoShared(lockKey_, this);
            return device;
        }
    }
    if (firstExclusive) {
        std::lock_guard<std::mutex> lock(mutex_);
        const ViStatus device = closed_ ? kClosed : transport_->LockDevice(deadline.RemainingMs(), deadline);
        if (device < 0) {
            LockTable::Instance().UndoExclusive(lockKey_, this);
            return device;
        }
    }
    if (type == VI_SHARED_LOCK && accessKey) {
        std::memcpy(accessKey, granted.c_str(), granted.size() + 1);
    }
    return st;
}

ViStatus InstrumentSession::Unlock() {
    bool lastExclusive = false;
    bool lastShared = false;
    const ViStatus st = LockTable::Instance().Unlock(lockKey_, this, &lastExclusive, &lastShared);
    if (st < 0 || !(lastExclusive || lastShared)) return st;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const ViStatus device =
        lastExclusive ? transport_->UnlockDevice(IoDeadline()) : transport_->UnlockDeviceShared(IoDeadline());
    return device < 0 ? device : st;
}

ViStatus InstrumentSession::InstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return events_->InstallHandler(eventType, handler, userHandle);
}

ViStatus InstrumentSession::UninstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return events_->UninstallHandler(eventType, handler, userHandle);
}

ViStatus InstrumentSession::EnableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    if (!SupportedEventType(eventType)) return VI_ERROR_INV_EVENT;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    // The I/O lock orders this against DisableEvent, so the line's delivery follows the last call.
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    bool first = false;
    const ViStatus st = events_->EnableEvent(eventType, mechanism, &first);
    if (st < 0 || !first || eventType != VI_EVENT_SERVICE_REQ) return st;
    const ViStatus line = transport_->EnableServiceRequests(events_, true, IoDeadline());
    if (line < 0) {
        bool none = false;
        (void)events_->DisableEvent(eventType, VI_ALL_MECH, &none);
        return line;
    }
    return st;
}

ViStatus InstrumentSession::DisableEvent(ViEventType eventType, ViUInt16 mechanism) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    bool none = false;
    const ViStatus st = events_->DisableEvent(eventType, mechanism, &none);
    if (st != VI_SUCCESS || events_->Mechanisms(VI_EVENT_SERVICE_REQ) != 0) return st;
    if (eventType != VI_EVENT_SERVICE_REQ && eventType != VI_ALL_ENABLED_EVENTS) return st;
    const ViStatus line = transport_->EnableServiceRequests(std::weak_ptr<EventSink>(), false, IoDeadline());
    return line < 0 ? line : st;
}

ViStatus InstrumentSession::DiscardEvents(ViEventType eventType, ViUInt16 mechanism) {
    return events_->DiscardEvents(eventType, mechanism);
}

ViStatus InstrumentSession::WaitOnEvent(ViEventType eventType, ViUInt32 timeoutMs, ViEventType* outType,
                                        ViEvent* outEvent) {
    return events_->WaitOnEvent(eventType, timeoutMs, outType, outEvent);
}

ViStatus InstrumentSession::GetAttribute(ViAttr attribute, AttrValue* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const bool socket = name_.kind == ResourceKind::kTcpSocket;
    const bool serial = name_.kind == ResourceKind::kSerial;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            *value = AttrValue::U32(timeoutMs_);
            return VI_SUCCESS;
        case VI_ATTR_INTF_TYPE:
            *value = AttrValue::U16(serial                             ? VI_INTF_ASRL
                                    : name_.kind == ResourceKind::kUsb ? VI_INTF_USB
                                                                       : VI_INTF_TCPIP);
            return VI_SUCCESS;
        case VI_ATTR_INTF_NUM:
            *value = AttrValue::U16(name_.board);
            return VI_SUCCESS;
        case VI_ATTR_RSRC_NAME:
            *value = AttrValue::Text(name_.canonical);
            return VI_SUCCESS;
        case VI_ATTR_RSRC_CLASS:
            *value = AttrValue::Text(socket ? "SOCKET" : "INSTR");
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR:
            *value = AttrValue::U8(termchar_);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            *value = AttrValue::Bool(termcharEnabled_);
            return VI_SUCCESS;
        case VI_ATTR_SEND_END_EN:
            *value = AttrValue::Bool(sendEndEnabled_);
            return VI_SUCCESS;
        case VI_ATTR_IO_PROT:
            *value = AttrValue::U16(ioProtocol_);
            return VI_SUCCESS;
        case VI_ATTR_RD_BUF_SIZE:
        case VI_ATTR_WR_BUF_SIZE:
            *value = AttrValue::U32(BufferedReader::kCapacity);
            return VI_SUCCESS;
        case VI_ATTR_MAX_QUEUE_LENGTH:
            *value = AttrValue::U32(events_->MaxQueueLength());
            return VI_SUCCESS;
        case VI_ATTR_RSRC_LOCK_STATE:
            *value = AttrValue::U32(LockTable::Instance().State(lockKey_));
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            *value = AttrValue::Addr(userData_);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_AVAIL_NUM:
            if (!serial) return VI_ERROR_NSUP_ATTR;
            *value = AttrValue::U32(reader_.Buffered() + transport_->PendingInputBytes());
            return VI_SUCCESS;
        case VI_ATTR_FILE_APPEND_EN:
            *value = AttrValue::Bool(fileAppend_);
            return VI_SUCCESS;
        // What the library does, in the values a full VISA gives these attributes: no line
        // here has DMA; the read buffer keeps what a read left (VI_FLUSH_DISABLE); formatted
        // writes leave at the end of each call (VI_FLUSH_ON_ACCESS); END always ends a read;
        // the only trigger is the software one.
        case VI_ATTR_DMA_ALLOW_EN:
        case VI_ATTR_SUPPRESS_END_EN:
            *value = AttrValue::Bool(false);
            return VI_SUCCESS;
        case VI_ATTR_RD_BUF_OPER_MODE:
            *value = AttrValue::U16(VI_FLUSH_DISABLE);
            return VI_SUCCESS;
        case VI_ATTR_WR_BUF_OPER_MODE:
            *value = AttrValue::U16(VI_FLUSH_ON_ACCESS);
            return VI_SUCCESS;
        case VI_ATTR_TRIG_ID:
            if (socket) return VI_ERROR_NSUP_ATTR;  // an INSTR attribute
            *value = AttrValue::U16(static_cast<ViUInt16>(VI_TRIG_SW));
            return VI_SUCCESS;
        case VI_ATTR_INTF_INST_NAME:
            *value = AttrValue::Text(InterfaceInstanceName(name_));
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_IS_HISLIP:
            if (name_.kind == ResourceKind::kVxi11) {
                *value = AttrValue::Bool(false);
                return VI_SUCCESS;
            }
            return transport_->GetAttribute(attribute, value);
        case VI_ATTR_MANF_NAME:
        case VI_ATTR_MODEL_NAME:
            if (IsLan(name_.kind)) {
                // What the instrument announced by mDNS, where a find of this process heard it.
                MdnsInstrument announced;
                const bool known = DiscoveredDetails(name_.canonical, &announced);
                const std::string& text = attribute == VI_ATTR_MANF_NAME ? announced.manufacturer : announced.model;
                *value = AttrValue::Text(known ? text : std::string());
                return VI_SUCCESS;
            }
            return transport_->GetAttribute(attribute, value);
        default:
            if (LibraryAttribute(attribute, value) == VI_SUCCESS) return VI_SUCCESS;
            return transport_->GetAttribute(attribute, value);
    }
}

ViStatus InstrumentSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE: {
            if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            const ViUInt32 smallest = SmallestTimeoutMs(name_.kind);
            timeoutMs_ = value < smallest ? smallest : static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        }
        case VI_ATTR_INTF_TYPE:
        case VI_ATTR_INTF_NUM:
        case VI_ATTR_RSRC_NAME:
        case VI_ATTR_RSRC_CLASS:
        case VI_ATTR_RD_BUF_SIZE:
        case VI_ATTR_WR_BUF_SIZE:
        case VI_ATTR_RSRC_LOCK_STATE:
            return VI_ERROR_ATTR_READONLY;
        case VI_ATTR_TERMCHAR:
            if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            termchar_ = static_cast<uint8_t>(value);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            termcharEnabled_ = value == VI_TRUE;
            return VI_SUCCESS;
        case VI_ATTR_SEND_END_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            sendEndEnabled_ = value == VI_TRUE;
            return VI_SUCCESS;
        case VI_ATTR_IO_PROT:
            if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
            ioProtocol_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        case VI_ATTR_MAX_QUEUE_LENGTH:
            if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            events_->SetMaxQueueLength(static_cast<ViUInt32>(value));
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            userData_ = value;
            return VI_SUCCESS;
        case VI_ATTR_FILE_APPEND_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            fileAppend_ = value == VI_TRUE;
            return VI_SUCCESS;
        // Each of these has one state here (see GetAttribute): that state is taken, the others
        // are refused, except the buffer modes a caller commonly sets to their usual defaults,
        // which are accepted with a warning and change nothing.
        case VI_ATTR_DMA_ALLOW_EN:
        case VI_ATTR_SUPPRESS_END_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            return value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_RD_BUF_OPER_MODE:
            if (value == VI_FLUSH_DISABLE) return VI_SUCCESS;
            return value == VI_FLUSH_ON_ACCESS ? VI_WARN_NSUP_ATTR_STATE : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_WR_BUF_OPER_MODE:
            if (value == VI_FLUSH_ON_ACCESS) return VI_SUCCESS;
            return value == VI_FLUSH_WHEN_FULL ? VI_WARN_NSUP_ATTR_STATE : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_TRIG_ID:
            if (name_.kind == ResourceKind::kTcpSocket) return VI_ERROR_NSUP_ATTR;
            // VI_TRIG_SW is -1: taken as a 16-bit or as a wider value.
            return (value & 0xFFFF) == 0xFFFF && (value >> 16 == 0 || ~value >> 16 == 0) ? VI_SUCCESS
                                                                                         : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_INTF_INST_NAME:
            return VI_ERROR_ATTR_READONLY;
        case VI_ATTR_MANF_NAME:
        case VI_ATTR_MODEL_NAME:
            if (IsLan(name_.kind)) return VI_ERROR_ATTR_READONLY;
            return transport_->SetAttribute(attribute, value);
        default:
            if (SetLibraryAttribute(attribute) == VI_ERROR_ATTR_READONLY) return VI_ERROR_ATTR_READONLY;
            return transport_->SetAttribute(attribute, value);
    }
}

}  // namespace zxvisa
