/*
 * Runs USBTMC traffic over libusb's asynchronous transfers and offers it as blocking calls with
 * deadlines. The process shares one libusb context, and an event thread runs while at least one
 * device is open, so that completions get delivered. Open searches the device list for matching
 * ids, interface and serial, and Claim then takes the interface and builds the device. Transfer
 * methods fill a libusb transfer and pass it to Run, which submits it and sleeps until OnDone
 * reports it finished. The device's mutex guards both the cancel flag and the completion flags, so
 * Cancel can wake a sleeping Run.
 */
#include "usb/usb_libusb.hpp"

#include <libusb.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "usb/usb_descriptors.hpp"

namespace zxvisa {

// The stage matters because the same libusb code means different things: a missing device is
// VI_ERROR_RSRC_NFOUND while opening, but VI_ERROR_CONN_LOST once a session was using it.
ViStatus LibusbErrorStatus(int libusbError, LibusbStage stage) {
    const bool opening = stage == LibusbStage::kOpen;
    switch (libusbError) {
        case LIBUSB_SUCCESS:
            return VI_SUCCESS;
        case LIBUSB_ERROR_ACCESS:
            return VI_ERROR_NPERM;
        case LIBUSB_ERROR_BUSY:
            return VI_ERROR_RSRC_BUSY;
        case LIBUSB_ERROR_NO_DEVICE:
            return opening ? VI_ERROR_RSRC_NFOUND : VI_ERROR_CONN_LOST;
        case LIBUSB_ERROR_NOT_FOUND:
        case LIBUSB_ERROR_INVALID_PARAM:
            // While opening: the device or interface went away or is not what it claimed.
            return opening ? VI_ERROR_RSRC_NFOUND : VI_ERROR_IO;
        case LIBUSB_ERROR_TIMEOUT:
            return VI_ERROR_TMO;
        case LIBUSB_ERROR_INTERRUPTED:
            return VI_ERROR_ABORT;
        case LIBUSB_ERROR_NO_MEM:
            return VI_ERROR_ALLOC;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return VI_ERROR_NSUP_OPER;
        case LIBUSB_ERROR_IO:
        case LIBUSB_ERROR_PIPE:
        case LIBUSB_ERROR_OVERFLOW:
            return VI_ERROR_IO;
        default:
            return VI_ERROR_SYSTEM_ERROR;
    }
}

// libusb reports only that a transfer was cancelled, not why, so Run passes the reason in
// cancelledAs. VISA errors are negative: VI_ERROR_TMO is returned as it is, while VI_SUCCESS,
// meaning Run did not ask for the cancel, becomes VI_ERROR_ABORT.
ViStatus LibusbTransferStatus(int transferStatus, ViStatus cancelledAs) {
    switch (transferStatus) {
        case LIBUSB_TRANSFER_COMPLETED:
            return VI_SUCCESS;
        case LIBUSB_TRANSFER_TIMED_OUT:
            return VI_ERROR_TMO;
        case LIBUSB_TRANSFER_CANCELLED:
            return cancelledAs < 0 ? cancelledAs : VI_ERROR_ABORT;
        case LIBUSB_TRANSFER_NO_DEVICE:
            return VI_ERROR_CONN_LOST;
        case LIBUSB_TRANSFER_STALL:
        case LIBUSB_TRANSFER_OVERFLOW:
        case LIBUSB_TRANSFER_ERROR:
        default:
            return VI_ERROR_IO;
    }
}

namespace {

// The one context of the process and the thread that delivers transfer completions while a
// device is open. Never destroyed: a static destructor at exit would race with threads still
// inside a transfer.
class LibusbContext {
public:
    // Null while libusb cannot start (no USB file system); a later call tries again.
    static LibusbContext* Get() {
        // Allocated and never freed, like the context, so a thread that still runs during exit
        // does not meet a destroyed mutex.
        static std::mutex& mu = *new std::mutex;
        static LibusbContext* made = nullptr;
        std::lock_guard<std::mutex> lock(mu);
        if (made == nullptr) {
            libusb_context* ctx = nullptr;
            // made stays null when the start fails, and that is what lets the next call try again.
            if (libusb_init(&ctx) == LIBUSB_SUCCESS) made = new LibusbContext(ctx);
        }
        return made;
    }

    libusb_context* Raw() const { return ctx_; }

    void AddDevice() {
        std::lock_guard<std::mutex> lock(mu_);
        // Only the step from 0 to 1 starts the thread. RemoveDevice joins the old thread under the
        // same mutex, so events_ is not joinable here; assigning over a joinable std::thread would
        // terminate the process.
        if (devices_++ > 0) return;
        stop_ = false;
        events_ = std::thread([this] { HandleEvents(); });
    }

    // The last device's close stops the event thread, so that an idle process has none.
    void RemoveDevice() {
        std::lock_guard<std::mutex> lock(mu_);
        if (--devices_ > 0) return;
        // Set before the interruption, so that the woken thread sees it when it tests its loop
        // condition.
        stop_ = true;
        libusb_interrupt_event_handler(ctx_);
        // Joins with mu_ held, which keeps AddDevice from starting a new thread halfway.
        // HandleEvents must therefore not take mu_, or the two would wait for each other.
        events_.join();
    }

private:
    explicit LibusbContext(libusb_context* ctx) : ctx_(ctx) {}

    void HandleEvents() {
        // stop_ is atomic because this thread reads it without the mutex.
        while (!stop_) {
            // The interruption wakes it at once; the time-out only bounds a missed wake-up.
            timeval tv{0, 200000};
            const int rc = libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            // A failing poll would otherwise spin this thread until the last device closes.
            if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED && rc != LIBUSB_ERROR_TIMEOUT)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    libusb_context* const ctx_;
    std::mutex mu_;
    int devices_ = 0;
    std::atomic<bool> stop_{false};
    std::thread events_;
};

struct TransferDeleter {
    void operator()(libusb_transfer* t) const { libusb_free_transfer(t); }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

struct HandleCloser {
    void operator()(libusb_device_handle* h) const { libusb_close(h); }
};
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleCloser>;

// Owns the list and one reference to each device in it. An opened handle holds its own reference,
// so it outlives the list.
class DeviceList {
public:
    explicit DeviceList(libusb_context* ctx) : count_(libusb_get_device_list(ctx, &list_)) {}
    ~DeviceList() {
        // A negative count is libusb's error code, and there is no list to free then. The second
        // argument drops the reference on each device as well.
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ssize_t Count() const { return count_; }
    libusb_device* At(ssize_t i) const { return list_[i]; }

private:
    // Must stay declared before count_: members are initialized in this order, and the call that
    // sets count_ also fills list_. The other way round, the null here would overwrite the list
    // just obtained.
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

// The USBTMC interfaces of the device's active configuration; none for an unconfigured one.
std::vector<UsbtmcInterfaceFound> UsbtmcInterfaces(libusb_device* dev) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS) return {};
    std::vector<UsbAltSettingDescriptor> settings;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& iface = config->interface[i];
        for (int a = 0; a < iface.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = iface.altsetting[a];
            // The values are copied because the descriptors belong to config, which is freed
            // before the search runs.
            UsbAltSettingDescriptor s;
            s.interfaceNumber = alt.bInterfaceNumber;
            s.alternateSetting = alt.bAlternateSetting;
            s.interfaceClass = alt.bInterfaceClass;
            s.interfaceSubclass = alt.bInterfaceSubClass;
            s.interfaceProtocol = alt.bInterfaceProtocol;
            for (int e = 0; e < alt.bNumEndpoints; ++e)
                s.endpoints.push_back(
                    {alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes, alt.endpoint[e].wMaxPacketSize});
            settings.push_back(std::move(s));
        }
    }
    libusb_free_config_descriptor(config);
    return FindUsbtmcInterfaces(settings);
}

// A string descriptor as ASCII; empty when the device has none or does not answer.
std::string ReadString(libusb_device_handle* h, uint8_t index) {
    // In USB descriptors index 0 means that the device has no such string, so it is not asked.
    if (index == 0) return std::string();
    unsigned char buf[256];
    const int n = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
    return n > 0 ? std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n)) : std::string();
}

void ReadStrings(libusb_device_handle* h, const libusb_device_descriptor& dd, UsbDeviceInfo* info) {
    info->serial = ReadString(h, dd.iSerialNumber);
    info->manufacturer = ReadString(h, dd.iManufacturer);
    info->product = ReadString(h, dd.iProduct);
}

// Leaves the strings empty: they need an open handle, and List still reports devices it cannot
// open.
UsbDeviceInfo MakeInfo(const libusb_device_descriptor& dd, const UsbtmcInterfaceFound& f) {
    UsbDeviceInfo info;
    info.vendorId = dd.idVendor;
    info.productId = dd.idProduct;
    info.iface = f.iface;
    info.interruptMaxPacket = f.interruptMaxPacket;
    return info;
}

// Owns a claimed interface, and with it one count on the context's event thread, from construction
// to destruction. Claim must have succeeded before one is built, because the destructor releases
// the interface unconditionally.
class LibusbDevice : public UsbDevice {
public:
    LibusbDevice(LibusbContext* context, HandlePtr handle, UsbDeviceInfo info, bool reattach)
        : context_(context), handle_(std::move(handle)), info_(std::move(info)), reattach_(reattach) {
        context_->AddDevice();
    }

    ~LibusbDevice() override {
        // The order counts: the kernel driver can bind only to an interface nobody has claimed,
        // both calls need the open handle, and the event thread is given up last, after the handle
        // is closed.
        libusb_release_interface(handle_.get(), info_.iface.number);
        if (reattach_) libusb_attach_kernel_driver(handle_.get(), info_.iface.number);
        handle_.reset();
        context_->RemoveDevice();
    }

    const UsbDeviceInfo& Info() const override { return info_; }
    const UsbInterface& Interface() const override { return info_.iface; }

    ViStatus BulkOut(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override {
        *written = 0;
        return Bulk(info_.iface.bulkOut, const_cast<uint8_t*>(data), length, deadline, written);
    }

    ViStatus BulkIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        *got = 0;
        return Bulk(info_.iface.bulkIn, buf, capacity, deadline, got);
    }

    ViStatus ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* buf,
                       uint16_t length, const Deadline& deadline, size_t* got) override {
        *got = 0;
        TransferPtr t(libusb_alloc_transfer(0));
        if (!t) return VI_ERROR_ALLOC;
        // libusb wants the setup packet and the data stage in one buffer.
        std::vector<unsigned char> setup(LIBUSB_CONTROL_SETUP_SIZE + length);
        // The setup packet is written first because the fill call below takes the transfer's
        // length from it: a request for 24 bytes makes a transfer of 8 + 24 = 32.
        libusb_fill_control_setup(setup.data(), requestType, request, value, index, length);
        libusb_fill_control_transfer(t.get(), handle_.get(), setup.data(), nullptr, nullptr, 0);
        const ViStatus st = Run(t.get(), deadline);
        // For control transfers actual_length counts the data stage alone, so the copy skips the
        // setup bytes in the buffer but does not subtract them here. The copy happens whatever the
        // status, so data that came before an error is kept.
        const size_t n = t->actual_length > 0 ? static_cast<size_t>(t->actual_length) : 0;
        if (n > 0) std::memcpy(buf, setup.data() + LIBUSB_CONTROL_SETUP_SIZE, n < length ? n : length);
        *got = n < length ? n : length;
        return st;
    }

    ViStatus InterruptIn(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        *got = 0;
        if (info_.iface.interruptIn == 0) return VI_ERROR_NSUP_OPER;
        // libusb holds lengths as int; a larger size would change its value in the cast below.
        if (capacity > INT_MAX) return VI_ERROR_INV_PARAMETER;
        TransferPtr t(libusb_alloc_transfer(0));
        if (!t) return VI_ERROR_ALLOC;
        libusb_fill_interrupt_transfer(t.get(), handle_.get(), info_.iface.interruptIn, buf, static_cast<int>(capacity),
                                       nullptr, nullptr, 0);
        // buf is handed to libusb directly. It has to stay valid until the transfer is given back,
        // and Run does not return before that.
        const ViStatus st = Run(t.get(), deadline);
        *got = static_cast<size_t>(t->actual_length);
        return st;
    }

    // libusb's CLEAR_FEATURE also resets the host's data toggle; it is synchronous, and the
    // kernel bounds it, so the deadline and Cancel() are checked before it starts.
    ViStatus ClearHalt(UsbPipe pipe, const Deadline& deadline) override {
        // Only checked at the start: once the call below runs, a Cancel() takes effect on the next
        // operation, unless Resume() comes first.
        if (Cancelled()) return VI_ERROR_ABORT;
        if (deadline.Expired()) return VI_ERROR_TMO;
        uint8_t endpoint = info_.iface.bulkOut;
        if (pipe == UsbPipe::kBulkIn) endpoint = info_.iface.bulkIn;
        if (pipe == UsbPipe::kInterruptIn) endpoint = info_.iface.interruptIn;
        if (endpoint == 0) return VI_ERROR_NSUP_OPER;
        return LibusbErrorStatus(libusb_clear_halt(handle_.get(), endpoint), LibusbStage::kTransfer);
    }

    // The flag stays set until Resume(), so it ends the transfer in progress and also refuses
    // later ones. Setting it under the mutex means a waiter cannot miss the notification between
    // its test and its sleep.
    void Cancel() override {
        std::lock_guard<std::mutex> lock(mu_);
        cancelled_ = true;
        done_.notify_all();
    }

    void Resume() override {
        std::lock_guard<std::mutex> lock(mu_);
        cancelled_ = false;
    }

private:
    // Lives on Run's stack and is reached from the callback through user_data, so Run must not
    // return while the transfer is still submitted.
    struct Completion {
        LibusbDevice* device;
        bool done;
    };

    // Runs on the event thread. Nothing of the completion is touched after the unlock: the
    // waiting thread may free it and the transfer at once.
    static void LIBUSB_CALL OnDone(libusb_transfer* t) {
        Completion* c = static_cast<Completion*>(t->user_data);
        LibusbDevice* device = c->device;
        std::lock_guard<std::mutex> lock(device->mu_);
        c->done = true;
        // Notifies all waiters since transfers of several threads share done_; each one then tests
        // its own done flag.
        device->done_.notify_all();
    }

    bool Cancelled() {
        std::lock_guard<std::mutex> lock(mu_);
        return cancelled_;
    }

    // Both directions use this, and the endpoint address alone decides which way the data goes.
    // moved is set from the transfer even after an error: if 512 of 1024 bytes went before the
    // deadline, the result is VI_ERROR_TMO with *moved at 512.
    ViStatus Bulk(uint8_t endpoint, uint8_t* buf, size_t length, const Deadline& deadline, size_t* moved) {
        if (length > INT_MAX) return VI_ERROR_INV_PARAMETER;
        TransferPtr t(libusb_alloc_transfer(0));
        if (!t) return VI_ERROR_ALLOC;
        libusb_fill_bulk_transfer(t.get(), handle_.get(), endpoint, buf, static_cast<int>(length), nullptr, nullptr, 0);
        const ViStatus st = Run(t.get(), deadline);
        *moved = static_cast<size_t>(t->actual_length);
        return st;
    }

    // Submits the transfer and waits for its completion. The deadline and Cancel() cancel it,
    // and the wait goes on until libusb has given it back: nothing stays queued on return.
    ViStatus Run(libusb_transfer* t, const Deadline& deadline) {
        Completion completion{this, false};
        t->user_data = &completion;
        t->callback = &OnDone;
        // Zero turns off libusb's own time-out, leaving the deadline in the loop below as the only
        // clock.
        t->timeout = 0;
        // Callers read this after every Run, including one that returns before the transfer is
        // submitted.
        t->actual_length = 0;
        if (Cancelled()) return VI_ERROR_ABORT;
        const int rc = libusb_submit_transfer(t);
        // A refused submission brings no callback, so there is nothing to wait for.
        if (rc != LIBUSB_SUCCESS) return LibusbErrorStatus(rc, LibusbStage::kTransfer);
        std::unique_lock<std::mutex> lock(mu_);
        ViStatus cancelledAs = VI_SUCCESS;
        while (!completion.done) {
            // cancelledAs also serves as the mark that a cancel was requested, so it is asked for
            // once and the first reason stays. A Cancel() that arrived after the check above but
            // before the submission is still seen here, because cancelled_ remains set.
            if (cancelledAs == VI_SUCCESS && (cancelled_ || deadline.Expired())) {
                cancelledAs = cancelled_ ? VI_ERROR_ABORT : VI_ERROR_TMO;
                // Not under the lock: libusb may complete the transfer inside the call.
                lock.unlock();
                libusb_cancel_transfer(t);
                lock.lock();
                // Goes back to test done, since the completion may have arrived while the lock was
                // free.
                continue;
            }
            // After a cancel request the deadline no longer matters: only the completion can end
            // the wait, and a timed wait on an expired deadline would keep waking for nothing.
            if (cancelledAs != VI_SUCCESS || deadline.Infinite())
                done_.wait(lock);
            else
                done_.wait_for(lock, std::chrono::milliseconds(deadline.PollTimeoutMs()));
        }
        // The transfer's own status decides: if it completed before the cancel took hold, the
        // result is VI_SUCCESS although the deadline has passed.
        return LibusbTransferStatus(t->status, cancelledAs);
    }

    LibusbContext* const context_;
    HandlePtr handle_;
    const UsbDeviceInfo info_;
    const bool reattach_;
    std::mutex mu_;
    std::condition_variable done_;
    bool cancelled_ = false;
};

// Takes the interface from a kernel driver that holds it (given back at close) and claims it.
ViStatus Claim(LibusbContext* context, HandlePtr handle, UsbDeviceInfo info, uint8_t alternateSetting,
               std::unique_ptr<UsbDevice>* out) {
    // A plain copy for the calls below; handle keeps ownership until it moves into the device, so
    // each early return closes it.
    libusb_device_handle* h = handle.get();
    const int number = info.iface.number;
    bool reattach = false;
    if (libusb_kernel_driver_active(h, number) == 1) {
        const int rc = libusb_detach_kernel_driver(h, number);
        // LIBUSB_ERROR_NOT_FOUND means the driver let go between the two calls. The claim goes on,
        // but reattach stays false because nothing was taken from a driver here.
        if (rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_NOT_FOUND) return LibusbErrorStatus(rc, LibusbStage::kOpen);
        reattach = rc == LIBUSB_SUCCESS;
    }
    int rc = libusb_claim_interface(h, number);
    if (rc == LIBUSB_SUCCESS && alternateSetting != 0) {
        // Needs the interface claimed first. Setting 0 is skipped, as it is the one an interface
        // starts with.
        rc = libusb_set_interface_alt_setting(h, number, alternateSetting);
        if (rc != LIBUSB_SUCCESS) libusb_release_interface(h, number);
    }
    if (rc != LIBUSB_SUCCESS) {
        // Undoes the detach after a failed claim, so the device is left to its kernel driver as
        // before. The interface has already been released at this point.
        if (reattach) libusb_attach_kernel_driver(h, number);
        return LibusbErrorStatus(rc, LibusbStage::kOpen);
    }
    out->reset(new LibusbDevice(context, std::move(handle), std::move(info), reattach));
    return VI_SUCCESS;
}

class LibusbBusImpl : public UsbBus {
public:
    ViStatus List(std::vector<UsbDeviceInfo>* out) override {
        out->clear();
        LibusbContext* context = LibusbContext::Get();
        // Without a working libusb the bus simply has no devices, whereas Open reports the same
        // case as not found.
        if (context == nullptr) return VI_SUCCESS;
        DeviceList list(context->Raw());
        if (list.Count() < 0) return LibusbErrorStatus(static_cast<int>(list.Count()), LibusbStage::kOpen);
        for (ssize_t i = 0; i < list.Count(); ++i) {
            libusb_device* dev = list.At(i);
            libusb_device_descriptor dd;
            // A device that cannot be described is passed over, so one bad device does not hide
            // the others.
            if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS) continue;
            const std::vector<UsbtmcInterfaceFound> found = UsbtmcInterfaces(dev);
            if (found.empty()) continue;
            UsbDeviceInfo strings;
            libusb_device_handle* raw = nullptr;
            // A failed open, for lack of permission for example, is not an error here: the device
            // is still listed, with empty strings. They are read once and copied to each USBTMC
            // interface, so a device with two of them gives two entries.
            if (libusb_open(dev, &raw) == LIBUSB_SUCCESS) {
                HandlePtr h(raw);
                ReadStrings(h.get(), dd, &strings);
            }
            for (const UsbtmcInterfaceFound& f : found) {
                UsbDeviceInfo info = MakeInfo(dd, f);
                info.serial = strings.serial;
                info.manufacturer = strings.manufacturer;
                info.product = strings.product;
                out->push_back(std::move(info));
            }
        }
        return VI_SUCCESS;
    }

    ViStatus Open(uint16_t vendorId, uint16_t productId, const std::string& serial, int interfaceNumber,
                  const Deadline& deadline, std::unique_ptr<UsbDevice>* out) override {
        out->reset();
        LibusbContext* context = LibusbContext::Get();
        if (context == nullptr) return VI_ERROR_RSRC_NFOUND;
        DeviceList list(context->Raw());
        if (list.Count() < 0) return LibusbErrorStatus(static_cast<int>(list.Count()), LibusbStage::kOpen);
        // A candidate that could not be opened says more than "not found" (no permission).
        ViStatus failure = VI_ERROR_RSRC_NFOUND;
        for (ssize_t i = 0; i < list.Count(); ++i) {
            // The libusb calls in this loop take no deadline, so it is tested between them: for
            // each device, and again before the interface is claimed.
            if (deadline.Expired()) return VI_ERROR_TMO;
            libusb_device* dev = list.At(i);
            libusb_device_descriptor dd;
            if (libusb_get_device_descriptor(dev, &dd) != LIBUSB_SUCCESS) continue;
            if (dd.idVendor != vendorId || dd.idProduct != productId) continue;
            // Points into found, so found must live until Claim has been given the alternate
            // setting.
            const UsbtmcInterfaceFound* chosen = nullptr;
            const std::vector<UsbtmcInterfaceFound> found = UsbtmcInterfaces(dev);
            for (const UsbtmcInterfaceFound& f : found) {
                // A negative number accepts the first USBTMC interface; otherwise the number must
                // match exactly.
                if (interfaceNumber < 0 || f.iface.number == interfaceNumber) {
                    chosen = &f;
                    break;
                }
            }
            if (chosen == nullptr) continue;
            libusb_device_handle* raw = nullptr;
            const int rc = libusb_open(dev, &raw);
            if (rc != LIBUSB_SUCCESS) {
                // Keeps the first telling error: after a VI_ERROR_NPERM, a later candidate that is
                // busy does not replace it. The search continues, as another device with the same
                // ids may be the one wanted.
                if (failure == VI_ERROR_RSRC_NFOUND) failure = LibusbErrorStatus(rc, LibusbStage::kOpen);
                continue;
            }
            HandlePtr h(raw);
            UsbDeviceInfo info = MakeInfo(dd, *chosen);
            ReadStrings(h.get(), dd, &info);
            // The serial can be read only from an open handle, so it is compared last. A mismatch
            // closes the handle through HandlePtr and leaves failure unchanged.
            if (info.serial != serial) continue;
            if (deadline.Expired()) return VI_ERROR_TMO;
            return Claim(context, std::move(h), std::move(info), chosen->alternateSetting, out);
        }
        return failure;
    }
};

}  // namespace

UsbBus* LibusbBus() {
    // Created on first use and never destroyed, so the pointer stays valid for threads that still
    // run at exit. The caller must not delete it.
    static LibusbBusImpl* bus = new LibusbBusImpl;
    return bus;
}

}  // namespace zxvisa
