#include "usb_bus.hpp"

#include "usb_emulated.hpp"

namespace zxvisa {

UsbBus* SystemUsbBus() {
    // The emulator wins over real hardware: a test that names one must not reach a device.
    if (EmulatedUsbBus::Configured()) {
        static EmulatedUsbBus emulated;
        return &emulated;
    }
    return nullptr;
}

}  // namespace zxvisa
