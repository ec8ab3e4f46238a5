// The ONC RPC record assembler and reply/call parsers, and every VXI-11 result decoder,
// on arbitrary bytes fed in arbitrary pieces (the first byte chooses the piece size).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocols/onc_rpc.hpp"
#include "protocols/vxi11_protocol.hpp"

using namespace zxvisa;

// Decoder verdicts are ignored, so an input fails only by crashing or by a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Pieces are 1 to 64 bytes: a first byte of 130 gives 3, which splits even the 4-byte record
    // mark.
    const size_t piece = 1 + data[0] % 64;
    rpc::RecordAssembler assembler(4096);
    std::vector<uint8_t> record;
    // Starts past the selector byte; with 10 bytes and pieces of 4, the feeds are 4, 4 and 1.
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        assembler.Feed(data + at, n);
        // One piece may complete several records, so drain them before feeding more.
        for (;;) {
            const auto result = assembler.Next(&record);
            if (result != rpc::RecordAssembler::Result::kRecord) break;
            const rpc::Reply reply = rpc::ParseReply(record.data(), record.size());
            // Anything but a success reply is decoded from its first byte, so the result decoders
            // also see malformed input.
            const size_t off = reply.kind == rpc::ReplyKind::kSuccess ? reply.resultsOffset : 0;
            const uint8_t* r = record.data() + off;
            // Needs an offset within the record, or the subtraction wraps.
            const size_t len = record.size() - off;
            vxi11::CreateLinkResult link;
            uint32_t error = 0, reason = 0, written = 0;
            const uint8_t* bytes = nullptr;
            size_t count = 0;
            uint8_t stb = 0;
            uint16_t port = 0;
            std::vector<uint8_t> handle;
            (void)vxi11::DecodeCreateLink(r, len, &link);
            (void)vxi11::DecodeWrite(r, len, &error, &written);
            // A zero count would make the index wrap; the volatile read keeps the compiler from
            // dropping the access.
            if (vxi11::DecodeRead(r, len, 1024, &error, &reason, &bytes, &count) && count > 0) {
                // The data must lie inside the record.
                volatile uint8_t last = bytes[count - 1];
                (void)last;
            }
            (void)vxi11::DecodeReadStb(r, len, &error, &stb);
            (void)vxi11::DecodeError(r, len, &error);
            (void)vxi11::DecodePort(r, len, &port);
            rpc::Call call;
            // The same record is also tried as a call, whatever the reply parser made of it.
            if (rpc::ParseCall(record.data(), record.size(), &call))
                (void)vxi11::DecodeIntrSrq(record.data() + call.argumentsOffset, record.size() - call.argumentsOffset,
                                           &handle);
        }
    }
    return 0;
}
