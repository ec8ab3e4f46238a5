/*
 * Runs a VISA session on a USBTMC device: calls from above go to the link, which does the message
 * exchanges, while a reader thread takes what arrives on Interrupt-IN. The reader queues status
 * bytes and hands service requests to the event sink; the link, asked for a status byte, comes
 * back through Expect() and Wait() to fetch it from that queue. mutex_ guards the queue, the stop
 * flags and the reader's final status, and sinkMutex_ guards the sink. Closing has a fixed order:
 * cancel, join the reader, resume, abort a cut-off read, release the device.
 */
#include "usb/usbtmc_transport.hpp"

#include <algorithm>
#include <chrono>

#include "vi_visa.h"

namespace zxvisa {

using namespace usbtmc;

namespace {

// The reader waits in slices, so that a wake-up lost by a binding still ends it in time.
constexpr ViUInt32 kReaderSliceMs = 1000;
// A halted or failing Interrupt-IN is retried this often, a little apart, before the reader
// gives up and status-byte reads answer its status.
constexpr int kMaxReaderFailures = 8;
constexpr int kReaderRetryMs = 10;
// Status-byte notifications nobody waits for any more are kept this many at most.
constexpr size_t kMaxStatusBytes = 16;

}  // namespace

// The device must not be null. info_ and link_ are both built from device_, so device_ has to stay
// declared before them in the class.
UsbtmcTransport::UsbtmcTransport(std::unique_ptr<UsbDevice> device)
    : device_(std::move(device)), info_(device_->Info()), link_(*device_) {}

ViStatus UsbtmcTransport::Open(std::unique_ptr<UsbDevice> device, const Deadline& deadline,
                               std::unique_ptr<UsbtmcTransport>* out) {
    std::unique_ptr<UsbtmcTransport> t(new UsbtmcTransport(std::move(device)));
    const ViStatus st = t->link_.GetCapabilities(deadline, &t->capabilities_);
    // With these three the exchange itself did not complete, so the open fails. Another error,
    // such as VI_ERROR_IO for a stalled request, still gives a usable session with default
    // capabilities.
    if (st == VI_ERROR_TMO || st == VI_ERROR_ABORT || st == VI_ERROR_CONN_LOST) {
        t->Close();
        return st;
    }
    // GET_CAPABILITIES is required of every device; one that refuses it gets no optional
    // operation rather than requests it may halt on.
    if (st != VI_SUCCESS) t->capabilities_ = usbtmc::Capabilities();
    // The mailbox is set before the thread starts, and from then on only the reader touches the
    // endpoint. Without Interrupt-IN neither exists, and the link takes the status byte from the
    // control reply.
    if (t->info_.iface.interruptIn != 0) {
        t->link_.SetStatusByteMailbox(t.get());
        // The raw pointer stays good when the unique_ptr is moved to the caller, because the
        // object itself does not move, and Close() joins the thread before the members go.
        t->reader_ = std::thread([raw = t.get()] { raw->ReadNotifications(); });
    }
    *out = std::move(t);
    return VI_SUCCESS;
}

// Close() must have joined the reader by the end of this body: destroying a std::thread that is
// still joinable terminates the process.
UsbtmcTransport::~UsbtmcTransport() {
    if (!closed_) {
        Cancel();
        Close();
    }
}

void UsbtmcTransport::ReadNotifications() {
    // A notification takes two bytes, so the buffer holds at least that even if the endpoint
    // reports a smaller packet size.
    const size_t size = std::max<size_t>(2, info_.interruptMaxPacket);
    std::vector<uint8_t> buf(size);
    int failures = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ || cancelled_) return;
        }
        const Deadline slice = Deadline::AfterMs(kReaderSliceMs);
        size_t got = 0;
        const ViStatus st = device_->InterruptIn(buf.data(), buf.size(), slice, &got);
        if (st == VI_SUCCESS) {
            failures = 0;
            Notification note;
            if (!DecodeNotification(buf.data(), got, &note)) continue;
            if (note.kind == Notification::kStatusByte) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The oldest entry gives way: with 16 queued, a seventeenth pushes out the first.
                if (statusBytes_.size() == kMaxStatusBytes) statusBytes_.pop_front();
                statusBytes_.emplace_back(note.tag, note.statusByte);
                changed_.notify_all();
            } else if (note.kind == Notification::kServiceRequest) {
                // The lock is held during RaiseEvent(), so a sink must not call
                // EnableServiceRequests() or Close() from inside it: both take this mutex, or wait
                // for this thread.
                std::lock_guard<std::mutex> lock(sinkMutex_);
                if (const std::shared_ptr<EventSink> sink = sink_.lock()) sink->RaiseEvent(VI_EVENT_SERVICE_REQ);
            }
            continue;
        }
        // A time-out that came before its slice ended is a failure too, so that nothing spins.
        if (st == VI_ERROR_TMO && slice.Expired()) {
            // A full slice without a notification is normal on a quiet device and starts the
            // failure count afresh.
            failures = 0;
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // The first three statuses end the reader at once. Others are counted: eight failures in a
        // row are retried and the ninth ends it.
        if (st == VI_ERROR_ABORT || st == VI_ERROR_CONN_LOST || st == VI_ERROR_NSUP_OPER ||
            ++failures > kMaxReaderFailures) {
            // Wait() hands readerEnd_ to its caller, where VI_ERROR_TMO would look like the
            // caller's own deadline running out.
            readerEnd_ = st == VI_ERROR_TMO ? VI_ERROR_IO : st;
            changed_.notify_all();
            return;
        }
        // Waiting on the condition rather than sleeping releases mutex_ and lets Cancel() or
        // Close() cut the pause short.
        changed_.wait_for(lock, std::chrono::milliseconds(kReaderRetryMs), [this] { return stopping_ || cancelled_; });
    }
}

// Has to run before the status request is sent; run later, it could erase the very answer being
// waited for.
void UsbtmcTransport::Expect(uint8_t tag) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusBytes_.erase(std::remove_if(statusBytes_.begin(), statusBytes_.end(),
                                      [tag](const std::pair<uint8_t, uint8_t>& e) { return e.first == tag; }),
                       statusBytes_.end());
}

ViStatus UsbtmcTransport::Wait(uint8_t tag, const Deadline& deadline, uint8_t* statusByte) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The queue is searched before the flags and the deadline, so a byte that has already
        // arrived is delivered even if the session was cancelled or time ran out meanwhile.
        for (auto it = statusBytes_.begin(); it != statusBytes_.end(); ++it) {
            if (it->first == tag) {
                *statusByte = it->second;
                statusBytes_.erase(it);
                return VI_SUCCESS;
            }
        }
        if (cancelled_ || stopping_) return VI_ERROR_ABORT;
        if (readerEnd_ != VI_SUCCESS) return readerEnd_;
        if (deadline.Expired()) return VI_ERROR_TMO;
        // With 250 ms left the wait is 250 ms; with 5000 ms left, or a negative value for no
        // limit, it is 1000 ms and the loop checks again.
        const int ms = deadline.PollTimeoutMs();
        // An infinite deadline still wakes now and then; Cancel() notifies in any case.
        changed_.wait_for(lock, std::chrono::milliseconds(ms < 0 || ms > 1000 ? 1000 : ms));
    }
}

ViStatus UsbtmcTransport::ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules,
                                    const Deadline& deadline, size_t* got, bool* end) {
    // The device does the matching, so the request is made only if it reports the capability.
    // Nothing here searches the data, and otherwise a chunk may run past the character.
    const bool termchar = rules.termcharEnabled && capabilities_.termChar;
    return link_.ReadChunk(buf, capacity, termchar, rules.termchar, deadline, got, end);
}

ViStatus UsbtmcTransport::WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end,
                                       const Deadline& deadline, size_t* written) {
    return link_.WriteMessage(data, length, end.sendEnd, deadline, written);
}

ViStatus UsbtmcTransport::ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
    if (!Usb488()) return VI_ERROR_NSUP_OPER;
    return link_.ReadStatusByte(deadline, status);
}

ViStatus UsbtmcTransport::DeviceClear(const Deadline& deadline) { return link_.DeviceClear(deadline); }

ViStatus UsbtmcTransport::AssertTrigger(const Deadline& deadline) {
    if (!Usb488() || !capabilities_.trigger) return VI_ERROR_NSUP_OPER;
    return link_.AssertTrigger(deadline);
}

ViStatus UsbtmcTransport::SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) {
    if (!Usb488() || !capabilities_.remoteLocal) return VI_ERROR_NSUP_OPER;
    // USB488 has no addressing: the device is addressed whenever the host talks to it.
    switch (mode) {
        case RemoteLocal::kDeassertRen:
            return link_.InterfaceRequest(kRenControl, 0, deadline);
        case RemoteLocal::kAssertRen:
        case RemoteLocal::kAssertRenAddress:
            return link_.InterfaceRequest(kRenControl, 1, deadline);
        // Go-to-local is sent while REN is still asserted; if it fails, REN is left as it was.
        case RemoteLocal::kDeassertRenGoToLocal: {
            const ViStatus st = link_.InterfaceRequest(kGoToLocal, 0, deadline);
            return st != VI_SUCCESS ? st : link_.InterfaceRequest(kRenControl, 0, deadline);
        }
        // REN comes first because in IEEE 488 lockout only has effect while REN is asserted.
        case RemoteLocal::kAssertRenLocalLockout:
        case RemoteLocal::kAssertRenAddressLocalLockout: {
            const ViStatus st = link_.InterfaceRequest(kRenControl, 1, deadline);
            return st != VI_SUCCESS ? st : link_.InterfaceRequest(kLocalLockout, 0, deadline);
        }
        case RemoteLocal::kGoToLocal:
            break;
    }
    return link_.InterfaceRequest(kGoToLocal, 0, deadline);
}

ViStatus UsbtmcTransport::EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                                const Deadline& deadline) {
    (void)deadline;
    // Taking the lock waits for a hand-over under way: the old sink is not called after this.
    std::lock_guard<std::mutex> lock(sinkMutex_);
    // An empty weak_ptr makes the reader's lock() yield null, so later service requests are
    // dropped. Nothing is sent to the device.
    sink_ = enable ? sink : std::weak_ptr<EventSink>();
    return VI_SUCCESS;
}

ViStatus UsbtmcTransport::GetAttribute(ViAttr attribute, AttrValue* value) const {
    switch (attribute) {
        case VI_ATTR_MANF_ID:
            *value = AttrValue::U16(info_.vendorId);
            return VI_SUCCESS;
        case VI_ATTR_MODEL_CODE:
            *value = AttrValue::U16(info_.productId);
            return VI_SUCCESS;
        case VI_ATTR_USB_SERIAL_NUM:
            *value = AttrValue::Text(info_.serial);
            return VI_SUCCESS;
        case VI_ATTR_USB_INTFC_NUM:
            *value = AttrValue::U16(info_.iface.number);
            return VI_SUCCESS;
        case VI_ATTR_USB_PROTOCOL:
            *value = AttrValue::U16(info_.iface.protocol);
            return VI_SUCCESS;
        case VI_ATTR_USB_MAX_INTR_SIZE:
            *value = AttrValue::U16(info_.interruptMaxPacket);
            return VI_SUCCESS;
        case VI_ATTR_MANF_NAME:
            *value = AttrValue::Text(info_.manufacturer);
            return VI_SUCCESS;
        case VI_ATTR_MODEL_NAME:
            *value = AttrValue::Text(info_.product);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

// Lists the same attributes as GetAttribute(), so that a known one answers read-only and not
// unsupported; keep the two in step.
ViStatus UsbtmcTransport::SetAttribute(ViAttr attribute, ViAttrState value) {
    (void)value;
    switch (attribute) {
        case VI_ATTR_MANF_ID:
        case VI_ATTR_MODEL_CODE:
        case VI_ATTR_USB_SERIAL_NUM:
        case VI_ATTR_USB_INTFC_NUM:
        case VI_ATTR_USB_PROTOCOL:
        case VI_ATTR_USB_MAX_INTR_SIZE:
        case VI_ATTR_MANF_NAME:
        case VI_ATTR_MODEL_NAME:
            return VI_ERROR_ATTR_READONLY;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

// The flag wakes Wait() and the retry pause, and the device's Cancel() ends transfers under way.
// cancelled_ is not reset afterwards, so the reader does not start again.
void UsbtmcTransport::Cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }
    if (device_) device_->Cancel();
}

void UsbtmcTransport::Close() {
    if (closed_) return;
    closed_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (device_) device_->Cancel();
    // The join comes before Resume(): transfers must keep failing until the reader has left.
    // Without the cancel above, it could wait out a whole reader slice.
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        sink_.reset();
    }
    if (device_) {
        // Everything the cancel woke has left: a read it cut off is aborted on the device, so
        // that the next owner's first read gets its own reply (bounded by the abort's limit).
        device_->Resume();
        link_.AbortCutOffRead();
    }
    // link_ still refers to the object freed here, so no I/O call may follow Close().
    device_.reset();  // releases the claim on the interface
}

}  // namespace zxvisa
