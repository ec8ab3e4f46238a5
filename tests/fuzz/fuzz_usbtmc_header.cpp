// The USBTMC Bulk-IN header decoder against any bytes: the first byte is the bTag the host
// expects, the next two the size it asked for, the rest a device's transfer. A header that
// passes never names another bTag, nor claims more data than was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocols/usbtmc_message.hpp"

using namespace zxvisa::usbtmc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t tag = data[0];
    const uint32_t requested = uint32_t(data[1]) | (uint32_t(data[2]) << 8);
    data += 3;
    size -= 3;
    Header h;
    const Check check = DecodeDevDepMsgIn(data, size, tag, requested, &h);
    if (check == Check::kOk) {
        if (h.tag != tag || h.tag == 0 || h.msgId != kDevDepMsgIn || h.transferSize > requested) std::abort();
    }
    Header any;
    if (DecodeHeader(data, size, &any) == Check::kOk && uint8_t(~any.tag) != data[2]) std::abort();
    Notification n;
    if (DecodeNotification(data, size, &n) && n.kind == Notification::kStatusByte && (n.tag < 2 || n.tag > 127))
        std::abort();
    // Capabilities read only the bytes that came: no USB488 bit without its bytes.
    Capabilities c;
    if (DecodeCapabilities(data, size, &c) && size < 16 && (c.remoteLocal || c.trigger || c.serviceRequest))
        std::abort();
    return 0;
}
