// Finding the USBTMC interfaces of one USB configuration, as a pure function over the
// descriptors: the libusb binding copies what libusb parsed into these plain structures, so
// that the choice of interface and endpoints is tested without a device.
#pragma once

#include <cstdint>
#include <vector>

#include "usb/usb_operations.hpp"

namespace zxvisa {

struct UsbEndpointDescriptor {
    uint8_t address = 0;     // bit 7 set for IN
    uint8_t attributes = 0;  // bits 0-1: the transfer type (2 bulk, 3 interrupt)
    uint16_t maxPacket = 0;  // wMaxPacketSize as the device reports it
};

struct UsbAltSettingDescriptor {
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    uint8_t interfaceClass = 0;
    uint8_t interfaceSubclass = 0;
    uint8_t interfaceProtocol = 0;
    std::vector<UsbEndpointDescriptor> endpoints;
};

// One usable USBTMC interface: its endpoints and the alternate setting that offers them.
struct UsbtmcInterfaceFound {
    UsbInterface iface;
    uint8_t alternateSetting = 0;
    uint16_t interruptMaxPacket = 0;  // 0 without an Interrupt-IN endpoint
};

// Every interface of the configuration that has an alternate setting of class 0xFE,
// subclass 0x03 with a Bulk-OUT and a Bulk-IN endpoint (the first such setting counts),
// in the order the configuration lists them; others and incomplete ones are skipped.
std::vector<UsbtmcInterfaceFound> FindUsbtmcInterfaces(const std::vector<UsbAltSettingDescriptor>& settings);

}  // namespace zxvisa
