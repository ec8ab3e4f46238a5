/*
 * Turns the bus packets and the USBTMC messages inside them into bytes and back, with numbers in
 * little-endian order. The functions keep no state. Decoders check the size before they read,
 * because the integer readers do not, and report malformed input through their result. Device
 * replies are built here as payloads and then wrapped in a bus packet by the server.
 */
#include "server/usbtmc_wire.hpp"

#include <algorithm>

namespace zxsim {
namespace {

// The length goes in one byte, so longer text is cut: 300 bytes become a length of 255 and the
// first 255 bytes.
void AppendText(std::string& out, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<char>(n));
    out.append(text, 0, n);
}

// The outer remainder turns 4 into 0 for sizes already aligned: 5 gives 3, 8 gives 0.
std::size_t Padding(std::size_t size) { return (4 - size % 4) % 4; }

}  // namespace

// Needs at least two bytes. The casts keep a signed char such as 0xFF from spreading its sign: 58
// 5A reads as 0x5A58.
std::uint16_t ReadU16(std::string_view bytes) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                      (static_cast<unsigned char>(bytes[1]) << 8));
}

// Needs at least four bytes. It starts at the highest one, so 01 02 00 00 reads as 513.
std::uint32_t ReadU32(std::string_view bytes) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    return v;
}

void AppendU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void AppendU32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The op and id are read before the packet is refused, so that the refusal can name them. The
// three bytes after the op must be zero in a request. The payload is a view into bytes and lives
// no longer than they do.
bool DecodeBusPacket(std::string_view bytes, BusPacket& packet) {
    packet = BusPacket{};
    if (!bytes.empty()) packet.op = static_cast<std::uint8_t>(bytes[0]);
    if (bytes.size() < kBusPacketHeader) return false;
    packet.id = ReadU32(bytes.substr(4));
    if (bytes[1] != 0 || bytes[2] != 0 || bytes[3] != 0) return false;
    packet.payload = bytes.substr(kBusPacketHeader);
    return true;
}

// The result takes the byte after the op, which is zero in requests. The id sits at offset 4,
// where DecodeBusPacket reads it.
std::string EncodeBusPacket(std::uint8_t op, std::uint8_t result, std::uint32_t id, std::string_view payload) {
    std::string packet;
    packet.reserve(kBusPacketHeader + payload.size());
    packet.push_back(static_cast<char>(op));
    packet.push_back(static_cast<char>(result));
    AppendU16(packet, 0);
    AppendU32(packet, id);
    packet.append(payload);
    return packet;
}

bool DecodeBusWord(std::string_view payload, std::uint32_t& word) {
    if (payload.size() != 4) return false;
    word = ReadU32(payload);
    return true;
}

// Thirteen bytes of fixed fields, then three texts, each behind its length byte. There are no
// field markers, so the order is the format.
std::string EncodeDeviceRecord(const UsbDeviceRecord& record) {
    std::string out;
    AppendU16(out, record.vendorId);
    AppendU16(out, record.productId);
    out.push_back(static_cast<char>(kUsbInterfaceNumber));
    out.push_back(static_cast<char>(kUsbProtocolUsb488));
    out.push_back(static_cast<char>(kUsbBulkOutEndpoint));
    out.push_back(static_cast<char>(kUsbBulkInEndpoint));
    out.push_back(static_cast<char>(kUsbInterruptEndpoint));
    AppendU16(out, kUsbBulkMaxPacket);
    AppendU16(out, kUsbInterruptMaxPacket);
    AppendText(out, record.serial);
    AppendText(out, record.manufacturer);
    AppendText(out, record.product);
    return out;
}

bool DecodeOpenRequest(std::string_view payload, BusOpenRequest& request) {
    // The first test guards the read of byte 6, the serial's length. The size must then fit
    // exactly: a serial of 6 bytes needs a payload of 13.
    if (payload.size() < 7 || payload.size() != 7u + static_cast<unsigned char>(payload[6])) return false;
    request.vendorId = ReadU16(payload);
    request.productId = ReadU16(payload.substr(2));
    request.interfaceNumber = static_cast<std::uint8_t>(payload[4]);
    request.channel = static_cast<std::uint8_t>(payload[5]);
    request.serial = payload.substr(7);
    return true;
}

bool DecodeControlSetup(std::string_view payload, ControlSetup& setup) {
    if (payload.size() != 8) return false;
    setup.requestType = static_cast<std::uint8_t>(payload[0]);
    setup.request = static_cast<std::uint8_t>(payload[1]);
    setup.value = ReadU16(payload.substr(2));
    setup.index = ReadU16(payload.substr(4));
    setup.length = ReadU16(payload.substr(6));
    return true;
}

// Looks at the header alone; the data may still be on its way. The tag must be nonzero and
// followed by its complement, as 01 by FE, which shows up a stream that has lost its place. The
// header is filled in only on kHeader.
BulkOutParse DecodeBulkOutHeader(std::string_view bytes, BulkOutHeader& header) {
    if (bytes.size() < kBulkHeaderSize) return BulkOutParse::kIncomplete;
    const std::uint8_t tag = static_cast<std::uint8_t>(bytes[1]);
    if (tag == 0 || static_cast<std::uint8_t>(bytes[2]) != static_cast<std::uint8_t>(~tag))
        return BulkOutParse::kBadTag;
    header.msgId = static_cast<std::uint8_t>(bytes[0]);
    header.tag = tag;
    header.transferSize = ReadU32(bytes.substr(4));
    header.attributes = static_cast<std::uint8_t>(bytes[8]);
    header.termChar = bytes[9];
    return BulkOutParse::kHeader;
}

// Counts in 64 bits, so a size near the 32-bit limit cannot wrap to a small one. A transfer of 5
// data bytes takes 12 + 5 + 3 = 20.
std::uint64_t WholeTransferSize(std::uint32_t transferSize) {
    return std::uint64_t{kBulkHeaderSize} + transferSize + Padding(transferSize);
}

// The size field counts the data without its padding, so the host can tell the two apart: 5 bytes
// are announced as 5 in a transfer of 20.
std::string EncodeDevDepMsgIn(std::uint8_t tag, std::string_view data, bool eom, bool atTermChar) {
    std::string transfer;
    transfer.reserve(kBulkHeaderSize + data.size() + 3);
    transfer.push_back(static_cast<char>(kDevDepMsgIn));
    transfer.push_back(static_cast<char>(tag));
    transfer.push_back(static_cast<char>(~tag & 0xFF));
    transfer.push_back(0);
    AppendU32(transfer, static_cast<std::uint32_t>(data.size()));
    transfer.push_back(static_cast<char>((eom ? 0x01 : 0) | (atTermChar ? 0x02 : 0)));
    transfer.append(3, '\0');
    transfer.append(data);
    transfer.append(Padding(data.size()), '\0');
    return transfer;
}

// The reply is 24 bytes long, and the runs of zeros are reserved fields that keep the later ones
// at their offsets.
std::string EncodeCapabilities() {
    std::string reply;
    reply.push_back(static_cast<char>(kUsbtmcStatusSuccess));
    reply.push_back(0);
    AppendU16(reply, 0x0100);  // bcdUSBTMC 1.00
    reply.push_back(0x04);     // indicator pulse
    reply.push_back(0x01);     // TermChar
    reply.append(6, '\0');
    AppendU16(reply, 0x0100);  // bcdUSB488 1.00
    reply.push_back(0x07);     // USB488.2, REN/GTL/LLO, TRIGGER
    reply.push_back(0x0F);     // SCPI, SR1, RL1, DT1
    reply.append(8, '\0');
    return reply;
}

}  // namespace zxsim
