/*
 * Turns HiSLIP messages into bytes and a received byte stream back into messages. On the reading
 * side Append stores what arrived and Next takes at most one message off the front, so a caller
 * repeats Next until it returns kNone. The two share the buffer and the count of payload bytes
 * still to drop, which lets a skipped payload span several Append calls.
 */
#include "server/hislip_message.hpp"

#include <algorithm>

namespace zxsim {
namespace {

constexpr std::size_t kHeaderSize = 16;

std::uint64_t BigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    // The cast to unsigned char stops a byte such as 0xFF from sign-extending and setting the
    // higher bits of the value.
    for (char c : bytes) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

void PutBigEndian(std::string& out, std::uint64_t value, int bytes) {
    // Highest byte first: 0x0100 in 4 bytes gives 00 00 01 00.
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string EncodeHislip(std::uint8_t type, std::uint8_t control, std::uint32_t parameter, std::string_view payload) {
    std::string out = "HS";
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(control));
    PutBigEndian(out, parameter, 4);
    PutBigEndian(out, payload.size(), 8);
    out.append(payload.data(), payload.size());
    return out;
}

std::string EncodeHislipSize(std::uint64_t size) {
    std::string out;
    PutBigEndian(out, size, 8);
    return out;
}

bool DecodeHislipSize(std::string_view payload, std::uint64_t& size) {
    if (payload.size() != 8) return false;
    size = BigEndian(payload);
    return true;
}

void HislipReader::Append(std::string_view bytes) {
    // The rest of a skipped payload comes before the next header. With 100 bytes left to skip and
    // 130 arriving, the last 30 are kept.
    if (skipping_ > 0) {
        const std::uint64_t drop = std::min<std::uint64_t>(skipping_, bytes.size());
        skipping_ -= drop;
        bytes.remove_prefix(static_cast<std::size_t>(drop));
    }
    buffer_.append(bytes.data(), bytes.size());
}

HislipReader::Result HislipReader::Next(HislipMessage& message) {
    // A bad header leaves no way to find the next message start, so the failure is permanent.
    if (failed_) return kBadHeader;
    if (skipping_ > 0 || buffer_.size() < kHeaderSize) return kNone;
    if (buffer_[0] != 'H' || buffer_[1] != 'S') {
        failed_ = true;
        return kBadHeader;
    }
    const std::uint64_t length = BigEndian(std::string_view(buffer_).substr(8, 8));
    // Beyond any sensible message (2^63 and the like) the stream cannot be trusted any more.
    if (length > 16 * limit_) {
        failed_ = true;
        return kBadHeader;
    }
    // With a limit of 1048576, lengths from 1048577 to 16777216 are skipped here and the caller
    // can go on reading.
    if (length > limit_) {
        // Dropped as it arrives, never stored: a length of 2^63 costs nothing but the bytes sent.
        const std::uint64_t here = std::min<std::uint64_t>(length, buffer_.size() - kHeaderSize);
        skipping_ = length - here;
        buffer_.erase(0, kHeaderSize + static_cast<std::size_t>(here));
        return kTooLarge;
    }
    // The header stays in the buffer until its payload is complete, so a later call parses it
    // again. Subtracting cannot wrap, as at least 16 bytes are present.
    if (buffer_.size() - kHeaderSize < length) return kNone;
    message.type = static_cast<std::uint8_t>(buffer_[2]);
    message.control = static_cast<std::uint8_t>(buffer_[3]);
    message.parameter = static_cast<std::uint32_t>(BigEndian(std::string_view(buffer_).substr(4, 4)));
    message.payload.assign(buffer_, kHeaderSize, static_cast<std::size_t>(length));
    buffer_.erase(0, kHeaderSize + static_cast<std::size_t>(length));
    return kMessage;
}

}  // namespace zxsim
