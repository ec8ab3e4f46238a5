/*
 * Reduces the alternate settings of one configuration to the USBTMC interfaces that can be used,
 * each with its endpoint addresses and packet sizes. A single pass filters by class, skips
 * interface numbers already accepted, then gathers endpoints and keeps the setting only if both
 * bulk directions are present. It holds no state between calls.
 */
#include "usb/usb_descriptors.hpp"

#include "protocols/usbtmc_message.hpp"

namespace zxvisa {
namespace {

constexpr uint8_t kEndpointIn = 0x80;
constexpr uint8_t kTransferTypeMask = 0x03;
constexpr uint8_t kTransferBulk = 0x02;
constexpr uint8_t kTransferInterrupt = 0x03;
// Bits 11-12 of wMaxPacketSize count extra transactions per microframe, not bytes.
constexpr uint16_t kPacketSizeMask = 0x07FF;

bool Known(const std::vector<UsbtmcInterfaceFound>& found, uint8_t number) {
    for (const UsbtmcInterfaceFound& f : found)
        if (f.iface.number == number) return true;
    return false;
}

}  // namespace

std::vector<UsbtmcInterfaceFound> FindUsbtmcInterfaces(const std::vector<UsbAltSettingDescriptor>& settings) {
    std::vector<UsbtmcInterfaceFound> found;
    for (const UsbAltSettingDescriptor& s : settings) {
        if (s.interfaceClass != usbtmc::kInterfaceClass || s.interfaceSubclass != usbtmc::kInterfaceSubclass) continue;
        // Only accepted settings are in found, so an incomplete setting 0 does not stop a complete
        // setting 1 of the same interface from being chosen.
        if (Known(found, s.interfaceNumber)) continue;
        UsbtmcInterfaceFound f;
        f.iface.number = s.interfaceNumber;
        f.iface.protocol = s.interfaceProtocol;
        f.alternateSetting = s.alternateSetting;
        for (const UsbEndpointDescriptor& e : s.endpoints) {
            const bool in = (e.address & kEndpointIn) != 0;
            // The higher attribute bits carry other details and would spoil the comparison.
            const uint8_t type = e.attributes & kTransferTypeMask;
            // For example, 0x1400 becomes 0x0400, which is 1024 bytes; the two extra transactions
            // are dropped.
            const uint16_t size = e.maxPacket & kPacketSizeMask;
            // The first endpoint of each kind counts; a device with more is unusual, not wrong.
            if (type == kTransferBulk && !in && f.iface.bulkOut == 0) {
                f.iface.bulkOut = e.address;
            } else if (type == kTransferBulk && in && f.iface.bulkIn == 0) {
                f.iface.bulkIn = e.address;
                // maxPacket is taken from Bulk-IN alone; the size of Bulk-OUT is not recorded.
                f.iface.maxPacket = size;
            } else if (type == kTransferInterrupt && in && f.iface.interruptIn == 0) {
                f.iface.interruptIn = e.address;
                f.interruptMaxPacket = size;
            }
        }
        // Endpoint 0 is the control pipe: an address of 0 here means "none".
        if (f.iface.bulkOut == 0 || f.iface.bulkIn == 0 || f.iface.maxPacket == 0) continue;
        // Interrupt-IN is optional: without it the setting is still accepted and
        // interruptMaxPacket stays 0.
        found.push_back(f);
    }
    return found;
}

}  // namespace zxvisa
