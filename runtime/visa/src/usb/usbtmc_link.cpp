#include "usb/usbtmc_link.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zxvisa {

using namespace usbtmc;

namespace {

// A device that keeps answering with empty transfers, foreign bTags or a pending clear is
// broken: these bound how long we humour it within one call.
constexpr int kMaxEmptyReads = 8;
constexpr int kMaxStaleTransfers = 4;
constexpr int kMaxStatusNotifications = 16;
constexpr int kMaxClearChecks = 1000;
constexpr int kMaxAbortChecks = 16;
// Aborting a read that timed out is cleanup after the call's deadline has passed: it gets a
// short bound of its own.
constexpr ViUInt32 kAbortMs = 500;
// The abort's own requests get what is left of kAbortMs once the bus has had its wait for the
// cancelled transfer, and its own such wait for a request of the abort that gets no answer.
constexpr ViUInt32 kAbortRequestsMs = kAbortMs - 2 * kBusCancelWaitMs;

}  // namespace

UsbtmcLink::UsbtmcLink(UsbOperations& usb, uint32_t maxTransfer)
    : usb_(usb), maxTransfer_(std::max<uint32_t>(1, maxTransfer)) {}

uint8_t UsbtmcLink::TakeTag() {
    tag_ = NextTag(tag_);
    return tag_;
}

ViStatus UsbtmcLink::WriteMessage(const uint8_t* data, size_t length, bool sendEnd, const Deadline& deadline,
                                  size_t* written) {
    *written = 0;
    size_t at = 0;
    do {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(length - at, maxTransfer_));
        const bool last = at + n == length;
        const std::vector<uint8_t> transfer = EncodeDevDepMsgOut(TakeTag(), data + at, n, last && sendEnd);
        size_t sent = 0;
        const ViStatus status = usb_.BulkOut(transfer.data(), transfer.size(), deadline, &sent);
        if (status != VI_SUCCESS) {
            if (sent > kHeaderSize) *written = at + std::min<size_t>(n, sent - kHeaderSize);
            return status;
        }
        at += n;
        *written = at;
    } while (at < length);
    return VI_SUCCESS;
}

ViStatus UsbtmcLink::RequestTransfer(size_t capacity, bool termcharEnabled, uint8_t termchar,
                                     const Deadline& deadline) {
    const uint32_t want = static_cast<uint32_t>(std::min<size_t>(capacity, maxTransfer_));
    const uint8_t tag = TakeTag();
    uint8_t request[kHeaderSize];
    EncodeRequestDevDepMsgIn(tag, want, termcharEnabled, termchar, request);
    size_t sent = 0;
    ViStatus status = usb_.BulkOut(request, sizeof request, deadline, &sent);
    if (status != VI_SUCCESS) return status;
    pendingTag_ = tag;

    // Whole packets: a device may only end a transfer with a short packet, and a buffer that
    // stops inside one makes the host controller fail the transfer (an overflow) instead of
    // handing us what a misbehaving device sent for us to judge.
    const size_t packet = std::max<size_t>(1, usb_.Interface().maxPacket);
    const size_t need = kHeaderSize + want + Padding(want);
    in_.resize((need + packet - 1) / packet * packet);
    size_t have = 0;
    int empty = 0;
    int stale = 0;
    Header header;
    bool headerOk = false;
    for (;;) {
        size_t got = 0;
        status = usb_.BulkIn(in_.data() + have, in_.size() - have, deadline, &got);
        if (status == VI_ERROR_TMO) AbortBulkIn(tag);
        if (status != VI_SUCCESS) return status;
        if (got == 0 && ++empty > kMaxEmptyReads) return VI_ERROR_IO;
        have += got;
        // A short packet ends the transfer: if the header promised more, nothing more comes.
        const bool ended = got % packet != 0;
        if (ended && (have < kHeaderSize || (headerOk && have < kHeaderSize + header.transferSize))) {
            pendingTag_ = 0;
            return VI_ERROR_IO;
        }
        if (!headerOk) {
            if (have < kHeaderSize) continue;
            const Check check = DecodeDevDepMsgIn(in_.data(), have, tag, want, &header);
            if (check == Check::kWrongTag && abandonedTag_ != 0 && header.tag == abandonedTag_ &&
                ++stale <= kMaxStaleTransfers) {
                // The late answer to the read we abandoned: drop all of it and keep waiting.
                status = DropRestOfTransfer(kHeaderSize + header.transferSize + Padding(header.transferSize), have, got,
                                            deadline);
                if (status == VI_ERROR_TMO) AbortBulkIn(tag);
                if (status != VI_SUCCESS) return status;
                have = 0;
                continue;
            }
            if (check != Check::kOk) {
                AbortBulkIn(tag);
                return VI_ERROR_IO;
            }
            headerOk = true;
            if (ended && have < kHeaderSize + header.transferSize) {
                pendingTag_ = 0;
                return VI_ERROR_IO;
            }
        }
        if (have >= kHeaderSize + header.transferSize) break;
    }
    pendingTag_ = 0;
    inAt_ = kHeaderSize;
    inEnd_ = kHeaderSize + header.transferSize;
    inEom_ = (header.attributes & kAttrEom) != 0;
    inActive_ = true;
    return VI_SUCCESS;
}

ViStatus UsbtmcLink::ReadChunk(uint8_t* buf, size_t capacity, bool termcharEnabled, uint8_t termchar,
                               const Deadline& deadline, size_t* got, bool* end) {
    *got = 0;
    *end = false;
    if (capacity == 0) return VI_SUCCESS;
    for (int empty = 0; !inActive_ || inAt_ == inEnd_;) {
        if (inActive_ && inEom_) {  // an empty message
            inActive_ = false;
            *end = true;
            return VI_SUCCESS;
        }
        if (inActive_ && ++empty > kMaxEmptyReads) {
            inActive_ = false;
            return VI_ERROR_IO;
        }
        const ViStatus status = RequestTransfer(capacity, termcharEnabled, termchar, deadline);
        if (status != VI_SUCCESS) return status;
    }
    const size_t n = std::min(capacity, inEnd_ - inAt_);
    std::copy(in_.begin() + static_cast<std::ptrdiff_t>(inAt_), in_.begin() + static_cast<std::ptrdiff_t>(inAt_ + n),
              buf);
    inAt_ += n;
    *got = n;
    if (inAt_ == inEnd_) {
        inActive_ = false;
        *end = inEom_;
    }
    return VI_SUCCESS;
}

ViStatus UsbtmcLink::DropRestOfTransfer(size_t transferBytes, size_t have, size_t lastGot, const Deadline& deadline) {
    // A short last piece ended the transfer already, whatever its header claimed.
    if (have >= transferBytes || lastGot % std::max<size_t>(1, usb_.Interface().maxPacket) != 0) return VI_SUCCESS;
    for (size_t left = transferBytes - have; left > 0;) {
        size_t got = 0;
        const ViStatus status = usb_.BulkIn(in_.data(), in_.size(), deadline, &got);
        if (status != VI_SUCCESS) return status;
        if (got == 0 || got >= left) return VI_SUCCESS;
        left -= got;
    }
    return VI_SUCCESS;
}

void UsbtmcLink::AbortCutOffRead() {
    if (pendingTag_ != 0) AbortBulkIn(pendingTag_);
}

void UsbtmcLink::AbortBulkIn(uint8_t tag) {
    inActive_ = false;
    pendingTag_ = 0;
    abandonedTag_ = tag;
    const Deadline deadline = Deadline::AfterMs(kAbortRequestsMs);
    const uint8_t endpoint = usb_.Interface().bulkIn;
    uint8_t reply[8];
    size_t got = 0;
    if (usb_.ControlIn(RequestType(kInitiateAbortBulkIn), kInitiateAbortBulkIn, tag, endpoint, reply, 2, deadline,
                       &got) != VI_SUCCESS ||
        got < 1 || reply[0] != kStatusSuccess)
        return;  // nothing in progress on the device, or it cannot say
    for (int i = 0; i < kMaxAbortChecks; ++i) {
        if (usb_.ControlIn(RequestType(kCheckAbortBulkInStatus), kCheckAbortBulkInStatus, 0, endpoint, reply, 8,
                           deadline, &got) != VI_SUCCESS ||
            got < 1 || reply[0] != kStatusPending)
            return;
        // Still pending: the device has data queued for the aborted transfer; read and drop it.
        std::vector<uint8_t> drop(usb_.Interface().maxPacket);
        size_t dropped = 0;
        (void)usb_.BulkIn(drop.data(), drop.size(), deadline, &dropped);
    }
}

ViStatus UsbtmcLink::ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
    const UsbInterface& iface = usb_.Interface();
    statusTag_ = NextStatusTag(statusTag_);
    if (iface.interruptIn != 0 && mailbox_ != nullptr) mailbox_->Expect(statusTag_);
    uint8_t raw[3];
    size_t got = 0;
    ViStatus st = usb_.ControlIn(RequestType(kReadStatusByte), kReadStatusByte, statusTag_, iface.number, raw,
                                 sizeof raw, deadline, &got);
    if (st != VI_SUCCESS) return st;
    StatusByteReply reply;
    if (!DecodeStatusByteReply(raw, got, &reply) || reply.status != kStatusSuccess || reply.tag != statusTag_)
        return VI_ERROR_IO;
    if (iface.interruptIn == 0) {
        *status = reply.statusByte;
        return VI_SUCCESS;
    }
    if (mailbox_ != nullptr) {
        uint8_t stb = 0;
        st = mailbox_->Wait(statusTag_, deadline, &stb);
        if (st == VI_SUCCESS) *status = stb;
        return st;
    }
    for (int i = 0; i < kMaxStatusNotifications; ++i) {
        uint8_t note[2];
        st = usb_.InterruptIn(note, sizeof note, deadline, &got);
        if (st != VI_SUCCESS) return st;
        Notification n;
        if (!DecodeNotification(note, got, &n)) continue;
        if (n.kind == Notification::kServiceRequest) ++serviceRequests_;
        if (n.kind == Notification::kStatusByte && n.tag == statusTag_) {
            *status = n.statusByte;
            return VI_SUCCESS;
        }
    }
    return VI_ERROR_IO;
}

ViStatus UsbtmcLink::GetCapabilities(const Deadline& deadline, Capabilities* out) {
    uint8_t raw[24] = {};
    size_t got = 0;
    const ViStatus st = usb_.ControlIn(RequestType(kGetCapabilities), kGetCapabilities, 0, usb_.Interface().number, raw,
                                       sizeof raw, deadline, &got);
    if (st != VI_SUCCESS) return st;
    if (!DecodeCapabilities(raw, got, out) || out->status != kStatusSuccess) return VI_ERROR_IO;
    return VI_SUCCESS;
}

ViStatus UsbtmcLink::InterfaceRequest(uint8_t request, uint16_t value, const Deadline& deadline) {
    uint8_t reply[1] = {};
    size_t got = 0;
    const ViStatus st =
        usb_.ControlIn(RequestType(request), request, value, usb_.Interface().number, reply, 1, deadline, &got);
    if (st != VI_SUCCESS) return st;
    return got == 1 && reply[0] == kStatusSuccess ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus UsbtmcLink::AssertTrigger(const Deadline& deadline) {
    uint8_t raw[kHeaderSize];
    EncodeTrigger(TakeTag(), raw);
    size_t sent = 0;
    return usb_.BulkOut(raw, sizeof raw, deadline, &sent);
}

ViStatus UsbtmcLink::DeviceClear(const Deadline& deadline) {
    inActive_ = false;
    pendingTag_ = 0;  // the clear ends every request on the device
    const uint8_t number = usb_.Interface().number;
    uint8_t reply[2];
    size_t got = 0;
    ViStatus st = usb_.ControlIn(RequestType(kInitiateClear), kInitiateClear, 0, number, reply, 1, deadline, &got);
    if (st != VI_SUCCESS) return st;
    if (got < 1 || reply[0] != kStatusSuccess) return VI_ERROR_IO;
    for (int i = 0;; ++i) {
        if (i == kMaxClearChecks) return VI_ERROR_IO;
        st = usb_.ControlIn(RequestType(kCheckClearStatus), kCheckClearStatus, 0, number, reply, 2, deadline, &got);
        if (st != VI_SUCCESS) return st;
        if (got < 1) return VI_ERROR_IO;
        if (reply[0] != kStatusPending) break;
        if (deadline.Expired()) return VI_ERROR_TMO;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (reply[0] != kStatusSuccess) return VI_ERROR_IO;
    return usb_.ClearHalt(UsbPipe::kBulkOut, deadline);
}

}  // namespace zxvisa
