#include "usb_bus.hpp"

namespace zxvisa {

UsbBus* SystemUsbBus() { return nullptr; }

}  // namespace zxvisa
