/*
 * Converts between C++ values and XDR bytes: big-endian 32-bit words, and strings with a length
 * word in front and zero padding to a multiple of four. The reader advances one shared position,
 * and a failed read clears ok_, so later reads fail too. The writer only appends.
 */
#include "server/xdr.hpp"

namespace zxsim {

bool XdrReader::U32(std::uint32_t& value) {
    if (!ok_ || remaining() < 4) return ok_ = false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + at_);
    value = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    at_ += 4;
    return true;
}

bool XdrReader::I32(std::int32_t& value) {
    std::uint32_t raw = 0;
    if (!U32(raw)) return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool XdrReader::Opaque(std::string& value, std::size_t maxLength) {
    std::uint32_t length = 0;
    if (!U32(length)) return false;
    // Length 5 takes up 8 bytes; at_ must pass the padding too, or the next read starts inside it.
    const std::size_t padded = (static_cast<std::size_t>(length) + 3) & ~std::size_t{3};
    // Compared before any allocation: a claimed length beyond the record is refused.
    if (length > maxLength || padded > remaining()) return ok_ = false;
    value.assign(bytes_.data() + at_, length);
    at_ += padded;
    return true;
}

// The count is not rounded up, so it must include any padding.
bool XdrReader::Skip(std::size_t count) {
    if (!ok_ || count > remaining()) return ok_ = false;
    at_ += count;
    return true;
}

XdrWriter& XdrWriter::U32(std::uint32_t value) {
    const char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
    bytes_.append(b, 4);
    return *this;
}

XdrWriter& XdrWriter::Opaque(std::string_view value) {
    U32(static_cast<std::uint32_t>(value.size()));
    bytes_.append(value.data(), value.size());
    // Size 5 adds 3 zeros; the outer % 4 makes size 8 add none instead of 4.
    bytes_.append((4 - value.size() % 4) % 4, '\0');
    return *this;
}

}  // namespace zxsim
