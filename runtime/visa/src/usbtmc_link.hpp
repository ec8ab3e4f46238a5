// The USBTMC / USB488 protocol of one session over the USB operations: messages out as
// DEV_DEP_MSG_OUT transfers, replies in by REQUEST_DEV_DEP_MSG_IN, the status byte by
// READ_STATUS_BYTE (answered on Interrupt-IN where the device has it), device clear and the
// abort of an abandoned read, so that the next exchange never sees a stale reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb_operations.hpp"
#include "usbtmc_message.hpp"

namespace zxvisa {

class UsbtmcLink {
public:
    // Data bytes per transfer in either direction (our choice): long messages go in several
    // transfers, and the buffer a reply lands in stays small whatever count a caller asks for.
    static constexpr uint32_t kMaxTransfer = 64 * 1024;

    explicit UsbtmcLink(UsbOperations& usb, uint32_t maxTransfer = kMaxTransfer);

    // One message in transfers of at most maxTransfer bytes; EOM on the last one when
    // sendEnd (an empty message with sendEnd is one empty transfer with EOM).
    ViStatus WriteMessage(const uint8_t* data, size_t length, bool sendEnd, const Deadline& deadline, size_t* written);
    // Bytes of the current reply: at least one, or none with *end set (an empty message).
    // *end tells that EOM came with the last byte delivered. VI_ERROR_IO for a reply that
    // breaks the protocol; after VI_ERROR_TMO the device's read is aborted.
    ViStatus ReadChunk(uint8_t* buf, size_t capacity, bool termcharEnabled, uint8_t termchar, const Deadline& deadline,
                       size_t* got, bool* end);
    ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status);
    ViStatus AssertTrigger(const Deadline& deadline);
    // INITIATE_CLEAR, CHECK_CLEAR_STATUS while pending, then the Bulk-OUT halt is cleared.
    ViStatus DeviceClear(const Deadline& deadline);
    // Service requests seen on Interrupt-IN while waiting for a status byte.
    unsigned PendingServiceRequests() const { return serviceRequests_; }

private:
    ViStatus RequestTransfer(size_t capacity, bool termcharEnabled, uint8_t termchar, const Deadline& deadline);
    void AbortBulkIn(uint8_t tag);
    uint8_t TakeTag();

    UsbOperations& usb_;
    uint32_t maxTransfer_;
    uint8_t tag_ = 0;
    uint8_t statusTag_ = 1;
    uint8_t abandonedTag_ = 0;  // bTag of the last read that timed out; 0 for none
    std::vector<uint8_t> in_;   // the current Bulk-IN transfer
    size_t inAt_ = 0;           // next unread data byte in in_
    size_t inEnd_ = 0;          // end of its data (padding excluded)
    bool inEom_ = false;
    bool inActive_ = false;
    unsigned serviceRequests_ = 0;
};

}  // namespace zxvisa
