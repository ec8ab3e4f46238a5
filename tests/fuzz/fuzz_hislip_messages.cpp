// The HiSLIP decoder against any bytes: the first byte picks the channel and the chunk size,
// the rest is a server's stream fed to the assembler, and every message it hands out is
// decoded the way the client decodes it. Memory stays bounded whatever lengths are claimed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocols/hislip_message.hpp"

using namespace zxvisa::hislip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Channel channel = (data[0] & 1) ? Channel::kAsync : Channel::kSync;
    const size_t chunk = 1 + (data[0] >> 1);
    ++data;
    --size;
    const uint64_t maxData = 256;
    MessageAssembler assembler(channel, maxData);
    for (size_t at = 0; at < size; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        assembler.Append(data + at, n);
        Message m;
        while (assembler.Next(&m)) {
            if (m.payload.size() != m.header.length) std::abort();
            if (CheckServerHeader(m.header, channel, maxData) == Check::kTooLong) std::abort();
            if (m.header.type == kInitializeResponse) (void)DecodeInitializeResponse(m.header);
            uint64_t max = 0;
            if (m.header.type == kAsyncMaximumMessageSizeResponse)
                (void)DecodeMaximumMessageSize(m.payload.data(), m.payload.size(), &max);
            (void)TypeName(m.header.type);
        }
    }
    Header h;
    if (DecodeHeader(data, size, &h) == Check::kOk) (void)CheckServerHeader(h, channel, maxData);
    return 0;
}
