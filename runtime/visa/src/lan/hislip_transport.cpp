#include "lan/hislip_transport.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "lan/hislip_async_channel.hpp"
#include "lan/hislip_event_thread.hpp"
#include "transport/tcp_socket.hpp"
#include "vi_visa.h"

namespace zxvisa {

using namespace hislip;

namespace {

// How much longer than its time-out a lock request waits for the server's answer.
constexpr ViUInt32 kLockAnswerMs = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------
// Opening.

namespace {

// The open sequence reads replies itself: the event thread takes the channel only after it.
ViStatus ReadOpenReply(int fd, const IoWaiter& waiter, Channel channel, const Deadline& deadline, Message* out) {
    MessageAssembler assembler(channel, kMaxControlPayload);
    uint8_t chunk[256];
    for (;;) {
        if (assembler.Next(out)) {
            const Check check = CheckServerHeader(out->header, channel, kMaxControlPayload);
            if (check == Check::kOk) return VI_SUCCESS;
            if (check == Check::kUnknownType || check == Check::kVendorType) continue;
            return VI_ERROR_IO;
        }
        short revents = 0;
        const WaitResult w = waiter.Wait(fd, POLLIN, deadline, &revents);
        if (w != WaitResult::kReady) return WaitStatus(w);
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT); });
        if (n == 0 || (n < 0 && IsConnectionLoss(errno))) return VI_ERROR_RSRC_NFOUND;  // refused after connecting
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return VI_ERROR_IO;
        }
        if (assembler.Append(chunk, static_cast<size_t>(n)) != Check::kOk) return VI_ERROR_IO;
    }
}

// What a refusal at open means to the caller.
ViStatus OpenRefusal(const Message& m) {
    if (m.header.type == kFatalError && m.header.control == kFatalTooManyClients) return VI_ERROR_RSRC_BUSY;
    return VI_ERROR_RSRC_NFOUND;
}

}  // namespace

HislipTransport::HislipTransport() = default;

HislipTransport::~HislipTransport() { Close(); }

ViStatus HislipTransport::Open(const Target& target, const Deadline& deadline, std::unique_ptr<HislipTransport>* out) {
    std::unique_ptr<HislipTransport> t(new HislipTransport());
    if (!t->waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    t->host_ = target.host;
    t->port_ = target.port;
    t->subAddress_ = target.subAddress;
    t->maxMessageKb_ = target.maxMessageKb;
    ViStatus st = ConnectTcp(target.host, target.port, deadline, &t->sync_, &t->address_, &t->waiter_);
    if (st < 0) return st;

    st = t->SendSync(kInitialize, 0, InitializeParameter(kProtocolVersion, kVendorId),
                     reinterpret_cast<const uint8_t*>(target.subAddress.data()), target.subAddress.size(), deadline);
    if (st < 0) return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
    Message reply;
    st = ReadOpenReply(t->sync_.Get(), t->waiter_, Channel::kSync, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.type == kFatalError || reply.header.type == kError) return OpenRefusal(reply);
    if (reply.header.type != kInitializeResponse) return VI_ERROR_IO;
    const InitializeReply init = DecodeInitializeResponse(reply.header);
    if ((init.serverVersion >> 8) == 0) return VI_ERROR_IO;  // no version before 1.0 exists
    t->version_ = std::min(init.serverVersion, kProtocolVersion);
    t->sessionId_ = init.sessionId;

    UniqueFd asyncFd;
    std::string ignored;
    st = ConnectTcp(target.host, target.port, deadline, &asyncFd, &ignored, &t->waiter_);
    if (st < 0) return st;
    st = SendHislipMessage(asyncFd.Get(), t->waiter_, kAsyncInitialize, 0, init.sessionId, nullptr, 0, deadline);
    if (st < 0) return st == VI_ERROR_CONN_LOST ? VI_ERROR_RSRC_NFOUND : st;
    st = ReadOpenReply(asyncFd.Get(), t->waiter_, Channel::kAsync, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.type == kFatalError || reply.header.type == kError) return OpenRefusal(reply);
    if (reply.header.type != kAsyncInitializeResponse) return VI_ERROR_IO;
    t->serverVendor_ = static_cast<uint16_t>(reply.header.parameter & 0xFFFF);

    // The size exchange is the last step read here; the event thread owns the channel after it.
    const std::vector<uint8_t> size = EncodeMaximumMessageSize(uint64_t{target.maxMessageKb} * 1024);
    st = SendHislipMessage(asyncFd.Get(), t->waiter_, kAsyncMaximumMessageSize, 0, 0, size.data(), size.size(),
                           deadline);
    if (st < 0) return st;
    st = ReadOpenReply(asyncFd.Get(), t->waiter_, Channel::kAsync, deadline, &reply);
    if (st < 0) return st;
    uint64_t serverMaximum = 0;
    if (reply.header.type != kAsyncMaximumMessageSizeResponse ||
        !DecodeMaximumMessageSize(reply.payload.data(), reply.payload.size(), &serverMaximum) || serverMaximum == 0)
        return VI_ERROR_IO;
    t->serverMaximum_ = serverMaximum;

    t->async_ = std::make_shared<HislipAsyncChannel>(std::move(asyncFd), t->waiter_);
    if (!HislipEventThread::Instance().Add(t->async_)) return VI_ERROR_SYSTEM_ERROR;
    // A server that starts in overlapped mode is asked for synchronized mode, the one whose
    // Interrupted handling we rely on, through the device-clear exchange.
    if (init.overlapped) {
        st = t->DeviceClear(deadline);
        if (st < 0) return st;
    }
    *out = std::move(t);
    return VI_SUCCESS;
}

bool HislipTransport::Ended() const { return broken_ || (async_ && async_->Failed()); }

ViStatus HislipTransport::ExchangeMaximumSize(const Deadline& deadline) {
    Message reply;
    const std::vector<uint8_t> size = EncodeMaximumMessageSize(uint64_t{maxMessageKb_} * 1024);
    const ViStatus st = async_->Request(kAsyncMaximumMessageSize, 0, 0, std::string(size.begin(), size.end()),
                                        kAsyncMaximumMessageSizeResponse, deadline, &reply);
    if (st < 0) return st;
    uint64_t serverMaximum = 0;
    if (!DecodeMaximumMessageSize(reply.payload.data(), reply.payload.size(), &serverMaximum) || serverMaximum == 0)
        return VI_ERROR_IO;
    serverMaximum_ = serverMaximum;
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The synchronous channel.

ViStatus HislipTransport::SendSync(uint8_t type, uint8_t control, uint32_t parameter, const uint8_t* payload,
                                   size_t length, const Deadline& deadline) {
    if (!sync_.Valid()) return VI_ERROR_CONN_LOST;
    return SendHislipMessage(sync_.Get(), waiter_, type, control, parameter, payload, length, deadline);
}

ViStatus HislipTransport::Fail(uint8_t fatalCode) {
    if (sync_.Valid()) {
        (void)SendSync(kFatalError, fatalCode, 0, nullptr, 0, Deadline::AfterMs(0));
        sync_.Reset();
    }
    if (async_) async_->Cancel();
    broken_ = true;
    inMessage_ = false;
    return VI_ERROR_IO;
}

ViStatus HislipTransport::RecvSync(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
    *got = 0;
    for (;;) {
        if (rxBegin_ < rxEnd_) {
            *got = std::min(capacity, rxEnd_ - rxBegin_);
            std::memcpy(buf, rx_ + rxBegin_, *got);
            rxBegin_ += *got;
            return VI_SUCCESS;
        }
        // A header and a short reply come in one receive; a long payload goes straight to the caller.
        const bool direct = capacity >= sizeof rx_;
        uint8_t* into = direct ? buf : rx_;
        const ssize_t r =
            RetryOnEintr([&] { return ::recv(sync_.Get(), into, direct ? capacity : sizeof rx_, MSG_DONTWAIT); });
        if (r > 0) {
            if (direct) {
                *got = static_cast<size_t>(r);
                return VI_SUCCESS;
            }
            rxBegin_ = 0;
            rxEnd_ = static_cast<size_t>(r);
            continue;
        }
        if (r == 0 || IsConnectionLoss(errno)) return VI_ERROR_CONN_LOST;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(sync_.Get(), POLLIN, deadline, &revents));
        if (waited < 0) return waited;
    }
}

ViStatus HislipTransport::ReadSyncExactly(uint8_t* buf, size_t n, const Deadline& deadline) {
    size_t done = 0;
    while (done < n) {
        size_t got = 0;
        const ViStatus st = RecvSync(buf + done, n - done, deadline, &got);
        if (st < 0) return st;
        done += got;
    }
    return VI_SUCCESS;
}

ViStatus HislipTransport::DropSyncPayload(uint64_t length, const Deadline& deadline) {
    uint8_t sink[1024];
    while (length > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, sizeof sink));
        const ViStatus st = ReadSyncExactly(sink, n, deadline);
        if (st < 0) return st;
        length -= n;
    }
    return VI_SUCCESS;
}

// A header of a message we must read; messages we skip (stale replies, Interrupted) are
// consumed here. A header that breaks the stream ends the session.
ViStatus HislipTransport::ReadSyncHeader(const Deadline& deadline, Header* header) {
    // Bounded by the deadline; a server that only ever sends stale replies is ended by it.
    for (;;) {
        uint8_t raw[kHeaderSize];
        ViStatus st = ReadSyncExactly(raw, sizeof raw, deadline);
        if (st < 0) return st;
        if (DecodeHeader(raw, sizeof raw, header) != Check::kOk) return Fail(kFatalBadHeader);
        const uint64_t accepted = uint64_t{maxMessageKb_} * 1024;
        switch (CheckServerHeader(*header, Channel::kSync, accepted)) {
            case Check::kOk:
                break;
            case Check::kUnknownType:
            case Check::kVendorType:
                // The framing holds: the server learns we did not understand, the call fails.
                st = DropSyncPayload(header->length, deadline);
                if (st < 0) return st;
                (void)SendSync(kError, header->type >= kFirstVendorType ? kErrUnrecognizedVendor : kErrUnrecognizedType,
                               0, nullptr, 0, deadline);
                return VI_ERROR_IO;
            case Check::kTooLong:
                if (header->type == kData || header->type == kDataEnd) {
                    (void)SendSync(kError, kErrMessageTooLarge, 0, nullptr, 0, Deadline::AfterMs(0));
                }
                return Fail(kFatalBadHeader);
            default:
                return Fail(kFatalUnidentified);
        }
        switch (header->type) {
            case kData:
            case kDataEnd:
                // A reply to an earlier message (interrupted, or after a time-out) is dropped.
                if (!AcceptsReply(header->parameter)) {
                    st = DropSyncPayload(header->length, deadline);
                    if (st < 0) return st;
                    continue;
                }
                return VI_SUCCESS;
            case kInterrupted:
                continue;
            case kFatalError:
                (void)DropSyncPayload(header->length, Deadline::AfterMs(0));
                sync_.Reset();
                if (async_) async_->Cancel();
                broken_ = true;
                return VI_ERROR_IO;
            case kError:
                st = DropSyncPayload(header->length, deadline);
                return st < 0 ? st : VI_ERROR_IO;
            default:
                // InitializeResponse or DeviceClearAcknowledge out of turn: not part of a reply.
                st = DropSyncPayload(header->length, deadline);
                if (st < 0) return st;
                continue;
        }
    }
}

ViStatus HislipTransport::ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules,
                                    const Deadline& deadline, size_t* got, bool* end) {
    (void)rules;  // the termination character is the session's to find: HiSLIP has no way to ask
    *got = 0;
    *end = false;
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    for (;;) {
        if (!inMessage_) {
            Header header;
            const ViStatus st = ReadSyncHeader(deadline, &header);
            if (st < 0) return st;
            inMessage_ = true;
            messageIsEnd_ = header.type == kDataEnd;
            messageId_ = header.parameter;
            messageLeft_ = header.length;
        }
        if (!AcceptsReply(messageId_)) {
            // A new message went out while this reply was half read: the rest of it is stale.
            const ViStatus st = DropSyncPayload(messageLeft_, deadline);
            if (st < 0) return st;
            inMessage_ = false;
            continue;
        }
        if (messageLeft_ > 0 && capacity > 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(messageLeft_, capacity));
            const ViStatus st = RecvSync(buf, want, deadline, got);
            if (st < 0) return st;
            messageLeft_ -= *got;
        }
        if (messageLeft_ == 0) {
            inMessage_ = false;
            if (messageIsEnd_) {
                *end = true;
                rmtDelivered_ = true;
                return VI_SUCCESS;
            }
        }
        if (*got > 0) return VI_SUCCESS;
    }
}

uint8_t HislipTransport::RmtControl() {
    const uint8_t control = rmtDelivered_ ? 1 : 0;
    rmtDelivered_ = false;
    return control;
}

uint32_t HislipTransport::TakeMessageId() {
    const uint32_t id = nextId_;
    lastSentId_ = id;
    nextId_ = NextMessageId(nextId_);
    return id;
}

ViStatus HislipTransport::WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end,
                                       const Deadline& deadline, size_t* written) {
    *written = 0;
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    transferred_ = true;
    // Split at what the server accepts; a message of no bytes is still one DataEnd.
    const uint64_t chunk = std::max<uint64_t>(serverMaximum_, 1);
    do {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length - *written, chunk));
        const bool last = *written + n == length;
        const uint8_t type = (last && end.sendEnd) ? kDataEnd : kData;
        const uint32_t id = TakeMessageId();
        // The server answers with the id of the last message it received, Data or DataEnd
        // (a message without END is answered too when it holds a query).
        replyId_ = id;
        anySent_ = true;
        replyDropped_ = false;
        const ViStatus st = SendSync(type, RmtControl(), id, data + *written, n, deadline);
        if (st < 0) return st;
        *written += n;
    } while (*written < length);
    return VI_SUCCESS;
}

ViStatus HislipTransport::DiscardPendingInput() {
    // The rest of the current reply is dropped as it arrives, until the next message goes out.
    replyDropped_ = true;
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// The 488.2 operations.

ViStatus HislipTransport::ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    const ViStatus st = async_->Request(kAsyncStatusQuery, rmtDelivered_ ? 1 : 0, lastSentId_, std::string(),
                                        kAsyncStatusResponse, deadline, &reply);
    if (st < 0) return st;
    *status = reply.header.control;
    return VI_SUCCESS;
}

ViStatus HislipTransport::AssertTrigger(const Deadline& deadline) {
    if (Ended() || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    transferred_ = true;
    return SendSync(kTrigger, RmtControl(), TakeMessageId(), nullptr, 0, deadline);
}

ViStatus HislipTransport::DeviceClear(const Deadline& deadline) {
    if (Ended() || !async_ || !sync_.Valid()) return VI_ERROR_CONN_LOST;
    Message reply;
    ViStatus st =
        async_->Request(kAsyncDeviceClear, 0, 0, std::string(), kAsyncDeviceClearAcknowledge, deadline, &reply);
    if (st < 0) return st;
    // Everything the server sent before it acknowledges the clear is dropped; we ask for
    // synchronized mode (feature bits 0).
    st = SendSync(kDeviceClearComplete, 0, 0, nullptr, 0, deadline);
    if (st < 0) return st;
    if (inMessage_) {
        st = DropSyncPayload(messageLeft_, deadline);
        if (st < 0) return st;
        inMessage_ = false;
    }
    for (;;) {
        uint8_t raw[kHeaderSize];
        st = ReadSyncExactly(raw, sizeof raw, deadline);
        if (st < 0) return st;
        Header header;
        if (DecodeHeader(raw, sizeof raw, &header) != Check::kOk) return Fail(kFatalBadHeader);
        const Check check = CheckServerHeader(header, Channel::kSync, uint64_t{maxMessageKb_} * 1024);
        if (check == Check::kTooLong || check == Check::kWrongChannel) return Fail(kFatalUnidentified);
        st = DropSyncPayload(header.length, deadline);
        if (st < 0) return st;
        if (header.type == kDeviceClearAcknowledge) break;
        if (header.type == kFatalError) return Fail(kFatalUnidentified);
    }
    nextId_ = kFirstMessageId;
    lastSentId_ = kFirstMessageId - 2;
    anySent_ = false;
    rmtDelivered_ = false;
    return VI_SUCCESS;
}

ViStatus HislipTransport::LockShared(const std::string& sharedName, ViUInt32 lockTimeoutMs, const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    // The server answers once it has granted the lock or its time-out has passed, so the
    // answer is waited for a round trip longer than the call's own time-out (even a call
    // without any wait learns what the server did); a grant after that is released at once.
    const Deadline answer = deadline.PlusMs(kLockAnswerMs);
    const ViStatus st =
        async_->Request(kAsyncLock, 1, lockTimeoutMs, sharedName, kAsyncLockResponse, deadline, &reply, &answer);
    if (st < 0) return st;
    switch (reply.header.control) {
        case kLockSuccess:
            return VI_SUCCESS;
        case kLockFailure:
            return VI_ERROR_TMO;  // not granted within the lock time-out
        default:
            return VI_ERROR_RSRC_LOCKED;
    }
}

ViStatus HislipTransport::UnlockDevice(const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    Message reply;
    const ViStatus st =
        async_->Request(kAsyncLock, 0, lastSentId_, std::string(), kAsyncLockResponse, deadline, &reply);
    if (st < 0) return st;
    if (reply.header.control == kLockSuccess || reply.header.control == kLockSharedReleased) return VI_SUCCESS;
    return VI_ERROR_IO;  // the server held no lock of ours
}

ViStatus HislipTransport::SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) {
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    // HiSLIP's remote/local codes are the modes of viGpibControlREN, 0 to 6.
    const uint8_t code = static_cast<uint8_t>(mode);
    Message reply;
    return async_->Request(kAsyncRemoteLocalControl, code, lastSentId_, std::string(), kAsyncRemoteLocalResponse,
                           deadline, &reply);
}

void HislipTransport::SetServiceRequestCallback(std::function<void(ViUInt16)> callback) {
    if (!async_) return;
    // Deliver marks the channel busy before it reads the callback, so after the wait below
    // no call of the old one is left.
    async_->SetCallback(std::move(callback));
    HislipEventThread::Instance().Quiesce(async_.get());
}

ViStatus HislipTransport::EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                                const Deadline& deadline) {
    (void)deadline;  // the server sends service requests unasked: nothing goes on the wire
    if (Ended() || !async_) return VI_ERROR_CONN_LOST;
    if (!enable) {
        SetServiceRequestCallback(nullptr);
        return VI_SUCCESS;
    }
    SetServiceRequestCallback([sink](ViUInt16) {
        if (auto s = sink.lock()) s->RaiseEvent(VI_EVENT_SERVICE_REQ);
    });
    return VI_SUCCESS;
}

// ---------------------------------------------------------------------------------------
// Attributes and lifetime.

ViStatus HislipTransport::GetAttribute(ViAttr attribute, AttrValue* value) const {
    if (TcpipNameAttribute(attribute, address_, host_, subAddress_, value)) return VI_SUCCESS;
    switch (attribute) {
        case VI_ATTR_TCPIP_PORT:
            *value = AttrValue::U16(port_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_IS_HISLIP:
            *value = AttrValue::Bool(true);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_VERSION:
            // ViVersion layout: major in bits 20..31, minor in bits 8..19.
            *value = AttrValue::U32((static_cast<uint64_t>(version_ >> 8) << 20) |
                                    (static_cast<uint64_t>(version_ & 0xFF) << 8));
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB:
            *value = AttrValue::U32(maxMessageKb_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
            *value = AttrValue::Bool(false);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus HislipTransport::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB: {
            if (value == 0 || value > 0xFFFFFFFFu) return VI_ERROR_NSUP_ATTR_STATE;
            // The server has been told our size; it may change only before data has flowed.
            if (transferred_) return VI_ERROR_ATTR_READONLY;
            const ViUInt32 previous = maxMessageKb_;
            maxMessageKb_ = static_cast<ViUInt32>(value);
            const ViStatus st = ExchangeMaximumSize(Deadline::AfterMs(2000));
            if (st < 0) maxMessageKb_ = previous;
            return st;
        }
        case VI_ATTR_TCPIP_HISLIP_OVERLAP_EN:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            // Synchronized mode only: it is what keeps a stale reply from the next query.
            return value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_DEVICE_NAME:
        case VI_ATTR_TCPIP_PORT:
        case VI_ATTR_TCPIP_IS_HISLIP:
        case VI_ATTR_TCPIP_HISLIP_VERSION:
            return VI_ERROR_ATTR_READONLY;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

void HislipTransport::Cancel() {
    waiter_.Cancel();
    if (!async_) return;
    async_->Cancel();
    // Here rather than in Close: Close may run under the session's lock, which a running
    // service-request callback of this session may be waiting for.
    HislipEventThread::Instance().Remove(async_);
}

void HislipTransport::Close() {
    if (async_) {
        async_->Cancel();
        HislipEventThread::Instance().Remove(async_);
        async_->CloseFd();
        async_.reset();
    }
    sync_.Reset();
}

}  // namespace zxvisa
