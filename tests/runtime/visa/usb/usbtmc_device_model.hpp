// An in-process USBTMC / USB488 device behind the USB operations: it decodes what the host
// sends, answers queries from a table, raises service requests on Interrupt-IN, and can
// misbehave in the ways real devices do. Every call may come from any thread. A Bulk-IN read
// with nothing to send answers VI_ERROR_TMO at once, or (nakUntilDeadline) waits for the
// deadline as a real device's NAKs make it; Interrupt-IN always waits for a notification.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "usb/usb_operations.hpp"
#include "protocols/usbtmc_message.hpp"

namespace zxtest {

class UsbtmcDeviceModel final : public zxvisa::UsbOperations {
public:
    enum class Fault {
        kNone,
        kWrongTag,            // every reply carries another bTag
        kBadInverse,          // bTagInverse is not the complement
        kOversize,            // claims one byte more than was asked for
        kLateAfterAbort,      // after an abort, still one transfer for the aborted request
        kLongLateAfterAbort,  // the same, with more data than any later read asks for
        kWrongMsgId,          // answers with VENDOR_SPECIFIC_IN
        kShortHeader,         // a Bulk-IN transfer of 5 bytes, then nothing
        kHaltBulkOut,         // Bulk-OUT is halted until the host clears the halt
        kNoStatusNotes,       // READ_STATUS_BYTE succeeds but no notification ever follows
    };
    struct Options {
        bool interruptIn = true;         // USB488 with the Interrupt-IN endpoint
        uint32_t deviceMaxTransfer = 0;  // data bytes the device puts in one transfer; 0 = as asked
        uint16_t packet = 0;             // hand each transfer out in pieces of this size; 0 = whole
        unsigned clearPending = 0;       // CHECK_CLEAR_STATUS answers PENDING this often
        Fault fault = Fault::kNone;
        bool nakUntilDeadline = false;  // a read with nothing to send waits for its deadline
        unsigned vanishAfter = 0;       // the device is unplugged at this bulk transfer; 0 = never
        // What GET_CAPABILITIES reports (interruptIn above also makes the interface USB488).
        bool termCharCapable = true;
        bool remoteLocal = true;
        bool trigger = true;
        bool capabilitiesStall = false;  // GET_CAPABILITIES stalls the control pipe
    };

    explicit UsbtmcDeviceModel(Options options);

    void Answer(const std::string& query, const std::string& reply);
    void SetStatusByte(uint8_t stb);
    void RaiseServiceRequest(uint8_t stb);
    // Unplugged: every call from now on, and every waiting one, fails with VI_ERROR_CONN_LOST.
    void Vanish();

    std::vector<std::string> Messages() const;
    std::vector<std::vector<uint8_t>> OutTransfers() const;
    // The USB488 interface requests (REN_CONTROL, GO_TO_LOCAL, LOCAL_LOCKOUT) with wValue.
    std::vector<std::pair<uint8_t, uint16_t>> InterfaceRequests() const;
    unsigned Triggers() const;
    unsigned Clears() const;
    unsigned BulkOutHaltsCleared() const;
    unsigned AbortedReads() const;
    size_t QueuedOutput() const;

    const zxvisa::UsbInterface& Interface() const override { return interface_; }
    ViStatus BulkOut(const uint8_t* data, size_t length, const zxvisa::Deadline& deadline, size_t* written) override;
    ViStatus BulkIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                       uint16_t length, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus InterruptIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus ClearHalt(zxvisa::UsbPipe pipe, const zxvisa::Deadline& deadline) override;
    void Cancel() override;
    void Resume() override;

private:
    std::vector<uint8_t> NextTransfer();
    // The status a call answers before it starts: cancelled, unplugged, or none (VI_SUCCESS).
    ViStatus Gone() const;
    ViStatus CountTransfer();
    // Waits under lock until ready() or the call must end; false when it ended.
    template <typename Ready>
    bool WaitFor(std::unique_lock<std::mutex>& lock, const zxvisa::Deadline& deadline, Ready ready);
    void PushNotification(const zxvisa::usbtmc::Notification& n);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Options options_;
    zxvisa::UsbInterface interface_;
    std::map<std::string, std::string> replies_;
    std::vector<std::string> messages_;
    std::vector<std::vector<uint8_t>> outTransfers_;
    std::string input_;   // the message being received
    std::string output_;  // what the device has to send; its end is a message's end
    bool requested_ = false;
    uint8_t abortedTag_ = 0;  // kLateAfterAbort: the stale transfer still owed
    uint8_t requestTag_ = 0;
    uint32_t requestMax_ = 0;
    bool requestTermchar_ = false;
    uint8_t termchar_ = 0;
    std::vector<uint8_t> staged_;  // the rest of the transfer being handed out
    size_t stagedAt_ = 0;
    std::deque<std::vector<uint8_t>> notifications_;
    uint8_t statusByte_ = 0;
    unsigned clearChecks_ = 0;
    unsigned triggers_ = 0;
    unsigned clears_ = 0;
    unsigned haltsCleared_ = 0;
    unsigned abortedReads_ = 0;
    unsigned transfers_ = 0;
    std::vector<std::pair<uint8_t, uint16_t>> interfaceRequests_;
    bool halted_ = false;
    bool gone_ = false;
    bool cancelled_ = false;
};

}  // namespace zxtest
