// XDR, as ONC RPC carries it: every integer in four big-endian bytes, opaque data and strings
// as a length and the bytes padded to a multiple of four. The reader never trusts a length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxsim {

class XdrReader {
public:
    explicit XdrReader(std::string_view bytes) : bytes_(bytes) {}
    // Each getter is false (and the reader stays failed) when the data runs out.
    bool U32(std::uint32_t& value);
    bool I32(std::int32_t& value);
    // Variable-length opaque data of at most `maxLength` bytes.
    bool Opaque(std::string& value, std::size_t maxLength);
    bool Skip(std::size_t count);
    bool ok() const { return ok_; }
    std::size_t remaining() const { return bytes_.size() - at_; }
    std::string_view rest() const { return bytes_.substr(at_); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

class XdrWriter {
public:
    XdrWriter& U32(std::uint32_t value);
    XdrWriter& I32(std::int32_t value) { return U32(static_cast<std::uint32_t>(value)); }
    XdrWriter& Opaque(std::string_view value);
    const std::string& bytes() const { return bytes_; }
    std::string Take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

}  // namespace zxsim
