/*
 * Encodes and decodes USBTMC bulk headers, interrupt notifications and control replies, and steps
 * the tags that tie a reply to its request. PutPrologue starts each outgoing header with the tag
 * and its complement, and DecodeHeader checks that pair before any other field is taken over.
 * DecodeDevDepMsgIn builds on it to match a response to the request it answers. Numbers longer
 * than a byte are stored least significant byte first. No state is kept here, so the caller holds
 * the current tags.
 */
#include "protocols/usbtmc_message.hpp"

#include <algorithm>

namespace zxvisa {
namespace usbtmc {

// The four abort requests are addressed to a bulk endpoint and the others to the interface. A
// request that is not listed also gets the interface type.
uint8_t RequestType(uint8_t request) {
    switch (request) {
        case kInitiateAbortBulkOut:
        case kCheckAbortBulkOutStatus:
        case kInitiateAbortBulkIn:
        case kCheckAbortBulkInStatus:
            return kRequestTypeEndpointIn;
        default:
            return kRequestTypeInterfaceIn;
    }
}

// The low byte goes first: 0x00000102 becomes 02 01 00 00.
void PutU32(uint32_t v, uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

uint32_t GetU32(const uint8_t* in) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

// Wraps from 255 to 1, because DecodeHeader refuses a tag of 0.
uint8_t NextTag(uint8_t tag) { return tag == 255 ? 1 : static_cast<uint8_t>(tag + 1); }

// Stays within 2..127, so 127 is followed by 2. Any value outside the range also leads to 2, which
// lets a caller start from 0.
uint8_t NextStatusTag(uint8_t tag) { return (tag < 2 || tag >= 127) ? 2 : static_cast<uint8_t>(tag + 1); }

namespace {

void PutPrologue(uint8_t msgId, uint8_t tag, uint8_t* out) {
    // Clears the whole header first, since the caller's buffer may hold an older one.
    // EncodeRequestDevDepMsgIn relies on this: without a termination character it leaves bytes 8
    // and 9 alone.
    std::fill(out, out + kHeaderSize, 0);
    out[0] = msgId;
    out[1] = tag;
    out[2] = static_cast<uint8_t>(~tag);
}

}  // namespace

std::vector<uint8_t> EncodeDevDepMsgOut(uint8_t tag, const uint8_t* data, uint32_t length, bool eom) {
    std::vector<uint8_t> out(kHeaderSize + length + Padding(length), 0);
    PutPrologue(kDevDepMsgOut, tag, out.data());
    // The length field counts the data alone; the padding behind it is sent as zeros but not
    // announced.
    PutU32(length, out.data() + 4);
    out[8] = eom ? kAttrEom : 0;
    if (length > 0) std::copy(data, data + length, out.begin() + kHeaderSize);
    return out;
}

void EncodeRequestDevDepMsgIn(uint8_t tag, uint32_t maxSize, bool termcharEnabled, uint8_t termchar, uint8_t* out) {
    PutPrologue(kRequestDevDepMsgIn, tag, out);
    PutU32(maxSize, out + 4);
    if (termcharEnabled) {
        out[8] = kAttrTermCharEnabled;
        out[9] = termchar;
    }
}

void EncodeTrigger(uint8_t tag, uint8_t* out) { PutPrologue(kTrigger, tag, out); }

Check DecodeHeader(const uint8_t* data, size_t size, Header* out) {
    if (size < kHeaderSize) return Check::kShort;
    // The complement is computed as an int, so without the cast it would be negative and match no
    // byte. A tag of 1 needs 0xFE beside it.
    if (data[1] == 0 || data[2] != static_cast<uint8_t>(~data[1])) return Check::kBadTagInverse;
    out->msgId = data[0];
    out->tag = data[1];
    out->transferSize = GetU32(data + 4);
    out->attributes = data[8];
    out->termchar = data[9];
    return Check::kOk;
}

Check DecodeDevDepMsgIn(const uint8_t* data, size_t size, uint8_t expectedTag, uint32_t requested, Header* out) {
    Header h;
    const Check check = DecodeHeader(data, size, &h);
    if (check != Check::kOk) return check;
    *out = h;
    // *out is already filled here, so after a wrong id, a wrong tag or an excessive size the
    // caller can still see what the device sent.
    if (h.msgId != kDevDepMsgIn) return Check::kWrongMsgId;
    if (h.tag != expectedTag) return Check::kWrongTag;
    // This holds the announced size to the request; how many payload bytes data really contains is
    // not looked at.
    if (h.transferSize > requested) return Check::kTooLong;
    return Check::kOk;
}

// The tag is passed on without a comparison, so matching it to the request is left to the caller.
bool DecodeStatusByteReply(const uint8_t* data, size_t size, StatusByteReply* out) {
    if (size < 3) return false;
    out->status = data[0];
    out->tag = data[1];
    out->statusByte = data[2];
    return true;
}

bool DecodeNotification(const uint8_t* data, size_t size, Notification* out) {
    if (size < 2) return false;
    Notification n;
    n.statusByte = data[1];
    // A service request has a fixed first byte. Otherwise the top bit marks an answer to
    // READ_STATUS_BYTE and the low seven bits are its tag: 0x85 carries tag 5. Any other first
    // byte leaves the kind at its default and still returns true.
    if (data[0] == 0x81) {
        n.kind = Notification::kServiceRequest;
    } else if ((data[0] & 0x80) != 0 && (data[0] & 0x7F) >= 2) {
        // bTags of READ_STATUS_BYTE are 2..127; 0x81 (tag 1) is the service request above.
        n.kind = Notification::kStatusByte;
        n.tag = data[0] & 0x7F;
    }
    *out = n;
    return true;
}

// The reverse of DecodeNotification, writing two bytes. For kOther the first byte becomes 0, so
// whatever was received there is not reproduced.
void EncodeNotification(const Notification& n, uint8_t* out) {
    switch (n.kind) {
        case Notification::kServiceRequest:
            out[0] = 0x81;
            break;
        case Notification::kStatusByte:
            out[0] = static_cast<uint8_t>(0x80 | (n.tag & 0x7F));
            break;
        case Notification::kOther:
            out[0] = 0;
            break;
    }
    out[1] = n.statusByte;
}

bool DecodeCapabilities(const uint8_t* data, size_t size, Capabilities* out) {
    if (size < 6) return false;
    Capabilities c;
    c.status = data[0];
    // Low byte first: 00 01 gives 0x0100.
    c.bcdUsbtmc = static_cast<uint16_t>(data[2] | (data[3] << 8));
    c.indicatorPulse = (data[4] & 0x04) != 0;
    c.talkOnly = (data[4] & 0x02) != 0;
    c.listenOnly = (data[4] & 0x01) != 0;
    c.termChar = (data[5] & 0x01) != 0;
    // The USB488 fields lie in bytes 12 to 15. A shorter reply is still accepted, and those fields
    // then keep their defaults.
    if (size >= 16) {
        c.bcdUsb488 = static_cast<uint16_t>(data[12] | (data[13] << 8));
        c.usb4882 = (data[14] & 0x04) != 0;
        c.remoteLocal = (data[14] & 0x02) != 0;
        c.trigger = (data[14] & 0x01) != 0;
        c.scpi = (data[15] & 0x08) != 0;
        c.serviceRequest = (data[15] & 0x04) != 0;
        c.remoteLocalRl1 = (data[15] & 0x02) != 0;
        c.deviceTrigger = (data[15] & 0x01) != 0;
    }
    *out = c;
    return true;
}

const char* RequestName(uint8_t request) {
    switch (request) {
        case kInitiateAbortBulkOut:
            return "INITIATE_ABORT_BULK_OUT";
        case kCheckAbortBulkOutStatus:
            return "CHECK_ABORT_BULK_OUT_STATUS";
        case kInitiateAbortBulkIn:
            return "INITIATE_ABORT_BULK_IN";
        case kCheckAbortBulkInStatus:
            return "CHECK_ABORT_BULK_IN_STATUS";
        case kInitiateClear:
            return "INITIATE_CLEAR";
        case kCheckClearStatus:
            return "CHECK_CLEAR_STATUS";
        case kGetCapabilities:
            return "GET_CAPABILITIES";
        case kIndicatorPulse:
            return "INDICATOR_PULSE";
        case kReadStatusByte:
            return "READ_STATUS_BYTE";
        case kRenControl:
            return "REN_CONTROL";
        case kGoToLocal:
            return "GO_TO_LOCAL";
        case kLocalLockout:
            return "LOCAL_LOCKOUT";
        default:
            return "unknown";
    }
}

}  // namespace usbtmc
}  // namespace zxvisa
