#include "protocols/vxi11_protocol.hpp"

#include "protocols/onc_rpc.hpp"

namespace zxvisa {
namespace vxi11 {

using rpc::XdrReader;
using rpc::XdrWriter;

std::vector<uint8_t> CreateLinkArgs(int32_t clientId, bool lockDevice, uint32_t lockTimeoutMs,
                                    const std::string& device) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(clientId));
    w.Bool(lockDevice);
    w.U32(lockTimeoutMs);
    w.String(device);
    return out;
}

std::vector<uint8_t> WriteArgs(int32_t lid, uint32_t ioTimeoutMs, uint32_t lockTimeoutMs, uint32_t flags,
                               const uint8_t* data, size_t length) {
    std::vector<uint8_t> out;
    out.reserve(24 + length);
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    w.U32(ioTimeoutMs);
    w.U32(lockTimeoutMs);
    w.U32(flags);
    w.Opaque(data, length);
    return out;
}

std::vector<uint8_t> ReadArgs(int32_t lid, uint32_t requestSize, uint32_t ioTimeoutMs, uint32_t lockTimeoutMs,
                              uint32_t flags, uint8_t termChar) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    w.U32(requestSize);
    w.U32(ioTimeoutMs);
    w.U32(lockTimeoutMs);
    w.U32(flags);
    w.U32(termChar);  // a char travels as a 4-byte int
    return out;
}

std::vector<uint8_t> GenericArgs(int32_t lid, uint32_t flags, uint32_t lockTimeoutMs, uint32_t ioTimeoutMs) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    w.U32(flags);
    w.U32(lockTimeoutMs);
    w.U32(ioTimeoutMs);
    return out;
}

std::vector<uint8_t> LockArgs(int32_t lid, uint32_t flags, uint32_t lockTimeoutMs) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    w.U32(flags);
    w.U32(lockTimeoutMs);
    return out;
}

std::vector<uint8_t> LinkArgs(int32_t lid) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    return out;
}

std::vector<uint8_t> EnableSrqArgs(int32_t lid, bool enable, const std::vector<uint8_t>& handle) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(static_cast<uint32_t>(lid));
    w.Bool(enable);
    w.Opaque(handle.data(), handle.size());
    return out;
}

std::vector<uint8_t> CreateIntrChanArgs(uint32_t hostAddress, uint16_t port) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(hostAddress);
    w.U32(port);
    w.U32(kInterruptProgram);
    w.U32(kVersion);
    w.U32(0);  // DEVICE_TCP
    return out;
}

std::vector<uint8_t> PortmapGetPortArgs(uint32_t program, uint32_t version) {
    std::vector<uint8_t> out;
    XdrWriter w(&out);
    w.U32(program);
    w.U32(version);
    w.U32(rpc::kProtocolTcp);
    w.U32(0);
    return out;
}

bool DecodeCreateLink(const uint8_t* data, size_t length, CreateLinkResult* out) {
    XdrReader r(data, length);
    uint32_t lid = 0;
    uint32_t port = 0;
    if (!r.U32(&out->error) || !r.U32(&lid) || !r.U32(&port) || !r.U32(&out->maxRecvSize)) return false;
    if (port > 0xFFFF) return false;
    out->lid = static_cast<int32_t>(lid);
    out->abortPort = static_cast<uint16_t>(port);
    return true;
}

bool DecodeWrite(const uint8_t* data, size_t length, uint32_t* error, uint32_t* size) {
    XdrReader r(data, length);
    return r.U32(error) && r.U32(size);
}

bool DecodeRead(const uint8_t* data, size_t length, size_t maxData, uint32_t* error, uint32_t* reason,
                const uint8_t** bytes, size_t* count) {
    XdrReader r(data, length);
    return r.U32(error) && r.U32(reason) && r.Opaque(maxData, bytes, count);
}

bool DecodeReadStb(const uint8_t* data, size_t length, uint32_t* error, uint8_t* stb) {
    XdrReader r(data, length);
    uint32_t v = 0;
    if (!r.U32(error) || !r.U32(&v)) return false;
    // An unsigned char travels as a 4-byte int; some devices sign-extend it.
    if (v > 0xFF && (v & 0xFFFFFF00u) != 0xFFFFFF00u) return false;
    *stb = static_cast<uint8_t>(v);
    return true;
}

bool DecodeError(const uint8_t* data, size_t length, uint32_t* error) {
    XdrReader r(data, length);
    return r.U32(error);
}

bool DecodePort(const uint8_t* data, size_t length, uint16_t* port) {
    XdrReader r(data, length);
    uint32_t v = 0;
    if (!r.U32(&v) || v > 0xFFFF) return false;
    *port = static_cast<uint16_t>(v);
    return true;
}

bool DecodeIntrSrq(const uint8_t* data, size_t length, std::vector<uint8_t>* handle) {
    XdrReader r(data, length);
    const uint8_t* bytes = nullptr;
    size_t n = 0;
    if (!r.Opaque(kMaxSrqHandle, &bytes, &n)) return false;
    handle->assign(bytes, bytes + n);
    return true;
}

}  // namespace vxi11
}  // namespace zxvisa
