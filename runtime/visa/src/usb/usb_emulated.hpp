// The emulated USB bus: USBTMC devices that a program (the simulator) serves on a local
// SOCK_SEQPACKET socket, reached when ZXVISA_USB_EMULATOR names that socket. A test and demo
// facility for machines without USB; everything above the bus is the code a real device
// goes through. The wire format is in docs/visa.md ("The emulated USB bus").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/io_wait.hpp"
#include "transport/unique_fd.hpp"
#include "usb/usb_bus.hpp"

namespace zxvisa {
namespace usbemu {

// Operations and results of the emulation's packets.
enum Op : uint8_t {
    kList = 1,
    kOpen = 2,
    kBulkOut = 3,
    kBulkIn = 4,
    kControlIn = 5,
    kInterruptIn = 6,
    kClearHalt = 7,
    kCancel = 8,
};
enum Result : uint8_t {
    kOk = 0,
    kStall = 1,
    kGone = 2,
    kBusy = 3,
    kCancelled = 4,
    kBadRequest = 5,
    kNotFound = 6,
};
enum Channel : uint8_t { kDataChannel = 0, kInterruptChannel = 1 };

constexpr size_t kPacketHeader = 8;
// Bytes one Bulk-OUT or Bulk-IN packet carries at most: longer transfers go in several, which
// a bulk pipe allows, so that no packet outgrows the socket's buffer.
constexpr size_t kMaxPayload = 64 * 1024;
// How long a transfer that its deadline ended waits for the device's answer to the cancel.
constexpr ViUInt32 kCancelWaitMs = kBusCancelWaitMs;

// The device records of LIST and OPEN: false when the bytes do not hold a whole one.
bool DecodeDeviceRecord(const uint8_t* data, size_t size, size_t* used, UsbDeviceInfo* out);
void EncodeDeviceRecord(const UsbDeviceInfo& info, std::vector<uint8_t>* out);

// True when the process at the other end of the connected socket runs as our user or root:
// a socket named by an environment variable must not hand a session to another user.
bool PeerIsTrusted(int fd);

}  // namespace usbemu

class EmulatedUsbBus final : public UsbBus {
public:
    // The path is read from ZXVISA_USB_EMULATOR at every call, so a process may point it at
    // another emulator between opens.
    EmulatedUsbBus() = default;
    explicit EmulatedUsbBus(std::string path) : path_(std::move(path)) {}

    ViStatus List(std::vector<UsbDeviceInfo>* out) override;
    ViStatus Open(uint16_t vendorId, uint16_t productId, const std::string& serial, int interfaceNumber,
                  const Deadline& deadline, std::unique_ptr<UsbDevice>* out) override;

    // True when the environment names an emulator socket.
    static bool Configured();

private:
    std::string Path() const;
    std::string path_;  // empty: the environment's
};

}  // namespace zxvisa
