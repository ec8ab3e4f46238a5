/*
 * Plays the device end of a USBTMC connection in memory. Bulk-OUT transfers are decoded into
 * messages; a finished message is looked up among the prepared replies and its answer queued as
 * output. A read request only records its tag and limits, and a later Bulk-IN call turns it and
 * the queued output into one staged transfer, handed out over as many calls as it takes. Control
 * requests abort, clear or report state, and a status byte may come back through the Interrupt-IN
 * queue instead. One mutex guards all changing state, and a condition variable wakes waiting
 * reads.
 */
#include "usbtmc_device_model.hpp"

#include <algorithm>
#include <chrono>

namespace zxtest {

using namespace zxvisa::usbtmc;

UsbtmcDeviceModel::UsbtmcDeviceModel(Options options) : options_(options) {
    interface_.number = 0;
    interface_.protocol = options.interruptIn ? kProtocolUsb488 : kProtocolUsbtmc;
    interface_.bulkOut = 0x02;
    interface_.bulkIn = 0x81;
    // Zero means there is no such endpoint: InterruptIn then refuses, and READ_STATUS_BYTE puts
    // the status byte in its own reply.
    interface_.interruptIn = options.interruptIn ? 0x83 : 0;
    // Pieces of a transfer are whole packets: only the last one of a transfer may be short.
    interface_.maxPacket = options_.packet != 0 ? options_.packet : 64;
    halted_ = options.fault == Fault::kHaltBulkOut;
}

// The order of the checks matters: a cancelled or unplugged device wins over data that is ready,
// and ready data wins over an expired deadline. A false result therefore does not say why, so
// callers ask Gone() again and take VI_SUCCESS there to mean a timeout.
template <typename Ready>
bool UsbtmcDeviceModel::WaitFor(std::unique_lock<std::mutex>& lock, const zxvisa::Deadline& deadline, Ready ready) {
    // Bounded slices, so that an infinite deadline still rechecks now and then.
    for (int i = 0; i < 100000; ++i) {
        if (Gone() != VI_SUCCESS) return false;
        if (ready()) return true;
        if (deadline.Expired()) return false;
        const int ms = deadline.PollTimeoutMs();
        // With 200 ms left this waits 50, with 20 left it waits 20, and a negative value also
        // waits 50. The loop bound thus ends even an endless wait after at most 100000 x 50 ms, or
        // 5000 seconds.
        changed_.wait_for(lock, std::chrono::milliseconds(ms < 0 || ms > 50 ? 50 : ms));
    }
    return false;
}

// Reads the flags without locking, so the caller must hold mutex_. A cancel hides an unplugged
// device until Resume().
ViStatus UsbtmcDeviceModel::Gone() const {
    if (cancelled_) return VI_ERROR_ABORT;
    if (gone_) return VI_ERROR_CONN_LOST;
    return VI_SUCCESS;
}

// Counts Bulk-OUT and Bulk-IN calls together, and only when vanishAfter is set. With vanishAfter =
// 4 the first three go through, and the fourth sets gone_ and fails itself. The caller must hold
// mutex_.
ViStatus UsbtmcDeviceModel::CountTransfer() {
    if (options_.vanishAfter != 0 && ++transfers_ >= options_.vanishAfter) {
        gone_ = true;
        changed_.notify_all();
    }
    return Gone();
}

// The query must match a whole message byte for byte, its newline included. A second call for the
// same query replaces the reply.
void UsbtmcDeviceModel::Answer(const std::string& query, const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[query] = reply;
}

void UsbtmcDeviceModel::SetStatusByte(uint8_t stb) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusByte_ = stb;
}

void UsbtmcDeviceModel::Vanish() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    changed_.notify_all();
}

void UsbtmcDeviceModel::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
}

// Lifts a cancel only; an unplugged device stays gone.
void UsbtmcDeviceModel::Resume() {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = false;
}

// Like the other getters, this returns a copy taken under the lock, so a test may look at it while
// other threads keep using the device.
std::vector<std::string> UsbtmcDeviceModel::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<std::vector<uint8_t>> UsbtmcDeviceModel::OutTransfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outTransfers_;
}

std::vector<std::pair<uint8_t, uint16_t>> UsbtmcDeviceModel::InterfaceRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interfaceRequests_;
}

unsigned UsbtmcDeviceModel::Triggers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return triggers_;
}

unsigned UsbtmcDeviceModel::Clears() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clears_;
}

unsigned UsbtmcDeviceModel::BulkOutHaltsCleared() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return haltsCleared_;
}

unsigned UsbtmcDeviceModel::AbortedReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return abortedReads_;
}

size_t UsbtmcDeviceModel::QueuedOutput() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
}

// The caller must already hold mutex_, which is not recursive; locking here as well would break
// every caller.
void UsbtmcDeviceModel::PushNotification(const Notification& n) {
    std::vector<uint8_t> raw(2);
    EncodeNotification(n, raw.data());
    notifications_.push_back(raw);
    changed_.notify_all();
}

void UsbtmcDeviceModel::RaiseServiceRequest(uint8_t stb) {
    std::lock_guard<std::mutex> lock(mutex_);
    Notification n;
    n.kind = Notification::kServiceRequest;
    n.statusByte = stb;
    PushNotification(n);
}

ViStatus UsbtmcDeviceModel::BulkOut(const uint8_t* data, size_t length, const zxvisa::Deadline&, size_t* written) {
    *written = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const ViStatus gone = CountTransfer()) return gone;
    // Recorded before the halt and header checks, so OutTransfers() also shows transfers the
    // device refused.
    outTransfers_.emplace_back(data, data + length);
    if (halted_) return VI_ERROR_IO;
    Header h;
    // A header the device cannot read halts the endpoint, as a real one does.
    if (DecodeHeader(data, length, &h) != Check::kOk || data[3] != 0) return VI_ERROR_IO;
    switch (h.msgId) {
        case kDevDepMsgOut:
            // The length must be exactly header, data and padding: 6 data bytes make 12 + 6 + 2 =
            // 20.
            if (length != kHeaderSize + h.transferSize + Padding(h.transferSize)) return VI_ERROR_IO;
            input_.append(reinterpret_cast<const char*>(data + kHeaderSize), h.transferSize);
            // Only EOM completes a message. Until then the data waits in input_, so "A" and then
            // "B\n" with EOM is looked up as "AB\n". A message without a prepared reply is still
            // recorded but queues nothing, which is how tests provoke a read timeout.
            if (h.attributes & kAttrEom) {
                messages_.push_back(input_);
                const auto it = replies_.find(input_);
                if (it != replies_.end()) output_ += it->second;
                input_.clear();
            }
            break;
        case kRequestDevDepMsgIn:
            if (length != kHeaderSize || h.transferSize == 0) return VI_ERROR_IO;
            // There is room for one request: a new one overwrites one not yet served. The
            // notification wakes a BulkIn that is already waiting.
            requested_ = true;
            requestTag_ = h.tag;
            requestMax_ = h.transferSize;
            requestTermchar_ = (h.attributes & kAttrTermCharEnabled) != 0;
            termchar_ = h.termchar;
            changed_.notify_all();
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

// Builds the answer to the recorded request and takes its data off output_. The data size is the
// smallest of what the host asked for, what is queued and the device's own limit. The caller holds
// mutex_ and has checked that a request and output exist.
std::vector<uint8_t> UsbtmcDeviceModel::NextTransfer() {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(requestMax_, output_.size()));
    if (options_.deviceMaxTransfer != 0) n = std::min(n, options_.deviceMaxTransfer);
    bool onTermchar = false;
    if (requestTermchar_) {
        const size_t at = output_.find(static_cast<char>(termchar_));
        // For "one\ntwo\n" and a 64-byte request the newline is at 3, so n becomes 4 and "two\n"
        // stays queued. A terminator beyond n does not count, as this transfer will not reach it.
        if (at != std::string::npos && at < n) {
            n = static_cast<uint32_t>(at + 1);
            onTermchar = true;
        }
    }
    // Must be worked out before the erase below. Replies queued together count as one message, so
    // only the transfer that empties output_ carries EOM.
    const bool eom = n == output_.size();
    std::vector<uint8_t> t(kHeaderSize + n + Padding(n), 0);
    t[0] = options_.fault == Fault::kWrongMsgId ? kVendorSpecificIn : kDevDepMsgIn;
    t[1] = options_.fault == Fault::kWrongTag ? NextTag(requestTag_) : requestTag_;
    // Derived from the tag actually sent, so kWrongTag still has a valid inverse and the host can
    // only object to the tag itself.
    t[2] = static_cast<uint8_t>(~t[1]);
    if (options_.fault == Fault::kBadInverse) t[2] ^= 1;
    // For kOversize only the header's size field is false; the transfer still holds n data bytes.
    PutU32(options_.fault == Fault::kOversize ? requestMax_ + 1 : n, t.data() + 4);
    t[8] = static_cast<uint8_t>((eom ? kAttrEom : 0) | (onTermchar ? kAttrTermChar : 0));
    std::copy(output_.begin(), output_.begin() + n, t.begin() + kHeaderSize);
    output_.erase(0, n);
    return t;
}

ViStatus UsbtmcDeviceModel::BulkIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (const ViStatus gone = CountTransfer()) return gone;
    // A new transfer is staged only after the last one was handed out completely; otherwise this
    // call continues with its next piece.
    if (stagedAt_ == staged_.size()) {
        // Without a request, or with nothing to send, a device NAKs until the host gives up.
        const auto ready = [this] { return requested_ && !output_.empty(); };
        if (options_.nakUntilDeadline) {
            if (!WaitFor(lock, deadline, ready)) return Gone() != VI_SUCCESS ? Gone() : VI_ERROR_TMO;
        } else if (!ready()) {
            return VI_ERROR_TMO;
        }
        staged_.clear();
        stagedAt_ = 0;
        if (abortedTag_ != 0) {
            // The aborted request's transfer first; the request stays, so the right one follows.
            const uint8_t tag = abortedTag_;
            abortedTag_ = 0;
            // The long form is 12 + 200 = 212 bytes, which 64-byte packets split into 64, 64, 64
            // and 20.
            const uint32_t size = options_.fault == Fault::kLongLateAfterAbort ? 200 : 1;
            staged_.assign(kHeaderSize + size + Padding(size), 0);
            staged_[0] = kDevDepMsgIn;
            staged_[1] = tag;
            staged_[2] = static_cast<uint8_t>(~tag);
            PutU32(size, staged_.data() + 4);
            staged_[8] = kAttrEom;
            std::fill(staged_.begin() + kHeaderSize, staged_.begin() + kHeaderSize + size, '0');
        } else {
            staged_ = NextTransfer();
            // Five bytes are less than the 12-byte header. The data has already left output_ and
            // the request is dropped below, so nothing follows.
            if (options_.fault == Fault::kShortHeader) staged_.resize(5);
            requested_ = false;
        }
    }
    size_t n = std::min(capacity, staged_.size() - stagedAt_);
    if (options_.packet != 0) {
        // A host controller fails a transfer whose next packet does not fit the buffer.
        if (std::min<size_t>(options_.packet, staged_.size() - stagedAt_) > capacity) return VI_ERROR_IO;
        n = std::min<size_t>(n, options_.packet);
    }
    std::copy(staged_.begin() + stagedAt_, staged_.begin() + stagedAt_ + n, buf);
    stagedAt_ += n;
    *got = n;
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                      uint8_t* buf, uint16_t length, const zxvisa::Deadline&, size_t* got) {
    *got = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (const ViStatus gone = Gone()) return gone;
    // A request to the wrong recipient or index stalls the control pipe.
    if (requestType != RequestType(request)) return VI_ERROR_IO;
    const bool toEndpoint = requestType == kRequestTypeEndpointIn;
    // The index holds an endpoint address for endpoint requests and the interface number for the
    // others.
    if (toEndpoint ? index != interface_.bulkIn && index != interface_.bulkOut : index != interface_.number)
        return VI_ERROR_IO;
    std::vector<uint8_t> reply;
    switch (request) {
        case kInitiateAbortBulkIn:
            // Only a request still waiting can be aborted, and its tag must match the low byte of
            // the value. Once its transfer was staged, requested_ is false and the abort fails.
            // Queued output survives an abort.
            if (requested_ && requestTag_ == (value & 0xFF)) {
                requested_ = false;
                staged_.clear();
                stagedAt_ = 0;
                ++abortedReads_;
                if (options_.fault == Fault::kLateAfterAbort || options_.fault == Fault::kLongLateAfterAbort)
                    abortedTag_ = requestTag_;
                reply = {kStatusSuccess, requestTag_};
            } else {
                reply = {kStatusFailed, static_cast<uint8_t>(value)};
            }
            break;
        case kCheckAbortBulkInStatus:
            reply = {kStatusSuccess, 0, 0, 0, 0, 0, 0, 0};
            break;
        // Drops half-received input, queued output and any open request, but leaves halted_ alone:
        // the host must clear the halt separately.
        case kInitiateClear:
            input_.clear();
            output_.clear();
            requested_ = false;
            staged_.clear();
            stagedAt_ = 0;
            // With clearPending = 3 the status check answers PENDING three times and succeeds on
            // the fourth.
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
            // With an Interrupt-IN endpoint the status byte travels in a notification with the
            // same tag, and the control reply carries 0 in its place. Under kNoStatusNotes the
            // request succeeds and the host waits in vain.
            if (interface_.interruptIn != 0) {
                Notification n;
                n.kind = Notification::kStatusByte;
                n.tag = tag;
                n.statusByte = statusByte_;
                if (options_.fault != Fault::kNoStatusNotes) PushNotification(n);
                reply = {kStatusSuccess, tag, 0};
            } else {
                reply = {kStatusSuccess, tag, statusByte_};
            }
            break;
        }
        case kGetCapabilities: {
            if (options_.capabilitiesStall) return VI_ERROR_IO;
            reply.assign(24, 0);
            reply[0] = kStatusSuccess;
            reply[2] = 0x00;
            reply[3] = 0x01;
            reply[5] = options_.termCharCapable ? 1 : 0;
            if (interface_.protocol == kProtocolUsb488) {
                reply[12] = 0x00;
                reply[13] = 0x01;
                // With both remoteLocal and trigger set, this byte is 0x07 and the next 0x0F.
                reply[14] = static_cast<uint8_t>(0x04 | (options_.remoteLocal ? 0x02 : 0) | (options_.trigger ? 1 : 0));
                reply[15] = static_cast<uint8_t>(0x0C | (options_.remoteLocal ? 0x02 : 0) | (options_.trigger ? 1 : 0));
            }
            break;
        }
        case kRenControl:
        case kGoToLocal:
        case kLocalLockout:
            if (interface_.protocol != kProtocolUsb488 || !options_.remoteLocal) return VI_ERROR_IO;
            interfaceRequests_.emplace_back(request, value);
            reply = {kStatusSuccess};
            break;
        default:
            return VI_ERROR_IO;
    }
    // A shorter host buffer gets the reply cut to its length, without an error.
    const size_t n = std::min<size_t>(length, reply.size());
    std::copy(reply.begin(), reply.begin() + n, buf);
    *got = n;
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::InterruptIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) {
    *got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (const ViStatus gone = Gone()) return gone;
    if (interface_.interruptIn == 0) return VI_ERROR_NSUP_OPER;
    if (!WaitFor(lock, deadline, [this] { return !notifications_.empty(); }))
        return Gone() != VI_SUCCESS ? Gone() : VI_ERROR_TMO;
    const std::vector<uint8_t> n = notifications_.front();
    notifications_.pop_front();
    *got = std::min(capacity, n.size());
    // The notification has already left the queue, so whatever does not fit the buffer is lost.
    std::copy(n.begin(), n.begin() + *got, buf);
    return VI_SUCCESS;
}

ViStatus UsbtmcDeviceModel::ClearHalt(zxvisa::UsbPipe pipe, const zxvisa::Deadline&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const ViStatus gone = Gone()) return gone;
    // Counted even if the endpoint was not halted. Other pipes are accepted without effect.
    if (pipe == zxvisa::UsbPipe::kBulkOut) {
        ++haltsCleared_;
        halted_ = false;
    }
    return VI_SUCCESS;
}

}  // namespace zxtest
