// HiSLIP messages as pure functions over bytes: a 16-byte header ("HS", type, control code,
// 32-bit parameter, 64-bit payload length, all big-endian) and the payload that follows.
// Nothing here touches a socket or allocates what a header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxvisa {
namespace hislip {

constexpr size_t kHeaderSize = 16;
constexpr uint16_t kDefaultPort = 4880;
// We speak protocol version 1.0 (synchronized mode only).
constexpr uint16_t kProtocolVersion = 0x0100;
constexpr uint16_t kVendorId = ('Z' << 8) | 'X';
constexpr uint32_t kFirstMessageId = 0xFFFFFF00u;
// Payloads of anything but Data / DataEnd are small (an error text, a lock name, a size):
// a longer one is a hostile or broken peer.
constexpr uint64_t kMaxControlPayload = 4096;

enum MessageType : uint8_t {
    kInitialize = 0,
    kInitializeResponse = 1,
    kFatalError = 2,
    kError = 3,
    kAsyncLock = 4,
    kAsyncLockResponse = 5,
    kData = 6,
    kDataEnd = 7,
    kDeviceClearComplete = 8,
    kDeviceClearAcknowledge = 9,
    kAsyncRemoteLocalControl = 10,
    kAsyncRemoteLocalResponse = 11,
    kTrigger = 12,
    kInterrupted = 13,
    kAsyncInterrupted = 14,
    kAsyncMaximumMessageSize = 15,
    kAsyncMaximumMessageSizeResponse = 16,
    kAsyncInitialize = 17,
    kAsyncInitializeResponse = 18,
    kAsyncDeviceClear = 19,
    kAsyncServiceRequest = 20,
    kAsyncStatusQuery = 21,
    kAsyncStatusResponse = 22,
    kAsyncDeviceClearAcknowledge = 23,
    kAsyncLockInfo = 24,
    kAsyncLockInfoResponse = 25,
};
constexpr uint8_t kLastKnownType = kAsyncLockInfoResponse;
constexpr uint8_t kFirstVendorType = 128;

// Error control codes (non-fatal) and FatalError control codes.
enum ErrorCode : uint8_t {
    kErrUnidentified = 0,
    kErrUnrecognizedType = 1,
    kErrUnrecognizedControl = 2,
    kErrUnrecognizedVendor = 3,
    kErrMessageTooLarge = 4
};
enum FatalCode : uint8_t {
    kFatalUnidentified = 0,
    kFatalBadHeader = 1,
    kFatalChannelNotReady = 2,
    kFatalBadInitSequence = 3,
    kFatalTooManyClients = 4,
    kFatalSecureFailed = 5
};

// AsyncLockResponse control codes.
enum LockResult : uint8_t { kLockFailure = 0, kLockSuccess = 1, kLockSharedReleased = 2, kLockError = 3 };

enum class Channel { kSync, kAsync };

struct Header {
    uint8_t type = 0;
    uint8_t control = 0;
    uint32_t parameter = 0;
    uint64_t length = 0;
};

enum class Check {
    kOk,
    kShort,         // fewer than 16 bytes: not a header yet
    kBadPrologue,   // not "HS": the stream has lost its framing
    kUnknownType,   // a type of a later protocol version (26..127)
    kVendorType,    // 128..255: vendor-specific, which we do not use
    kWrongChannel,  // a server message that belongs to the other channel, or a client-only one
    kTooLong,       // a payload longer than the receiver accepts
};

void PutU32(uint32_t v, uint8_t* out);
void PutU64(uint64_t v, uint8_t* out);
uint32_t GetU32(const uint8_t* in);
uint64_t GetU64(const uint8_t* in);

// The 16 header bytes of one message.
void EncodeHeader(const Header& header, uint8_t* out);
// A whole message: header with length = payloadLength, then the payload.
std::vector<uint8_t> Encode(uint8_t type, uint8_t control, uint32_t parameter, const void* payload = nullptr,
                            size_t payloadLength = 0);
std::vector<uint8_t> Encode(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload);

// Reads a header from the first bytes of data; kShort, kBadPrologue or kOk (any type).
Check DecodeHeader(const uint8_t* data, size_t size, Header* out);

// Whether a server may send this message type on this channel.
bool ServerSendsOn(uint8_t type, Channel channel);
// Everything a client checks of a server's header before it reads the payload: the type is
// known and belongs to the channel, and the payload fits (maxData for Data / DataEnd,
// kMaxControlPayload otherwise).
Check CheckServerHeader(const Header& header, Channel channel, uint64_t maxData);

// Initialize's parameter and InitializeResponse's fields.
uint32_t InitializeParameter(uint16_t version, uint16_t vendor);
struct InitializeReply {
    uint16_t serverVersion = 0;
    uint16_t sessionId = 0;
    bool overlapped = false;
};
InitializeReply DecodeInitializeResponse(const Header& header);

// The 8-byte payload of AsyncMaximumMessageSize and its response; false for any other size.
std::vector<uint8_t> EncodeMaximumMessageSize(uint64_t size);
bool DecodeMaximumMessageSize(const uint8_t* payload, size_t length, uint64_t* size);

// The id after `id`: message ids advance by 2 and wrap.
inline uint32_t NextMessageId(uint32_t id) { return id + 2u; }

// One whole message of a channel whose payloads are small.
struct Message {
    Header header;
    std::vector<uint8_t> payload;
};

// Cuts a channel's byte stream into whole messages, checking each header as soon as it is
// complete; after a bad header it stays failed (the framing is lost). What it holds is
// bounded by one header, one accepted payload and the last chunk appended.
class MessageAssembler {
public:
    MessageAssembler(Channel channel, uint64_t maxData) : channel_(channel), maxData_(maxData) {}
    // kOk while the stream is sound, otherwise the first failure.
    Check Append(const uint8_t* data, size_t size);
    // Moves the oldest complete message into *out; false when there is none.
    bool Next(Message* out);
    Check Failure() const { return failure_; }

private:
    void Scan();

    Channel channel_;
    uint64_t maxData_;
    std::vector<uint8_t> pending_;  // bytes after the last complete message
    std::vector<Message> ready_;
    size_t readyBegin_ = 0;
    Check failure_ = Check::kOk;
};

// The name tshark and humans use for a type, "unknown" or "vendor-specific" otherwise.
const char* TypeName(uint8_t type);

}  // namespace hislip
}  // namespace zxvisa
