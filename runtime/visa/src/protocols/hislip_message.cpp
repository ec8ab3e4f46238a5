/*
 * Turns HiSLIP headers and messages into bytes and back, and cuts a received stream into whole
 * messages. Sending goes through Encode, which puts the bytes of EncodeHeader in front of a copy
 * of the payload. Receiving goes through MessageAssembler: Append stores a chunk and runs Scan,
 * which decodes each header, holds it against the channel and size limits and queues finished
 * messages for Next. The first failure is kept in failure_ and ends parsing for that assembler,
 * but messages queued before it can still be fetched. The free functions keep no state between
 * calls.
 */
#include "protocols/hislip_message.hpp"

#include <algorithm>

namespace zxvisa {
namespace hislip {

// Fills the bytes from the last to the first, so the most significant one ends up in front:
// 0x01005A58 becomes 01 00 5A 58.
void PutU32(uint32_t v, uint8_t* out) {
    for (int i = 3; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

void PutU64(uint64_t v, uint8_t* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

uint32_t GetU32(const uint8_t* in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | in[i];
    return v;
}

uint64_t GetU64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
    return v;
}

void EncodeHeader(const Header& header, uint8_t* out) {
    out[0] = 'H';
    out[1] = 'S';
    out[2] = header.type;
    out[3] = header.control;
    PutU32(header.parameter, out + 4);
    PutU64(header.length, out + 8);
}

std::vector<uint8_t> Encode(uint8_t type, uint8_t control, uint32_t parameter, const void* payload,
                            size_t payloadLength) {
    std::vector<uint8_t> out(kHeaderSize + payloadLength);
    EncodeHeader(Header{type, control, parameter, payloadLength}, out.data());
    // The default arguments pass a null payload with length 0, so the pointer is used only when
    // there are bytes to copy.
    if (payloadLength > 0) {
        const auto* p = static_cast<const uint8_t*>(payload);
        std::copy(p, p + payloadLength, out.begin() + kHeaderSize);
    }
    return out;
}

std::vector<uint8_t> Encode(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload) {
    return Encode(type, control, parameter, payload.data(), payload.size());
}

Check DecodeHeader(const uint8_t* data, size_t size, Header* out) {
    // Shortness is answered before the prologue is looked at, so a wrong first byte goes unnoticed
    // until 16 bytes have arrived. On either failure *out keeps its old contents.
    if (size < kHeaderSize) return Check::kShort;
    if (data[0] != 'H' || data[1] != 'S') return Check::kBadPrologue;
    out->type = data[2];
    out->control = data[3];
    out->parameter = GetU32(data + 4);
    out->length = GetU64(data + 8);
    return Check::kOk;
}

// Goes by the type alone and ignores the control code. A false becomes kWrongChannel in
// CheckServerHeader, which has already sorted out vendor and unknown types by then.
bool ServerSendsOn(uint8_t type, Channel channel) {
    switch (type) {
        case kFatalError:
        case kError:
            return true;  // either channel
        case kInitializeResponse:
        case kData:
        case kDataEnd:
        case kDeviceClearAcknowledge:
        case kInterrupted:
            return channel == Channel::kSync;
        case kAsyncLockResponse:
        case kAsyncRemoteLocalResponse:
        case kAsyncInterrupted:
        case kAsyncMaximumMessageSizeResponse:
        case kAsyncInitializeResponse:
        case kAsyncServiceRequest:
        case kAsyncStatusResponse:
        case kAsyncDeviceClearAcknowledge:
        case kAsyncLockInfoResponse:
            return channel == Channel::kAsync;
        default:
            return false;  // client-only messages and types we do not know
    }
}

Check CheckServerHeader(const Header& header, Channel channel, uint64_t maxData) {
    // The length first: whatever else is wrong, a receiver must never wait for more than it
    // accepts, so that the framing can be kept or given up at once.
    const bool data = (header.type == kData || header.type == kDataEnd) && channel == Channel::kSync;
    if (header.length > (data ? maxData : kMaxControlPayload)) return Check::kTooLong;
    // Vendor types also lie above kLastKnownType, so they must be picked out first: 200 is a
    // vendor type, 40 an unknown one.
    if (header.type >= kFirstVendorType) return Check::kVendorType;
    if (header.type > kLastKnownType) return Check::kUnknownType;
    if (!ServerSendsOn(header.type, channel)) return Check::kWrongChannel;
    return Check::kOk;
}

// The version is widened to 32 bits before the shift and takes the upper half: 0x0100 with 0x5A58
// gives 0x01005A58.
uint32_t InitializeParameter(uint16_t version, uint16_t vendor) { return (uint32_t{version} << 16) | vendor; }

// Splits the parameter the same way: 0x01000007 is version 0x0100 and session 7. Of the control
// code, the lowest bit alone is used.
InitializeReply DecodeInitializeResponse(const Header& header) {
    InitializeReply r;
    r.serverVersion = static_cast<uint16_t>(header.parameter >> 16);
    r.sessionId = static_cast<uint16_t>(header.parameter & 0xFFFF);
    r.overlapped = (header.control & 1) != 0;
    return r;
}

std::vector<uint8_t> EncodeMaximumMessageSize(uint64_t size) {
    std::vector<uint8_t> out(8);
    PutU64(size, out.data());
    return out;
}

bool DecodeMaximumMessageSize(const uint8_t* payload, size_t length, uint64_t* size) {
    // Exactly 8 bytes are required; with any other length *size is left as it was.
    if (length != 8) return false;
    *size = GetU64(payload);
    return true;
}

// After a failure new bytes are dropped and the same failure is returned again. A failing call may
// still have queued good messages that stood in front of the bad header, so Next is worth calling
// even then.
Check MessageAssembler::Append(const uint8_t* data, size_t size) {
    if (failure_ != Check::kOk) return failure_;
    pending_.insert(pending_.end(), data, data + size);
    Scan();
    return failure_;
}

void MessageAssembler::Scan() {
    // Offset of the first byte not yet consumed. It moves over all complete messages and the
    // buffer is cut once after the loop, so a chunk with many small messages does not shift the
    // rest each time.
    size_t at = 0;
    while (failure_ == Check::kOk) {
        Header h;
        const Check decoded = DecodeHeader(pending_.data() + at, pending_.size() - at, &h);
        // An incomplete header is no failure: its bytes stay in pending_ and are decoded again
        // after the next Append.
        if (decoded == Check::kShort) break;
        if (decoded != Check::kOk) {
            failure_ = decoded;
            break;
        }
        // Unknown and vendor types keep the framing, so they are handed on for the owner to
        // answer; only what breaks the stream or its limits stops it.
        const Check checked = CheckServerHeader(h, channel_, maxData_);
        // A kWrongChannel message passes here as well. Message does not carry the result of the
        // check, so the owner has to call CheckServerHeader again to learn it.
        if (checked == Check::kBadPrologue || checked == Check::kTooLong) {
            failure_ = checked;
            break;
        }
        // The length is at most the accepted payload here, so the sum cannot overflow.
        if (pending_.size() - at - kHeaderSize < h.length) break;
        Message m;
        m.header = h;
        const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(at + kHeaderSize);
        m.payload.assign(begin, begin + static_cast<std::ptrdiff_t>(h.length));
        ready_.push_back(std::move(m));
        // With 40 bytes pending and a length of 10, this message takes 26; the next pass sees 14,
        // too few for a header, and stops.
        at += kHeaderSize + static_cast<size_t>(h.length);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    // Without framing the remaining bytes cannot be split into messages, so they are released.
    if (failure_ != Check::kOk) pending_.clear();
}

// Messages leave in arrival order by advancing readyBegin_ instead of erasing the front. Used
// slots are given up when the queue runs empty; until then new messages are added behind them and
// the index stays valid.
bool MessageAssembler::Next(Message* out) {
    if (readyBegin_ == ready_.size()) return false;
    *out = std::move(ready_[readyBegin_++]);
    if (readyBegin_ == ready_.size()) {
        ready_.clear();
        readyBegin_ = 0;
    }
    return true;
}

const char* TypeName(uint8_t type) {
    // Indexed by the type value, so the names must keep the order of MessageType with one entry
    // for each value up to kLastKnownType. Raising that constant without adding a name would read
    // past the end.
    static const char* const kNames[] = {"Initialize",
                                         "InitializeResponse",
                                         "FatalError",
                                         "Error",
                                         "AsyncLock",
                                         "AsyncLockResponse",
                                         "Data",
                                         "DataEnd",
                                         "DeviceClearComplete",
                                         "DeviceClearAcknowledge",
                                         "AsyncRemoteLocalControl",
                                         "AsyncRemoteLocalResponse",
                                         "Trigger",
                                         "Interrupted",
                                         "AsyncInterrupted",
                                         "AsyncMaximumMessageSize",
                                         "AsyncMaximumMessageSizeResponse",
                                         "AsyncInitialize",
                                         "AsyncInitializeResponse",
                                         "AsyncDeviceClear",
                                         "AsyncServiceRequest",
                                         "AsyncStatusQuery",
                                         "AsyncStatusResponse",
                                         "AsyncDeviceClearAcknowledge",
                                         "AsyncLockInfo",
                                         "AsyncLockInfoResponse"};
    if (type <= kLastKnownType) return kNames[type];
    return type >= kFirstVendorType ? "vendor-specific" : "unknown";
}

}  // namespace hislip
}  // namespace zxvisa
