// Where USB devices come from: a bus lists the USBTMC interfaces it can see and opens one of
// them as a claimed interface behind the USB operations. The library has three: libusb-1.0
// (real devices), the emulated bus that the simulator serves over a local socket, and none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/io_wait.hpp"
#include "usb/usb_operations.hpp"
#include "vi_types.h"

namespace zxvisa {

// One USBTMC interface of one device, as enumeration found it.
struct UsbDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;        // iSerialNumber; empty when the device has none or it cannot be read
    std::string manufacturer;  // iManufacturer, empty when unreadable
    std::string product;       // iProduct, empty when unreadable
    UsbInterface iface;
    uint16_t interruptMaxPacket = 0;  // wMaxPacketSize of Interrupt-IN; 0 without it
};

// A claimed interface. Destroying it releases the claim (and gives the interface back to a
// kernel driver that held it before the open).
class UsbDevice : public UsbOperations {
public:
    virtual const UsbDeviceInfo& Info() const = 0;
};

class UsbBus {
public:
    virtual ~UsbBus() = default;

    // Every USBTMC interface (class 0xFE, subclass 0x03) the bus sees. A device that cannot be
    // opened to read its strings is still listed, with empty strings.
    virtual ViStatus List(std::vector<UsbDeviceInfo>* out) = 0;

    // Opens the device with these ids and exactly this serial number and claims its USBTMC
    // interface `interfaceNumber` (-1: the first USBTMC interface). VI_ERROR_RSRC_NFOUND when no
    // such device or interface, VI_ERROR_RSRC_BUSY when another program holds it,
    // VI_ERROR_NPERM without the right to open it, VI_ERROR_TMO past the deadline.
    virtual ViStatus Open(uint16_t vendorId, uint16_t productId, const std::string& serial, int interfaceNumber,
                          const Deadline& deadline, std::unique_ptr<UsbDevice>* out) = 0;
};

// The bus of this process: the emulated bus when the environment variable ZXVISA_USB_EMULATOR
// names a socket, else libusb where the library was built with it; null when there is none.
UsbBus* SystemUsbBus();

}  // namespace zxvisa
