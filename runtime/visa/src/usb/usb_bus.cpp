#include "usb/usb_bus.hpp"

#include "usb/usb_emulated.hpp"
#ifdef ZXVISA_HAVE_LIBUSB
#include "usb/usb_libusb.hpp"
#endif

namespace zxvisa {

UsbBus* SystemUsbBus() {
    // The emulator wins over real hardware: a test that names one must not reach a device.
    if (EmulatedUsbBus::Configured()) {
        static EmulatedUsbBus emulated;
        return &emulated;
    }
#ifdef ZXVISA_HAVE_LIBUSB
    return LibusbBus();
#else
    return nullptr;
#endif
}

}  // namespace zxvisa
