#include "session/transport_factory.hpp"

#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "lan/hislip_transport.hpp"
#include "lan/vxi11_link.hpp"
#include "transport/serial_port.hpp"
#include "transport/tcp_socket.hpp"
#include "usb/usb_bus.hpp"
#include "usb/usbtmc_transport.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// USB devices claimed by a session of this process, so that a second session on one answers
// VI_ERROR_RSRC_BUSY at once (one session per device: the interface number is not compared).
class UsbClaims {
public:
    using Key = std::tuple<ViUInt16, ViUInt16, std::string>;
    static UsbClaims& Instance() {
        static UsbClaims claims;
        return claims;
    }
    bool Take(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        return claimed_.insert(key).second;
    }
    void Release(const Key& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_.erase(key);
    }

private:
    std::mutex mutex_;
    std::set<Key> claimed_;
};

UsbClaims::Key UsbKey(const ResourceName& name) {
    return UsbClaims::Key(name.usbVendor, name.usbProduct, name.usbSerial);
}

ViStatus OpenUsb(const ResourceName& name, const Deadline& deadline, std::unique_ptr<Transport>* out) {
    UsbBus* bus = SystemUsbBus();
    if (bus == nullptr) return VI_ERROR_RSRC_NFOUND;  // a build without a USB bus
    if (!UsbClaims::Instance().Take(UsbKey(name))) return VI_ERROR_RSRC_BUSY;
    // The claim goes again unless the session is made (a failure or an exception on the way).
    struct Undo {
        const ResourceName& name;
        bool keep = false;
        ~Undo() {
            if (!keep) UsbClaims::Instance().Release(UsbKey(name));
        }
    } undo{name};
    std::unique_ptr<UsbDevice> device;
    ViStatus st = bus->Open(name.usbVendor, name.usbProduct, name.usbSerial, name.usbInterface, deadline, &device);
    std::unique_ptr<UsbtmcTransport> usb;
    if (st >= 0) st = UsbtmcTransport::Open(std::move(device), deadline, &usb);
    if (st < 0) return st;
    *out = std::move(usb);
    undo.keep = true;
    return VI_SUCCESS;
}

// Open time-out 0 is commonly passed as "no particular limit": the default time-out applies.
Deadline OpenDeadline(ViUInt32 openTimeoutMs) { return Deadline::AfterMs(openTimeoutMs == 0 ? 2000 : openTimeoutMs); }

}  // namespace

ViStatus OpenTransport(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out) {
    const Deadline deadline = OpenDeadline(openTimeoutMs);
    ViStatus st = VI_SUCCESS;
    switch (name.kind) {
        case ResourceKind::kTcpSocket:
            st = TcpSocket::Connect(name.host, name.port, deadline, out);
            break;
        case ResourceKind::kVxi11:
            st = Vxi11Link::Open(name.host, name.deviceName, deadline, out);
            break;
        case ResourceKind::kHislip: {
            HislipTransport::Target target;
            target.host = name.host;
            target.port = name.port;
            target.subAddress = name.deviceName;
            std::unique_ptr<HislipTransport> hislip;
            st = HislipTransport::Open(target, deadline, &hislip);
            if (st >= 0) *out = std::move(hislip);
            break;
        }
        case ResourceKind::kSerial:
            st = SerialPort::Open(name.devicePath, out);
            break;
        case ResourceKind::kUsb:
            st = OpenUsb(name, deadline, out);
            break;
    }
    return st;
}

void ReleaseTransport(const ResourceName& name) {
    if (name.kind == ResourceKind::kUsb) UsbClaims::Instance().Release(UsbKey(name));
}

}  // namespace zxvisa
