// An in-process USBTMC / USB488 device behind the USB operations: it decodes what the host
// sends, answers queries from a table, raises service requests on Interrupt-IN, and can
// misbehave in the ways real devices do. Single-threaded: a transfer that would wait on a real
// device (a read with nothing to send) answers VI_ERROR_TMO at once.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "usb_operations.hpp"
#include "usbtmc_message.hpp"

namespace zxtest {

class UsbtmcDeviceModel final : public zxvisa::UsbOperations {
public:
    enum class Fault {
        kNone,
        kWrongTag,        // every reply carries another bTag
        kBadInverse,      // bTagInverse is not the complement
        kOversize,        // claims one byte more than was asked for
        kLateAfterAbort,  // after an abort, still one transfer for the aborted request
        kWrongMsgId,      // answers with VENDOR_SPECIFIC_IN
    };
    struct Options {
        bool interruptIn = true;         // USB488 with the Interrupt-IN endpoint
        uint32_t deviceMaxTransfer = 0;  // data bytes the device puts in one transfer; 0 = as asked
        uint16_t packet = 0;             // hand each transfer out in pieces of this size; 0 = whole
        unsigned clearPending = 0;       // CHECK_CLEAR_STATUS answers PENDING this often
        Fault fault = Fault::kNone;
    };

    explicit UsbtmcDeviceModel(Options options);

    void Answer(const std::string& query, const std::string& reply) { replies_[query] = reply; }
    void SetStatusByte(uint8_t stb) { statusByte_ = stb; }
    void RaiseServiceRequest(uint8_t stb);

    const std::vector<std::string>& Messages() const { return messages_; }
    const std::vector<std::vector<uint8_t>>& OutTransfers() const { return outTransfers_; }
    unsigned Triggers() const { return triggers_; }
    unsigned Clears() const { return clears_; }
    unsigned BulkOutHaltsCleared() const { return haltsCleared_; }
    unsigned AbortedReads() const { return abortedReads_; }
    size_t QueuedOutput() const { return output_.size(); }

    const zxvisa::UsbInterface& Interface() const override { return interface_; }
    ViStatus BulkOut(const uint8_t* data, size_t length, const zxvisa::Deadline& deadline, size_t* written) override;
    ViStatus BulkIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                       uint16_t length, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus InterruptIn(uint8_t* buf, size_t capacity, const zxvisa::Deadline& deadline, size_t* got) override;
    ViStatus ClearHalt(zxvisa::UsbPipe pipe, const zxvisa::Deadline& deadline) override;
    void Cancel() override { cancelled_ = true; }

private:
    std::vector<uint8_t> NextTransfer();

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
    bool cancelled_ = false;
};

}  // namespace zxtest
