// Attribute values as they travel inside the library; viGetAttribute writes them out with
// exactly the width of their VISA type.
#pragma once

#include <cstdint>
#include <string>

#include "vi_types.h"
#include "vi_visa.h"

namespace zxvisa {

enum class AttrType { kUInt8, kUInt16, kUInt32, kUInt64, kBoolean, kAddr, kString };

struct AttrValue {
    AttrType type = AttrType::kUInt32;
    uint64_t number = 0;
    std::string text;

    static AttrValue U8(uint64_t v) { return {AttrType::kUInt8, v, {}}; }
    static AttrValue U16(uint64_t v) { return {AttrType::kUInt16, v, {}}; }
    static AttrValue U32(uint64_t v) { return {AttrType::kUInt32, v, {}}; }
    static AttrValue Bool(bool v) { return {AttrType::kBoolean, v ? 1u : 0u, {}}; }
    static AttrValue U64(uint64_t v) { return {AttrType::kUInt64, v, {}}; }
    static AttrValue Addr(uint64_t v) { return {AttrType::kAddr, v, {}}; }
    static AttrValue Text(std::string s) { return {AttrType::kString, 0, std::move(s)}; }
};

// A ViBoolean attribute accepts only VI_TRUE and VI_FALSE.
inline bool IsBooleanState(ViAttrState v) { return v == VI_TRUE || v == VI_FALSE; }

// The names a LAN instrument session was opened with, alike for VXI-11 and HiSLIP; false
// for any other attribute, which the transport answers itself.
inline bool TcpipNameAttribute(ViAttr attribute, const std::string& address, const std::string& host,
                               const std::string& device, AttrValue* value) {
    switch (attribute) {
        case VI_ATTR_TCPIP_ADDR:
            *value = AttrValue::Text(address);
            return true;
        case VI_ATTR_TCPIP_HOSTNAME:
            *value = AttrValue::Text(host);
            return true;
        case VI_ATTR_TCPIP_DEVICE_NAME:
            *value = AttrValue::Text(device);
            return true;
        default:
            return false;
    }
}

}  // namespace zxvisa
