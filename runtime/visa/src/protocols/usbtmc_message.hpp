// USBTMC and USB488 messages as pure functions over bytes: the 12-byte Bulk-OUT and Bulk-IN
// headers (message id, bTag, its inverse, then little-endian fields), the control-request
// codes and the 2-byte Interrupt-IN notifications. Nothing here touches a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zxvisa {
namespace usbtmc {

constexpr size_t kHeaderSize = 12;

// The interface a USBTMC device offers (USB488 adds the Interrupt-IN endpoint).
constexpr uint8_t kInterfaceClass = 0xFE;
constexpr uint8_t kInterfaceSubclass = 0x03;
constexpr uint8_t kProtocolUsbtmc = 0x00;
constexpr uint8_t kProtocolUsb488 = 0x01;

// Bulk message ids. DEV_DEP_MSG_IN and VENDOR_SPECIFIC_IN reuse the ids of their requests.
enum MsgId : uint8_t {
    kDevDepMsgOut = 1,
    kRequestDevDepMsgIn = 2,
    kDevDepMsgIn = 2,
    kVendorSpecificOut = 126,
    kRequestVendorSpecificIn = 127,
    kVendorSpecificIn = 127,
    kTrigger = 128,  // USB488, header only
};

// Class requests on the control pipe.
enum Request : uint8_t {
    kInitiateAbortBulkOut = 1,
    kCheckAbortBulkOutStatus = 2,
    kInitiateAbortBulkIn = 3,
    kCheckAbortBulkInStatus = 4,
    kInitiateClear = 5,
    kCheckClearStatus = 6,
    kGetCapabilities = 7,
    kIndicatorPulse = 64,
    kReadStatusByte = 128,  // USB488 from here on
    kRenControl = 160,
    kGoToLocal = 161,
    kLocalLockout = 162,
};

// The first byte of every control-request reply.
enum RequestStatus : uint8_t {
    kStatusSuccess = 0x01,
    kStatusPending = 0x02,
    kStatusInterruptInBusy = 0x20,  // USB488
    kStatusFailed = 0x80,
    kStatusTransferNotInProgress = 0x81,
    kStatusSplitNotInProgress = 0x82,
    kStatusSplitInProgress = 0x83,
};

// bmRequestType of a class request, device-to-host: the abort requests name a bulk endpoint
// (wIndex = endpoint address), every other one the interface (wIndex = interface number).
constexpr uint8_t kRequestTypeInterfaceIn = 0xA1;
constexpr uint8_t kRequestTypeEndpointIn = 0xA2;
uint8_t RequestType(uint8_t request);

// bmTransferAttributes bits.
constexpr uint8_t kAttrEom = 0x01;              // DEV_DEP_MSG_OUT / DEV_DEP_MSG_IN
constexpr uint8_t kAttrTermCharEnabled = 0x02;  // REQUEST_DEV_DEP_MSG_IN
constexpr uint8_t kAttrTermChar = 0x02;         // DEV_DEP_MSG_IN: the transfer ended on TermChar

void PutU32(uint32_t v, uint8_t* out);
uint32_t GetU32(const uint8_t* in);

// The bTag after `tag`: 1..255, never 0.
uint8_t NextTag(uint8_t tag);
// The bTag of a READ_STATUS_BYTE request after `tag`: 2..127.
uint8_t NextStatusTag(uint8_t tag);

// Bytes of zero padding after n data bytes, so that the transfer is a multiple of 4.
inline size_t Padding(size_t n) { return (4 - n % 4) % 4; }

// One whole DEV_DEP_MSG_OUT transfer: header, data, padding. eom marks the message's last one.
std::vector<uint8_t> EncodeDevDepMsgOut(uint8_t tag, const uint8_t* data, uint32_t length, bool eom);
// The 12 header bytes of REQUEST_DEV_DEP_MSG_IN: the host accepts up to maxSize data bytes.
void EncodeRequestDevDepMsgIn(uint8_t tag, uint32_t maxSize, bool termcharEnabled, uint8_t termchar, uint8_t* out);
// The 12 bytes of a USB488 TRIGGER.
void EncodeTrigger(uint8_t tag, uint8_t* out);

// What any 12-byte header carries, before its message id says what the rest means.
struct Header {
    uint8_t msgId = 0;
    uint8_t tag = 0;
    uint32_t transferSize = 0;  // bytes 4..7
    uint8_t attributes = 0;     // byte 8
    uint8_t termchar = 0;       // byte 9
};

enum class Check {
    kOk,
    kShort,          // fewer than 12 bytes
    kBadTagInverse,  // byte 2 is not the complement of the bTag, or the bTag is 0
    kWrongMsgId,     // not the reply to the request that was sent
    kWrongTag,       // the reply to another request (a stale transfer of an abandoned read)
    kTooLong,        // more data than the host asked for
};

// Reads any header (Bulk-OUT or Bulk-IN); kShort, kBadTagInverse or kOk.
Check DecodeHeader(const uint8_t* data, size_t size, Header* out);
// The device's Bulk-IN answer to REQUEST_DEV_DEP_MSG_IN with this bTag and size: the header
// must be a DEV_DEP_MSG_IN with the same bTag that sends at most `requested` bytes.
Check DecodeDevDepMsgIn(const uint8_t* data, size_t size, uint8_t expectedTag, uint32_t requested, Header* out);

// The 3-byte reply of READ_STATUS_BYTE: status, bTag, and (on a device without Interrupt-IN)
// the status byte.
struct StatusByteReply {
    uint8_t status = 0;
    uint8_t tag = 0;
    uint8_t statusByte = 0;
};
bool DecodeStatusByteReply(const uint8_t* data, size_t size, StatusByteReply* out);

// A USB488 Interrupt-IN notification.
struct Notification {
    enum Kind { kStatusByte, kServiceRequest, kOther } kind = kOther;
    uint8_t tag = 0;         // kStatusByte: the bTag of the READ_STATUS_BYTE it answers
    uint8_t statusByte = 0;  // bNotify2
};
bool DecodeNotification(const uint8_t* data, size_t size, Notification* out);
void EncodeNotification(const Notification& n, uint8_t* out);

// The reply of GET_CAPABILITIES (24 bytes): what the interface and device accept. The USB488
// fields stay false on a plain USBTMC device, which leaves bytes 12..23 zero.
struct Capabilities {
    uint8_t status = 0;
    uint16_t bcdUsbtmc = 0;
    bool indicatorPulse = false;  // byte 4 bit 2
    bool talkOnly = false;        // byte 4 bit 1
    bool listenOnly = false;      // byte 4 bit 0
    bool termChar = false;        // byte 5 bit 0: the device honours TermCharEnabled
    uint16_t bcdUsb488 = 0;
    bool usb4882 = false;         // byte 14 bit 2: a USB488.2 interface
    bool remoteLocal = false;     // byte 14 bit 1: accepts REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT
    bool trigger = false;         // byte 14 bit 0: accepts the TRIGGER message
    bool scpi = false;            // byte 15 bit 3
    bool serviceRequest = false;  // byte 15 bit 2: SR1
    bool remoteLocalRl1 = false;  // byte 15 bit 1: RL1
    bool deviceTrigger = false;   // byte 15 bit 0: DT1
};
// False for fewer than the 6 bytes every USBTMC device sends; the USB488 bytes are read when
// the reply has them (16 bytes or more).
bool DecodeCapabilities(const uint8_t* data, size_t size, Capabilities* out);

// The name people use for a control request, "unknown" otherwise.
const char* RequestName(uint8_t request);

}  // namespace usbtmc
}  // namespace zxvisa
