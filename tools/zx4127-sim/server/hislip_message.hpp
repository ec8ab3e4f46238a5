// HiSLIP messages as the server reads and writes them: a 16-byte header ("HS", type, control
// code, a 32-bit parameter and a 64-bit payload length, big-endian), then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxsim {

enum HislipType : std::uint8_t {
    kHsInitialize = 0,
    kHsInitializeResponse = 1,
    kHsFatalError = 2,
    kHsError = 3,
    kHsAsyncLock = 4,
    kHsAsyncLockResponse = 5,
    kHsData = 6,
    kHsDataEnd = 7,
    kHsDeviceClearComplete = 8,
    kHsDeviceClearAcknowledge = 9,
    kHsAsyncRemoteLocalControl = 10,
    kHsAsyncRemoteLocalResponse = 11,
    kHsTrigger = 12,
    kHsInterrupted = 13,
    kHsAsyncInterrupted = 14,
    kHsAsyncMaximumMessageSize = 15,
    kHsAsyncMaximumMessageSizeResponse = 16,
    kHsAsyncInitialize = 17,
    kHsAsyncInitializeResponse = 18,
    kHsAsyncDeviceClear = 19,
    kHsAsyncServiceRequest = 20,
    kHsAsyncStatusQuery = 21,
    kHsAsyncStatusResponse = 22,
    kHsAsyncDeviceClearAcknowledge = 23,
    kHsAsyncLockInfo = 24,
    kHsAsyncLockInfoResponse = 25,
};

struct HislipMessage {
    std::uint8_t type = 0;
    std::uint8_t control = 0;
    std::uint32_t parameter = 0;
    std::string payload;
};

std::string EncodeHislip(std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                         std::string_view payload = {});
// The 8-byte big-endian payload of the maximum message size exchange.
std::string EncodeHislipSize(std::uint64_t size);
bool DecodeHislipSize(std::string_view payload, std::uint64_t& size);

// Cuts a channel's byte stream into messages. A payload over the limit is skipped (its bytes
// counted, never stored) and reported once; a header without "HS", or a payload over 16
// times the limit, is fatal.
class HislipReader {
public:
    explicit HislipReader(std::uint64_t limit) : limit_(limit) {}
    void Append(std::string_view bytes);
    enum Result { kNone, kMessage, kTooLarge, kBadHeader };
    Result Next(HislipMessage& message);

private:
    std::uint64_t limit_;
    std::string buffer_;
    std::uint64_t skipping_ = 0;  // payload bytes of a too-large message still to drop
    bool failed_ = false;
};

}  // namespace zxsim
