// The bus of real USB devices, over libusb-1.0: one libusb context per process, made on first
// use; devices opened through it run every transfer asynchronously so that the deadline and
// Cancel() from another thread both end it, and wait for its completion before returning.
#pragma once

#include "usb/usb_bus.hpp"

namespace zxvisa {

// The process's libusb bus (never null). Where libusb cannot start (no USB on the machine)
// it lists nothing and opens nothing.
UsbBus* LibusbBus();

// What a libusb_error means for a VISA call: opening (no device: not found) or a transfer
// on an open device (no device: the connection is lost).
enum class LibusbStage { kOpen, kTransfer };
ViStatus LibusbErrorStatus(int libusbError, LibusbStage stage);

// The status of a finished asynchronous transfer (a libusb_transfer_status); `cancelledAs`
// is what a transfer that we cancelled answers (VI_ERROR_TMO or VI_ERROR_ABORT).
ViStatus LibusbTransferStatus(int transferStatus, ViStatus cancelledAs);

}  // namespace zxvisa
