// The simulator's USB device decoders on any bytes: one bus packet and the payloads of each
// request (open, a capacity or cancel id, a control setup), and the Bulk-OUT stream cut into
// transfers as the device cuts it, fed in two pieces. A DEV_DEP_MSG_IN the device would
// make of the same bytes must read back with its own header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/usbtmc_wire.hpp"

namespace {

constexpr std::uint32_t kMaxTransfer = 1024 * 1024;

// Walks a Bulk-OUT stream as the device does: whole transfers only, a bad header ends it.
void WalkBulkOut(std::string& stream) {
    zxsim::BulkOutHeader header;
    while (zxsim::DecodeBulkOutHeader(stream, header) == zxsim::BulkOutParse::kHeader) {
        if (header.msgId != zxsim::kDevDepMsgOut) {
            stream.erase(0, zxsim::kBulkHeaderSize);
            continue;
        }
        if (header.transferSize > kMaxTransfer) return;
        const std::uint64_t whole = zxsim::WholeTransferSize(header.transferSize);
        if (stream.size() < whole) return;
        stream.erase(0, static_cast<std::size_t>(whole));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    zxsim::BusPacket packet;
    if (zxsim::DecodeBusPacket(bytes, packet)) {
        zxsim::BusOpenRequest open;
        zxsim::DecodeOpenRequest(packet.payload, open);
        std::uint32_t word = 0;
        zxsim::DecodeBusWord(packet.payload, word);
        zxsim::ControlSetup setup;
        zxsim::DecodeControlSetup(packet.payload, setup);
    }

    std::string stream(bytes.substr(0, size / 2));
    WalkBulkOut(stream);
    stream.append(bytes.substr(size / 2));
    WalkBulkOut(stream);

    const std::uint8_t tag = size > 0 ? static_cast<std::uint8_t>(data[0] | 1) : 1;
    const std::string transfer = zxsim::EncodeDevDepMsgIn(tag, bytes, size % 2 == 0, size % 3 == 0);
    zxsim::BulkOutHeader header;
    if (zxsim::DecodeBulkOutHeader(transfer, header) != zxsim::BulkOutParse::kHeader || header.tag != tag ||
        header.transferSize != size || transfer.size() != zxsim::WholeTransferSize(header.transferSize)) {
        std::abort();
    }
    return 0;
}
