// The bytes of the simulator's USB device: the packets of the emulated bus (each one USB
// request or its answer) and the USBTMC / USB488 messages inside them, as the device reads
// and writes them. Pure functions over bytes: no state, no I/O; every length is checked
// against the bytes at hand, never trusted. Little-endian throughout, as USB is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxsim {

// Packets of the emulated bus: u8 op, u8 result (0 in requests), u16 0, u32 id, payload.
constexpr std::size_t kBusPacketHeader = 8;
constexpr std::size_t kMaxBusPacket = 128 * 1024;
enum UsbBusOp : std::uint8_t {
    kBusList = 1,
    kBusOpen = 2,
    kBusBulkOut = 3,
    kBusBulkIn = 4,
    kBusControlIn = 5,
    kBusInterruptIn = 6,
    kBusClearHalt = 7,
    kBusCancel = 8,
};
enum UsbBusResult : std::uint8_t {
    kBusOk = 0,
    kBusStall = 1,
    kBusGone = 2,
    kBusBusy = 3,
    kBusCancelled = 4,
    kBusBadRequest = 5,
    kBusNotFound = 6,
};

// The one USB488 interface of the device and its endpoints.
constexpr std::uint8_t kUsbInterfaceNumber = 0;
constexpr std::uint8_t kUsbProtocolUsb488 = 1;
constexpr std::uint8_t kUsbBulkOutEndpoint = 0x01;
constexpr std::uint8_t kUsbBulkInEndpoint = 0x82;
constexpr std::uint8_t kUsbInterruptEndpoint = 0x83;
constexpr std::uint16_t kUsbBulkMaxPacket = 512;
constexpr std::uint16_t kUsbInterruptMaxPacket = 2;

// USBTMC bulk message ids, and the size of the header before every bulk transfer.
constexpr std::uint8_t kDevDepMsgOut = 1;
constexpr std::uint8_t kRequestDevDepMsgIn = 2;
constexpr std::uint8_t kDevDepMsgIn = 2;
constexpr std::uint8_t kTriggerMsg = 128;
constexpr std::size_t kBulkHeaderSize = 12;

// USBTMC and USB488 class requests, their bmRequestType and status values.
enum UsbtmcRequest : std::uint8_t {
    kInitiateAbortBulkOut = 1,
    kCheckAbortBulkOutStatus = 2,
    kInitiateAbortBulkIn = 3,
    kCheckAbortBulkInStatus = 4,
    kInitiateClear = 5,
    kCheckClearStatus = 6,
    kGetCapabilities = 7,
    kIndicatorPulse = 64,
    kReadStatusByte = 128,
    kRenControl = 160,
    kGoToLocal = 161,
    kLocalLockout = 162,
};
constexpr std::uint8_t kUsbtmcStatusSuccess = 0x01;
constexpr std::uint8_t kUsbtmcStatusFailed = 0x80;
constexpr std::uint8_t kUsbtmcStatusTransferNotInProgress = 0x81;
constexpr std::uint8_t kRequestTypeInterface = 0xA1;
constexpr std::uint8_t kRequestTypeEndpoint = 0xA2;

// Little-endian integers. The readers take the first 2 or 4 bytes: the caller checks the size.
std::uint16_t ReadU16(std::string_view bytes);
std::uint32_t ReadU32(std::string_view bytes);
void AppendU16(std::string& out, std::uint16_t value);
void AppendU32(std::string& out, std::uint32_t value);

// One packet of the bus. op is the first byte and id the request id where the packet is long
// enough to hold them (0 otherwise), so that even a malformed request can be answered.
struct BusPacket {
    std::uint8_t op = 0;
    std::uint32_t id = 0;
    std::string_view payload;  // into the bytes decoded
};
// False for a packet shorter than the header or with a result or reserved byte that is not 0.
bool DecodeBusPacket(std::string_view bytes, BusPacket& packet);
std::string EncodeBusPacket(std::uint8_t op, std::uint8_t result, std::uint32_t id, std::string_view payload = {});

// The payload of BULK_IN and INTERRUPT_IN (a capacity) and of CANCEL (a request id): exactly
// one u32. False for any other size.
bool DecodeBusWord(std::string_view payload, std::uint32_t& word);

// What the device tells about itself in LIST and OPEN. Texts longer than 255 bytes are cut.
struct UsbDeviceRecord {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;
    std::string manufacturer;
    std::string product;
};
std::string EncodeDeviceRecord(const UsbDeviceRecord& record);

// OPEN: u16 vid, u16 pid, u8 interface (0xFF: the first), u8 channel (0 data, 1 interrupt),
// u8 length, then that many bytes of serial number. False for a payload of another size.
struct BusOpenRequest {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t channel = 0;
    std::string_view serial;  // into the payload
};
bool DecodeOpenRequest(std::string_view payload, BusOpenRequest& request);

// CONTROL_IN: the setup packet. False unless the payload is its 8 bytes.
struct ControlSetup {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
};
bool DecodeControlSetup(std::string_view payload, ControlSetup& setup);

// The header in front of every Bulk-OUT transfer.
struct BulkOutHeader {
    std::uint8_t msgId = 0;
    std::uint8_t tag = 0;
    std::uint32_t transferSize = 0;
    std::uint8_t attributes = 0;  // bit 0 EOM (DEV_DEP_MSG_OUT), bit 1 TermChar enabled (REQUEST_DEV_DEP_MSG_IN)
    char termChar = '\n';
};
enum class BulkOutParse { kIncomplete, kHeader, kBadTag };
// kIncomplete below 12 bytes; kBadTag for a bTag of 0 or a bTagInverse that does not match.
BulkOutParse DecodeBulkOutHeader(std::string_view bytes, BulkOutHeader& header);
// The bytes a DEV_DEP_MSG_OUT transfer of transferSize data bytes takes: header, data and
// the padding to a multiple of 4 (64 bits wide: any size a header may announce fits).
std::uint64_t WholeTransferSize(std::uint32_t transferSize);

// A DEV_DEP_MSG_IN transfer: header, data and padding to a multiple of 4.
std::string EncodeDevDepMsgIn(std::uint8_t tag, std::string_view data, bool eom, bool atTermChar);

// The GET_CAPABILITIES answer of this device: USBTMC 1.00 with indicator pulse and TermChar,
// USB488 1.00 as a USB488.2 device with REN/GTL/LLO and TRIGGER, SCPI, SR1, RL1 and DT1.
std::string EncodeCapabilities();

}  // namespace zxsim
