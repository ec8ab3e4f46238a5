#include "instrument_session.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "formatted_io.h"
#include "serial_port.h"
#include "tcp_socket.h"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// The object outlives its Close: a call that was waiting for mutex_ meanwhile finds closed_ set
// and answers this instead of touching the closed transport.
constexpr ViStatus kClosed = VI_ERROR_INV_OBJECT;

// One formatted read: the message ends at the byte that ends a viRead.
class SessionMessage final : public MessageSource {
public:
    // The reader belongs to the session and must outlive this object. The rules and the deadline
    // are copied, so all bytes of one formatted read share a single time-out instead of each byte
    // starting a new one.
    SessionMessage(BufferedReader& reader, const ReadTermination& rules, const Deadline& deadline)
        : reader_(reader), rules_(rules), deadline_(deadline) {}

    ViStatus Peek(int* byte) override {
        if (ended_) {
            *byte = -1;
            return VI_SUCCESS;
        }
        uint8_t b = 0;
        const ViStatus st = reader_.Peek(deadline_, &b);
        if (st < 0) return st;
        last_ = b;
        *byte = b;
        return VI_SUCCESS;
    }

    void Advance() override {
        reader_.Advance();
        if (rules_.EndsMessage(last_)) ended_ = true;
    }

private:
    BufferedReader& reader_;
    const ReadTermination rules_;
    const Deadline deadline_;
    uint8_t last_ = 0;
    bool ended_ = false;
};

bool ValidMechanism(ViUInt16 m) {
    // VI_HNDLR and VI_SUSPEND_HNDLR exclude each other.
    if (m == 0 || (m & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) != 0) return false;
    return (m & (VI_HNDLR | VI_SUSPEND_HNDLR)) != (VI_HNDLR | VI_SUSPEND_HNDLR);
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
            return VI_ERROR_NSUP_ATTR;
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
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus InstrumentSession::Open(const ResourceName& name, ViUInt32 openTimeoutMs,
                                 std::shared_ptr<InstrumentSession>* out) {
    std::unique_ptr<Transport> transport;
    ViStatus st = VI_SUCCESS;
    if (name.kind == ResourceKind::kTcpSocket) {
        // Callers commonly pass 0 ("no particular limit"): connect within the default time-out.
        const ViUInt32 ms = openTimeoutMs == 0 ? 2000 : openTimeoutMs;
        st = TcpSocket::Connect(name.host, name.port, Deadline::AfterMs(ms), &transport);
    } else {
        st = SerialPort::Open(name.devicePath, &transport);
    }
    if (st < 0) return st;
    out->reset(new InstrumentSession(name, std::move(transport)));
    return VI_SUCCESS;
}

InstrumentSession::InstrumentSession(const ResourceName& name, std::unique_ptr<Transport> transport)
    : name_(name),
      transport_(std::move(transport)),
      reader_(*transport_),
      // A raw socket has no END, so replies can only be framed by their line feed.
      termcharEnabled_(name.kind == ResourceKind::kTcpSocket) {}

// Worked out anew for each read, so a changed termination character or enable flag counts from the
// next read on. The transport has the last word on how the two settings apply.
ReadTermination InstrumentSession::Termination() const { return transport_->Termination(termcharEnabled_, termchar_); }

ViStatus InstrumentSession::Close() {
    transport_->Cancel();
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    closed_ = true;
    handlers_.clear();
    srqMechanisms_ = 0;
    transport_->Close();
    return VI_SUCCESS;
}

ViStatus InstrumentSession::Read(ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    size_t got = 0;
    const ViStatus st = reader_.Read(buffer, count, Termination(), IoDeadline(), &got);
    *returnCount = static_cast<ViUInt32>(got);
    return st;
}

ViStatus InstrumentSession::WriteLocked(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) {
    return transport_->WriteMessage(data, length, End(), deadline, written);
}

ViStatus InstrumentSession::Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    size_t written = 0;
    const ViStatus st = WriteLocked(buffer, count, IoDeadline(), &written);
    *returnCount = static_cast<ViUInt32>(written);
    return st;
}

// The text is built completely before anything is sent, so a format error leaves the device
// untouched. args is a pointer so that the caller's list moves on past the arguments used here,
// which Queryf relies on.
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
    return ScanText(format, args, message);
}

ViStatus InstrumentSession::Printf(const char* format, va_list* args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    return PrintfLocked(format, args, IoDeadline());
}

ViStatus InstrumentSession::Scanf(const char* format, va_list* args) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    return ScanfLocked(format, args, IoDeadline());
}

ViStatus InstrumentSession::Queryf(const char* writeFormat, const char* readFormat, va_list* args) {
    ViStatus st = CheckWriteFormat(writeFormat);
    if (st >= 0) st = CheckReadFormat(readFormat);
    if (st < 0) return st;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    // Write and read each get the full time-out, as two separate calls would.
    st = PrintfLocked(writeFormat, args, IoDeadline());
    if (st < 0) return st;
    return ScanfLocked(readFormat, args, IoDeadline());
}

void InstrumentSession::DiscardInputLocked() {
    reader_.Discard();
    transport_->DiscardPendingInput();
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
    // Formatted and plain reads share one buffer, and formatted writes never stay buffered
    // past their call, so the formatted and the I/O buffers are flushed alike.
    if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) DiscardInputLocked();
    if (mask & (VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD)) transport_->DiscardPendingOutput();
    if (mask & (VI_WRITE_BUF | VI_IO_OUT_BUF)) return transport_->DrainOutput(IoDeadline());
    return VI_SUCCESS;
}

ViStatus InstrumentSession::ReadStb(ViUInt16* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    // A byte stream has no serial poll; the IEEE 488.2 string protocol asks for it in text.
    if (ioProtocol_ != VI_PROT_4882_STRS) return VI_ERROR_NSUP_OPER;
    const Deadline deadline = IoDeadline();
    static const char kQuery[] = "*STB?\n";
    size_t n = 0;
    ViStatus st = WriteLocked(reinterpret_cast<const uint8_t*>(kQuery), sizeof kQuery - 1, deadline, &n);
    if (st < 0) return st;
    uint8_t reply[64] = {};
    st = reader_.Read(reply, sizeof reply - 1, Termination(), deadline, &n);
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
    DiscardInputLocked();
    if (ioProtocol_ == VI_PROT_4882_STRS) {
        transport_->DiscardPendingOutput();
        static const char kClear[] = "*CLS\n";
        size_t n = 0;
        return WriteLocked(reinterpret_cast<const uint8_t*>(kClear), sizeof kClear - 1, IoDeadline(), &n);
    }
    return transport_->SendClearSignal();
}

ViStatus InstrumentSession::InstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    if (!handler) return VI_ERROR_INV_HNDLR_REF;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    handlers_.push_back(Handler{eventType, handler, userHandle});
    return VI_SUCCESS;
}

ViStatus InstrumentSession::UninstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const size_t before = handlers_.size();
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        // VI_ANY_HNDLR removes every handler of the event, whatever its user handle.
        const bool match = it->type == eventType &&
                           (handler == VI_ANY_HNDLR || (it->handler == handler && it->userHandle == userHandle));
        it = match ? handlers_.erase(it) : it + 1;
    }
    if (handlers_.size() == before) return VI_ERROR_INV_HNDLR_REF;
    return VI_SUCCESS;
}

ViStatus InstrumentSession::EnableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    if (eventType != VI_EVENT_SERVICE_REQ) return VI_ERROR_INV_EVENT;
    if (!ValidMechanism(mechanism)) return VI_ERROR_INV_MECH;
    if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    if ((mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) && handlers_.empty()) return VI_ERROR_HNDLR_NINSTALLED;
    // A socket or a serial line never raises a service request: enabling is accepted so that
    // callers work unchanged, and nothing is ever delivered.
    ViUInt16 wanted = mechanism;
    if (wanted & (VI_HNDLR | VI_SUSPEND_HNDLR)) srqMechanisms_ &= static_cast<ViUInt16>(~(VI_HNDLR | VI_SUSPEND_HNDLR));
    const bool already = (srqMechanisms_ & wanted) == wanted;
    srqMechanisms_ |= wanted;
    return already ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
}

ViStatus InstrumentSession::DisableEvent(ViEventType eventType, ViUInt16 mechanism) {
    if (eventType != VI_EVENT_SERVICE_REQ && eventType != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    const ViUInt16 m =
        mechanism == VI_ALL_MECH ? static_cast<ViUInt16>(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR) : mechanism;
    if (m == 0 || (m & ~(VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) != 0) return VI_ERROR_INV_MECH;
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const bool wasEnabled = (srqMechanisms_ & m) != 0;
    srqMechanisms_ &= static_cast<ViUInt16>(~m);
    return wasEnabled ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus InstrumentSession::GetAttribute(ViAttr attribute, AttrValue* value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    const bool socket = name_.kind == ResourceKind::kTcpSocket;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            *value = AttrValue::U32(timeoutMs_);
            return VI_SUCCESS;
        case VI_ATTR_INTF_TYPE:
            *value = AttrValue::U16(socket ? VI_INTF_TCPIP : VI_INTF_ASRL);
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
            *value = AttrValue::U32(maxQueueLength_);
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            *value = AttrValue::Addr(userData_);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_AVAIL_NUM:
            if (socket) return VI_ERROR_NSUP_ATTR;
            *value = AttrValue::U32(reader_.Buffered() + transport_->PendingInputBytes());
            return VI_SUCCESS;
        default:
            return transport_->GetAttribute(attribute, value);
    }
}

ViStatus InstrumentSession::SetAttribute(ViAttr attribute, ViAttrState value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return kClosed;
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            if (value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            timeoutMs_ = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        case VI_ATTR_INTF_TYPE:
        case VI_ATTR_INTF_NUM:
        case VI_ATTR_RSRC_NAME:
        case VI_ATTR_RSRC_CLASS:
        case VI_ATTR_RD_BUF_SIZE:
        case VI_ATTR_WR_BUF_SIZE:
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
            maxQueueLength_ = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        case VI_ATTR_USER_DATA:
            userData_ = value;
            return VI_SUCCESS;
        default:
            return transport_->SetAttribute(attribute, value);
    }
}

}  // namespace zxvisa
