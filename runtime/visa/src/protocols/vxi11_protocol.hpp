// VXI-11 core, abort and interrupt channel messages as pure functions over bytes (XDR
// arguments of calls and decoders of results). The decoders check every length against
// the record they were given and against the protocol's own bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxvisa {
namespace vxi11 {

constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kAbortProgram = 0x0607B0;
constexpr uint32_t kInterruptProgram = 0x0607B1;
constexpr uint32_t kVersion = 1;

enum Procedure : uint32_t {
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDeviceLock = 18,
    kDeviceUnlock = 19,
    kDeviceEnableSrq = 20,
    kDeviceDocmd = 22,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
    kDeviceAbort = 1,     // abort channel
    kDeviceIntrSrq = 30,  // interrupt channel
};

enum Flags : uint32_t { kWaitLock = 1, kEnd = 8, kTermCharSet = 128 };
enum Reason : uint32_t { kReqCnt = 1, kChr = 2, kEndReason = 4 };

enum Error : uint32_t {
    kNoError = 0,
    kSyntaxError = 1,
    kDeviceNotAccessible = 3,
    kInvalidLinkId = 4,
    kParameterError = 5,
    kChannelNotEstablished = 6,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kDeviceLocked = 11,
    kNoLockHeld = 12,
    kIoTimeout = 15,
    kIoError = 17,
    kInvalidAddress = 21,
    kAbort = 23,
    kChannelAlreadyEstablished = 29,
};

constexpr size_t kMaxSrqHandle = 40;
// A device name longer than this is refused before anything is sent.
constexpr size_t kMaxDeviceName = 256;

// Arguments.
std::vector<uint8_t> CreateLinkArgs(int32_t clientId, bool lockDevice, uint32_t lockTimeoutMs,
                                    const std::string& device);
std::vector<uint8_t> WriteArgs(int32_t lid, uint32_t ioTimeoutMs, uint32_t lockTimeoutMs, uint32_t flags,
                               const uint8_t* data, size_t length);
std::vector<uint8_t> ReadArgs(int32_t lid, uint32_t requestSize, uint32_t ioTimeoutMs, uint32_t lockTimeoutMs,
                              uint32_t flags, uint8_t termChar);
// readstb, trigger, clear, remote, local: (lid, flags, lock_timeout, io_timeout).
std::vector<uint8_t> GenericArgs(int32_t lid, uint32_t flags, uint32_t lockTimeoutMs, uint32_t ioTimeoutMs);
std::vector<uint8_t> LockArgs(int32_t lid, uint32_t flags, uint32_t lockTimeoutMs);
std::vector<uint8_t> LinkArgs(int32_t lid);  // unlock, destroy_link, device_abort
std::vector<uint8_t> EnableSrqArgs(int32_t lid, bool enable, const std::vector<uint8_t>& handle);
std::vector<uint8_t> CreateIntrChanArgs(uint32_t hostAddress, uint16_t port);
std::vector<uint8_t> PortmapGetPortArgs(uint32_t program, uint32_t version);

// Results. Each returns false when the bytes are not a well-formed result of that call.
struct CreateLinkResult {
    uint32_t error = 0;
    int32_t lid = 0;
    uint16_t abortPort = 0;
    uint32_t maxRecvSize = 0;
};
bool DecodeCreateLink(const uint8_t* data, size_t length, CreateLinkResult* out);
// device_write: (error, size).
bool DecodeWrite(const uint8_t* data, size_t length, uint32_t* error, uint32_t* size);
// device_read: (error, reason, data); the data may be at most maxData bytes and point into
// the given bytes.
bool DecodeRead(const uint8_t* data, size_t length, size_t maxData, uint32_t* error, uint32_t* reason,
                const uint8_t** bytes, size_t* count);
// device_readstb: (error, stb) with stb a byte.
bool DecodeReadStb(const uint8_t* data, size_t length, uint32_t* error, uint8_t* stb);
// Device_Error alone (trigger, clear, remote, local, lock, unlock, enable_srq, destroy_link,
// create_intr_chan, destroy_intr_chan, device_abort).
bool DecodeError(const uint8_t* data, size_t length, uint32_t* error);
// The portmapper's GETPORT answer; 0 means "not registered". Ports above 65535 are refused.
bool DecodePort(const uint8_t* data, size_t length, uint16_t* port);
// device_intr_srq arguments: the handle the client gave in device_enable_srq.
bool DecodeIntrSrq(const uint8_t* data, size_t length, std::vector<uint8_t>* handle);

}  // namespace vxi11
}  // namespace zxvisa
