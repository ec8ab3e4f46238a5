// The USBTMC / USB488 protocol of one session over the USB operations: messages out as
// DEV_DEP_MSG_OUT transfers, replies in by REQUEST_DEV_DEP_MSG_IN, the status byte by
// READ_STATUS_BYTE (answered on Interrupt-IN where the device has it), device clear and the
// abort of an abandoned read, so that the next exchange never sees a stale reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "usb/usb_operations.hpp"
#include "protocols/usbtmc_message.hpp"

namespace zxvisa {

// Where the status byte of a READ_STATUS_BYTE arrives when another thread reads Interrupt-IN
// (the transport's notification reader): the link asks it instead of reading the endpoint.
class StatusByteMailbox {
public:
    virtual ~StatusByteMailbox() = default;
    // Forgets an earlier notification with this bTag: the tags of status requests repeat.
    virtual void Expect(uint8_t tag) = 0;
    // The status byte of the notification with this bTag, once it has come. VI_ERROR_TMO past
    // the deadline, VI_ERROR_ABORT once cancelled, the reader's own status once it has stopped.
    virtual ViStatus Wait(uint8_t tag, const Deadline& deadline, uint8_t* statusByte) = 0;
};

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
    // READ_STATUS_BYTE: the reply carries the status byte, or on a device with Interrupt-IN the
    // notification does (read from the endpoint here, or from the mailbox when one is set).
    ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status);
    void SetStatusByteMailbox(StatusByteMailbox* mailbox) { mailbox_ = mailbox; }
    // GET_CAPABILITIES. VI_ERROR_IO for a reply that is too short or not SUCCESS.
    ViStatus GetCapabilities(const Deadline& deadline, usbtmc::Capabilities* out);
    // A USB488 request to the interface whose reply is one status byte (REN_CONTROL with
    // wValue 1 or 0, GO_TO_LOCAL, LOCAL_LOCKOUT). VI_ERROR_IO unless it answers SUCCESS.
    ViStatus InterfaceRequest(uint8_t request, uint16_t value, const Deadline& deadline);
    ViStatus AssertTrigger(const Deadline& deadline);
    // INITIATE_CLEAR, CHECK_CLEAR_STATUS while pending, then the Bulk-OUT halt is cleared.
    ViStatus DeviceClear(const Deadline& deadline);
    // Aborts on the device a read that a Cancel() cut off (its request is still active there
    // and would answer the next owner's first read). For a closing transport, after Resume().
    void AbortCutOffRead();
    // Service requests seen on Interrupt-IN while waiting for a status byte.
    unsigned PendingServiceRequests() const { return serviceRequests_; }

private:
    ViStatus RequestTransfer(size_t capacity, bool termcharEnabled, uint8_t termchar, const Deadline& deadline);
    // Reads and drops what is left of a Bulk-IN transfer of transferBytes of which `have`
    // arrived, the last call bringing lastGot.
    ViStatus DropRestOfTransfer(size_t transferBytes, size_t have, size_t lastGot, const Deadline& deadline);
    void AbortBulkIn(uint8_t tag);
    uint8_t TakeTag();

    UsbOperations& usb_;
    uint32_t maxTransfer_;
    uint8_t tag_ = 0;
    uint8_t statusTag_ = 1;
    uint8_t abandonedTag_ = 0;  // bTag of the last read that timed out; 0 for none
    uint8_t pendingTag_ = 0;    // bTag of a request whose reply has not arrived; 0 for none
    std::vector<uint8_t> in_;   // the current Bulk-IN transfer
    size_t inAt_ = 0;           // next unread data byte in in_
    size_t inEnd_ = 0;          // end of its data (padding excluded)
    bool inEom_ = false;
    bool inActive_ = false;
    unsigned serviceRequests_ = 0;
    StatusByteMailbox* mailbox_ = nullptr;
};

}  // namespace zxvisa
