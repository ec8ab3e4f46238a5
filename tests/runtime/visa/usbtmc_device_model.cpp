/*
 * Plays the device side of the host's USB operations in memory. BulkOut stores command bytes until
 * a transfer carries the EOM bit, then looks the whole message up and appends its reply to the
 * output queue, while a read request only records its tag, limit and termchar. BulkIn later turns
 * that pending request and the queued output into one transfer and hands it out, possibly in
 * pieces. ControlIn covers abort, clear and status byte, sharing the notification queue with
 * InterruptIn. Once cancelled, every transfer call fails with VI_ERROR_ABORT.
 */
#include "usbtmc_device_model.hpp"

#include <algorithm>

namespace zxtest {

using namespace zxvisa::usbtmc;

UsbtmcDeviceModel::UsbtmcDeviceModel(Options options) : options_(options) {
    interface_.number = 0;
    interface_.protocol = kProtocolUsb488;
    interface_.bulkOut = 0x02;
    interface_.bulkIn = 0x81;
    // Zero means there is no Interrupt-IN endpoint; InterruptIn and the status byte request both
    // branch on this.
    interface_.interruptIn = options.interruptIn ? 0x83 : 0;
    interface_.maxPacket = 64;
}

// Queues the notification only. The byte given here does not change statusByte_, so a later status
// byte request still reports the value set separately.
void UsbtmcDeviceModel::RaiseServiceRequest(uint8_t stb) {
    Notification n;
    n.kind = Notification::kServiceRequest;
    n.statusByte = stb;
    std::vector<uint8_t> raw(2);
    EncodeNotification(n, raw.data());
    notifications_.push_back(raw);
}

ViStatus UsbtmcDeviceModel::BulkOut(const uint8_t* data, size_t length, const zxvisa::Deadline&, size_t* written) {
    *written = 0;
    if (cancelled_) return VI_ERROR_ABORT;
    // Recorded before any check, so a transfer the device rejects still shows up in OutTransfers.
    outTransfers_.emplace_back(data, data + length);
    Header h;
    // A header the device cannot read halts the endpoint, as a real one does.
    if (DecodeHeader(data, length, &h) != Check::kOk || data[3] != 0) return VI_ERROR_IO;
    switch (h.msgId) {
        case kDevDepMsgOut:
            if (length != kHeaderSize + h.transferSize + Padding(h.transferSize)) return VI_ERROR_IO;
            input_.append(reinterpret_cast<const char*>(data + kHeaderSize), h.transferSize);
            // Without EOM the bytes stay in input_ and the next transfer continues the same
            // message. The lookup needs an exact match of the whole message, terminator included;
            // an unknown one is logged but queues nothing.
            if (h.attributes & kAttrEom) {
                messages_.push_back(input_);
                const auto it = replies_.find(input_);
                if (it != replies_.end()) output_ += it->second;
                input_.clear();
            }
            break;
        case kRequestDevDepMsgIn:
            if (length != kHeaderSize || h.transferSize == 0) return VI_ERROR_IO;
            requested_ = true;
            requestTag_ = h.tag;
            requestMax_ = h.transferSize;
            requestTermchar_ = (h.attributes & kAttrTermCharEnabled) != 0;
            termchar_ = h.termchar;
            break;
        case kTrigger:
            ++triggers_;
            break;
        default:
            return VI_ERROR_IO;
    }
    *written = length;
    return VI_SUCCESS;
}

std::vector<uint8_t> UsbtmcDeviceModel::NextTransfer() {
    // Takes the smallest of the host's limit, the queued output and the device's own limit, then
    // may cut further at the termchar. With "12\n34" queued, a limit of 10 and '\n' enabled, n
    // goes from 5 to 3 and "34" stays for the next request.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(requestMax_, output_.size()));
    if (options_.deviceMaxTransfer != 0) n = std::min(n, options_.deviceMaxTransfer);
    bool onTermchar = false;
    if (requestTermchar_) {
        const size_t at = output_.find(static_cast<char>(termchar_));
        if (at != std::string::npos && at < n) {
            n = static_cast<uint32_t>(at + 1);
            onTermchar = true;
        }
    }
    // EOM is set only when this transfer empties the queue, so replies queued together read as one
    // message.
    const bool eom = n == output_.size();
    std::vector<uint8_t> t(kHeaderSize + n + Padding(n), 0);
    t[0] = options_.fault == Fault::kWrongMsgId ? kVendorSpecificIn : kDevDepMsgIn;
    t[1] = options_.fault == Fault::kWrongTag ? NextTag(requestTag_) : requestTag_;
    // Derived from the tag actually sent, so kWrongTag yields a consistent pair and differs only
    // from the requested tag.
    t[2] = static_cast<uint8_t>(~t[1]);
    if (options_.fault == Fault::kBadInverse) t[2] ^= 1;
    // kOversize inflates only the size field; the payload behind it keeps its n bytes.
    PutU32(options_.fault == Fault::kOversize ? requestMax_ + 1 : n, t.data() + 4);
    t[8] = static_cast<uint8_t>((eom ? kAttrEom : 0) | (onTermchar ? kAttrTermChar : 0));
    std::copy(output_.begin(), output_.begin() + n, t.begin() + kHeaderSize);
    output_.erase(0, n);
    return t;
}

ViStatus UsbtmcDeviceModel::BulkIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline&, size_t* got) {
    *got = 0;
    if (cancelled_) return VI_ERROR_ABORT;
    // A new transfer is built only after the previous one is fully handed out.
    if (stagedAt_ == staged_.size()) {
        // Without a request, or with nothing to send, a device NAKs until the host gives up.
        if (!requested_ || output_.empty()) return VI_ERROR_TMO;
        staged_.clear();
        if (abortedTag_ != 0) {
            // The aborted request's transfer, ending on its own short packet, then the right one.
            const uint8_t tag = abortedTag_;
            // Cleared so the stale transfer goes out once. The new request is left pending, and
            // the next call answers it.
            abortedTag_ = 0;
            const uint8_t stale[kHeaderSize + 4] = {
                kDevDepMsgIn, tag, static_cast<uint8_t>(~tag), 0, 1, 0, 0, 0, kAttrEom, 0, 0, 0, '0'};
            const size_t n = std::min(capacity, sizeof stale);
            std::copy(stale, stale + n, buf);
            *got = n;
            return VI_SUCCESS;
        }
        staged_ = NextTransfer();
        stagedAt_ = 0;
        // One request buys one transfer; from here on, an abort for its tag is refused.
        requested_ = false;
    }
    size_t n = std::min(capacity, staged_.size() - stagedAt_);
    // A 100-byte transfer with packet 64 comes out as 64 bytes, then 36.
    if (options_.packet != 0) n = std::min<size_t>(n, options_.packet);
    std::copy(staged_.begin() + stagedAt_, staged_.begin() + stagedAt_ + n, buf);
    stagedAt_ += n;
    *got = n;
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                      uint8_t* buf, uint16_t length, const zxvisa::Deadline&, size_t* got) {
    *got = 0;
    if (cancelled_) return VI_ERROR_ABORT;
    // A request to the wrong recipient or index stalls the control pipe.
    if (requestType != RequestType(request)) return VI_ERROR_IO;
    const bool toEndpoint = requestType == kRequestTypeEndpointIn;
    if (toEndpoint ? index != interface_.bulkIn && index != interface_.bulkOut : index != interface_.number)
        return VI_ERROR_IO;
    std::vector<uint8_t> reply;
    switch (request) {
        case kInitiateAbortBulkIn:
            // Succeeds only for the tag of a request whose transfer has not started. The queued
            // output is kept, so a new request can still read the reply.
            if (requested_ && requestTag_ == (value & 0xFF)) {
                requested_ = false;
                staged_.clear();
                stagedAt_ = 0;
                ++abortedReads_;
                if (options_.fault == Fault::kLateAfterAbort) abortedTag_ = requestTag_;
                reply = {kStatusSuccess, requestTag_};
            } else {
                reply = {kStatusFailed, static_cast<uint8_t>(value)};
            }
            break;
        case kCheckAbortBulkInStatus:
            reply = {kStatusSuccess, 0, 0, 0, 0, 0, 0, 0};
            break;
        case kInitiateClear:
            input_.clear();
            output_.clear();
            requested_ = false;
            staged_.clear();
            stagedAt_ = 0;
            // With clearPending at 2, the next two status checks answer pending and the third
            // succeeds.
            clearChecks_ = options_.clearPending;
            ++clears_;
            reply = {kStatusSuccess};
            break;
        case kCheckClearStatus:
            if (clearChecks_ > 0) {
                --clearChecks_;
                reply = {kStatusPending, 0};
            } else {
                reply = {kStatusSuccess, 0};
            }
            break;
        case kReadStatusByte: {
            const uint8_t tag = static_cast<uint8_t>(value);
            if (tag < 2 || tag > 127) return VI_ERROR_IO;
            // With an interrupt endpoint the status byte travels as a notification, behind any
            // already queued, and the control reply carries 0 in its place.
            if (interface_.interruptIn != 0) {
                Notification n;
                n.kind = Notification::kStatusByte;
                n.tag = tag;
                n.statusByte = statusByte_;
                std::vector<uint8_t> raw(2);
                EncodeNotification(n, raw.data());
                notifications_.push_back(raw);
                reply = {kStatusSuccess, tag, 0};
            } else {
                reply = {kStatusSuccess, tag, statusByte_};
            }
            break;
        }
        default:
            return VI_ERROR_IO;
    }
    const size_t n = std::min<size_t>(length, reply.size());
    std::copy(reply.begin(), reply.begin() + n, buf);
    *got = n;
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::InterruptIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline&, size_t* got) {
    *got = 0;
    if (cancelled_) return VI_ERROR_ABORT;
    if (interface_.interruptIn == 0) return VI_ERROR_NSUP_OPER;
    if (notifications_.empty()) return VI_ERROR_TMO;
    const std::vector<uint8_t> n = notifications_.front();
    // The whole notification is consumed even when capacity is too small for it.
    notifications_.pop_front();
    *got = std::min(capacity, n.size());
    std::copy(n.begin(), n.begin() + *got, buf);
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::ClearHalt(zxvisa::UsbPipe pipe, const zxvisa::Deadline&) {
    if (cancelled_) return VI_ERROR_ABORT;
    // Only counted: no halt state is kept, so BulkOut judges each transfer by itself whether or
    // not this was called.
    if (pipe == zxvisa::UsbPipe::kBulkOut) ++haltsCleared_;
    return VI_SUCCESS;
}

}  // namespace zxtest
