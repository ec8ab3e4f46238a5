// USB[board]::vid::pid::serial[::intf]::INSTR: one claimed USBTMC interface of a device on a
// UsbBus, spoken to by UsbtmcLink. GET_CAPABILITIES, read at open, says which of the USB488
// operations (trigger, remote/local, TermChar requests) the device takes.
//
// Where the device has Interrupt-IN, one notification reader thread per session reads it for
// as long as the session is open: status-byte notifications go to a small mailbox that
// ReadStatusByte waits on (matched by bTag), service requests to the EventSink while enabled.
//
// Cancellation: Cancel() wakes every transfer and the mailbox (VI_ERROR_ABORT); Close() then
// stops the reader and releases the interface.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "transport/message_transport.hpp"
#include "usb/usb_bus.hpp"
#include "usb/usbtmc_link.hpp"
#include "protocols/usbtmc_message.hpp"

namespace zxvisa {

class UsbtmcTransport final : public MessageTransport, private StatusByteMailbox {
public:
    // Takes the claimed interface, reads GET_CAPABILITIES and starts the notification reader.
    // A device that stalls GET_CAPABILITIES is opened with none of the optional capabilities;
    // VI_ERROR_TMO, VI_ERROR_ABORT or VI_ERROR_CONN_LOST fail the open (the device is released).
    static ViStatus Open(std::unique_ptr<UsbDevice> device, const Deadline& deadline,
                         std::unique_ptr<UsbtmcTransport>* out);
    ~UsbtmcTransport() override;

    const UsbDeviceInfo& Info() const { return info_; }
    const usbtmc::Capabilities& Capabilities() const { return capabilities_; }

    // TermChar is asked of the device only where its capabilities say it honours the request.
    ViStatus ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                       size_t* got, bool* end) override;
    ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                          size_t* written) override;

    // USB488 only (VI_ERROR_NSUP_OPER on a plain USBTMC interface).
    ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status) override;
    ViStatus DeviceClear(const Deadline& deadline) override;
    // VI_ERROR_NSUP_OPER unless the device accepts TRIGGER.
    ViStatus AssertTrigger(const Deadline& deadline) override;
    // REN_CONTROL, GO_TO_LOCAL and LOCAL_LOCKOUT as viGpibControlREN documents them.
    // VI_ERROR_NSUP_OPER unless the device accepts them.
    ViStatus SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) override;
    ViStatus EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                   const Deadline& deadline) override;

    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    void Cancel() override;
    void Close() override;

private:
    explicit UsbtmcTransport(std::unique_ptr<UsbDevice> device);
    bool Usb488() const { return info_.iface.protocol == usbtmc::kProtocolUsb488; }
    void ReadNotifications();
    void Expect(uint8_t tag) override;
    ViStatus Wait(uint8_t tag, const Deadline& deadline, uint8_t* statusByte) override;

    std::unique_ptr<UsbDevice> device_;
    const UsbDeviceInfo info_;
    UsbtmcLink link_;
    usbtmc::Capabilities capabilities_;
    bool closed_ = false;

    // The reader's side: guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<uint8_t, uint8_t>> statusBytes_;  // (bTag, status byte), oldest first
    bool cancelled_ = false;
    bool stopping_ = false;
    ViStatus readerEnd_ = VI_SUCCESS;  // why the reader stopped on its own
    std::thread reader_;

    // Held while a service request is handed over, so that disabling waits for it.
    std::mutex sinkMutex_;
    std::weak_ptr<EventSink> sink_;
};

}  // namespace zxvisa
