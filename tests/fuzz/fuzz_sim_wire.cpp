// The simulator's server-side wire decoders on any bytes: RPC record assembly, call parsing
// and the argument reads of the VXI-11 procedures, and the HiSLIP message reader, each fed
// in two pieces as a socket would deliver them; the mDNS responder's query reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/dns_wire.hpp"
#include "server/hislip_message.hpp"
#include "server/rpc.hpp"
#include "server/xdr.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    zxsim::RecordAssembler assembler(4096);
    assembler.Append(bytes.substr(0, size / 2));
    assembler.Append(bytes.substr(size / 2));
    std::string record;
    while (assembler.Next(record) == zxsim::RecordAssembler::kRecord) {
        zxsim::RpcCall call;
        if (zxsim::ParseRpcCall(record, call) != zxsim::RpcParse::kCall) continue;
        // Every argument shape the server reads: integers, then opaque data of bounded length.
        zxsim::XdrReader in(call.args);
        std::uint32_t word = 0;
        std::string opaque;
        for (int i = 0; i < 6 && in.U32(word);) ++i;
        zxsim::XdrReader again(call.args);
        again.U32(word);
        again.Opaque(opaque, 1024);
    }
    // The same bytes as one UDP datagram, and as an mDNS query.
    zxsim::RpcCall datagram;
    zxsim::ParseRpcCall(bytes, datagram);
    zxsim::dnswire::Query query;
    zxsim::dnswire::ParseQuery(data, size, query);

    zxsim::HislipReader reader(256);
    reader.Append(bytes.substr(0, size / 3));
    reader.Append(bytes.substr(size / 3));
    zxsim::HislipMessage message;
    for (int i = 0; i < 100000; ++i) {
        const zxsim::HislipReader::Result result = reader.Next(message);
        if (result == zxsim::HislipReader::kNone || result == zxsim::HislipReader::kBadHeader) break;
        std::uint64_t sizeValue = 0;
        zxsim::DecodeHislipSize(message.payload, sizeValue);
    }
    return 0;
}
