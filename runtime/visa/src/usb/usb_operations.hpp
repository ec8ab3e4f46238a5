// The one private interface between the USBTMC protocol and a USB device: the transfers the
// protocol needs on one claimed interface, each bounded by the deadline of the VISA call.
// The real implementation sits on libusb-1.0; the in-process device model of the tests is the
// other one, so the protocol is exercised without hardware.
//
// Rules every implementation keeps:
// - A transfer that the deadline ends answers VI_ERROR_TMO and leaves nothing of itself
//   queued: the protocol then aborts the exchange on the device. Making sure of that (the
//   cancel's answer) takes at most kBusCancelWaitMs past the deadline.
// - Cancel() may come from any thread; it wakes every transfer and later ones fail with
//   VI_ERROR_ABORT.
// - Resume() ends a Cancel(): transfers work again. Only a closing transport calls it, once
//   every thread that Cancel() woke has left, to tidy the device up before releasing it.
// - InterruptIn() may run on a thread of its own while another thread makes the other calls
//   (the transport's notification reader); those others come from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/io_wait.hpp"
#include "vi_types.h"

namespace zxvisa {

// How long a transfer that its deadline (not a Cancel()) ended may wait for the device to
// confirm the cancel; part of the abort bound of the protocol above.
constexpr ViUInt32 kBusCancelWaitMs = 100;

// The endpoints and identity of the claimed USBTMC interface.
struct UsbInterface {
    uint8_t number = 0;
    uint8_t protocol = 0;  // 0 USBTMC, 1 USB488
    uint8_t bulkOut = 0;   // endpoint addresses (bit 7 set for IN)
    uint8_t bulkIn = 0;
    uint8_t interruptIn = 0;  // 0: the device has none
    uint16_t maxPacket = 64;  // of the Bulk-IN endpoint
};

enum class UsbPipe { kBulkOut, kBulkIn, kInterruptIn };

class UsbOperations {
public:
    virtual ~UsbOperations() = default;

    virtual const UsbInterface& Interface() const = 0;

    // One Bulk-OUT transfer of all bytes; *written counts what left before a failure.
    // VI_ERROR_TMO, VI_ERROR_ABORT, VI_ERROR_CONN_LOST (device gone), VI_ERROR_IO (stall).
    virtual ViStatus BulkOut(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) = 0;
    // One Bulk-IN transfer into buf: it ends at a short packet or when buf is full.
    virtual ViStatus BulkIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) = 0;
    // A device-to-host class request on the control pipe; *got is the length of the reply.
    virtual ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                               uint16_t length, const Deadline& deadline, size_t* got) = 0;
    // One Interrupt-IN transfer (USB488 notifications). VI_ERROR_NSUP_OPER without the endpoint.
    virtual ViStatus InterruptIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) = 0;
    // CLEAR_FEATURE(ENDPOINT_HALT) on a pipe, which also resets its data toggle.
    virtual ViStatus ClearHalt(UsbPipe pipe, const Deadline& deadline) = 0;

    virtual void Cancel() = 0;
    virtual void Resume() = 0;
};

}  // namespace zxvisa
