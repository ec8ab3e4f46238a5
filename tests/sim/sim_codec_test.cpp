// The simulator's wire codecs: XDR and RPC (lengths never trusted, records reassembled from
// fragments, malformed calls told apart from version mismatches), HiSLIP messages, and the
// packets of the emulated USB bus with the USBTMC messages inside them.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/hislip_message.hpp"
#include "server/rpc.hpp"
#include "server/usbtmc_wire.hpp"
#include "server/xdr.hpp"

namespace {

using zxsim::RecordAssembler;
using zxsim::XdrReader;
using zxsim::XdrWriter;

// Runs the encoders and decoders on strings in memory, with no socket or process, so a failure
// points at the byte layout itself. Well-formed bytes come from an encoder or are spelled out by
// hand, and a decoder's return value is checked along with the fields it filled in. Broken input
// is cut short, given a false length or changed in a byte. The record assembler and the HiSLIP
// reader keep state between calls: bytes go in through Append, and Next takes out what is
// complete. RPC and HiSLIP numbers are big-endian, those of the USB packets little-endian.
TEST(SimRpcCodec, OpaqueRoundTripsWithPaddingAndRefusesLengthsBeyondTheData) {
    const std::string bytes = XdrWriter().Opaque("abcde").U32(7).Take();
    // The length word takes 4 bytes, the 5 bytes of text are padded to 8, and the number after
    // them takes 4: 16 in all.
    EXPECT_EQ(bytes.size(), 4u + 8u + 4u);
    XdrReader in(bytes);
    std::string text;
    std::uint32_t after = 0;
    ASSERT_TRUE(in.Opaque(text, 16));
    // This reads 7 only if Opaque also stepped over the three padding bytes; otherwise the number
    // would start inside the padding.
    ASSERT_TRUE(in.U32(after));
    EXPECT_EQ(text, "abcde");
    EXPECT_EQ(after, 7u);

    struct Case {
        std::string bytes;
        std::size_t max;
    } cases[] = {
        {XdrWriter().U32(0x7FFFFFFF).Take(), 1u << 30},  // claims 2 GiB, holds nothing
        {XdrWriter().U32(5).Take() + "abcd", 16},        // padding missing
        {XdrWriter().Opaque("abcdef").Take(), 4},        // longer than the caller allows
        {"\0\0", 16},                                    // not even a length
    };
    for (const Case& c : cases) {
        XdrReader bad(c.bytes);
        EXPECT_FALSE(bad.Opaque(text, c.max));
        // A failed read also leaves its mark on the reader, so a caller may do several reads and
        // ask ok() once at the end.
        EXPECT_FALSE(bad.ok());
    }
}

TEST(SimRpcCodec, RecordsAreJoinedFromFragmentsAndOversizedMarksRefusedAtOnce) {
    RecordAssembler assembler(64);
    std::string record;
    // The top bit of a fragment's mark says that it is the last one, and the other bits give its
    // length. 3 means three bytes with more to follow, 0x80000002 means two bytes that end the
    // record.
    const std::string first = XdrWriter().U32(3).Take() + "abc";
    const std::string last = XdrWriter().U32(0x80000002).Take() + "de";
    assembler.Append(first);
    // Three of the mark's four bytes arrive here, so the assembler has to wait even for the length
    // of the second fragment.
    assembler.Append(last.substr(0, 3));
    EXPECT_EQ(assembler.Next(record), RecordAssembler::kNone);
    assembler.Append(last.substr(3));
    ASSERT_EQ(assembler.Next(record), RecordAssembler::kRecord);
    EXPECT_EQ(record, "abcde");
    // Next took the record out of the buffer, so the same bytes are not handed over twice.
    EXPECT_EQ(assembler.Next(record), RecordAssembler::kNone);

    RecordAssembler small(64);
    // 0x41 is 65, one more than the limit of 64. The answer must come from the mark alone, since
    // waiting for the data would let a peer announce any size.
    small.Append(XdrWriter().U32(0x80000041).Take());  // 65 bytes announced, none sent yet
    EXPECT_EQ(small.Next(record), RecordAssembler::kTooLong);
}

TEST(SimRpcCodec, CallsAreParsedAndOtherMessagesToldApart) {
    zxsim::RpcCall call;
    // The arguments are the transaction id 9, the program, its version 1, procedure 11 and the
    // encoded arguments of the call.
    const std::string good = zxsim::RpcCallMessage(9, 0x0607AF, 1, 11, "ARGS");
    ASSERT_EQ(zxsim::ParseRpcCall(good, call), zxsim::RpcParse::kCall);
    EXPECT_EQ(call.xid, 9u);
    EXPECT_EQ(call.program, 0x0607AFu);
    EXPECT_EQ(call.procedure, 11u);
    EXPECT_EQ(call.args, "ARGS");

    std::string version3 = good;
    // Words are big-endian and the RPC version is the third, in bytes 8 to 11, so changing byte 11
    // turns version 2 into 3.
    version3[11] = 3;  // the RPC version word
    EXPECT_EQ(zxsim::ParseRpcCall(version3, call), zxsim::RpcParse::kBadVersion);
    EXPECT_EQ(zxsim::ParseRpcCall(zxsim::RpcAcceptedReply(9, zxsim::kRpcSuccess), call), zxsim::RpcParse::kReply);
    // A call built word by word: id, message type 0 for a call, RPC version 2, program, version,
    // procedure and credential flavor. The credential body of 401 bytes is one over the 400 that
    // RPC allows.
    const std::string bigCredentials =
        XdrWriter().U32(1).U32(0).U32(2).U32(100000).U32(2).U32(3).U32(1).Opaque(std::string(401, 'x')).Take();
    EXPECT_EQ(zxsim::ParseRpcCall(bigCredentials, call), zxsim::RpcParse::kGarbage);
    // Twenty bytes are five whole words, so the call ends just before its procedure number.
    EXPECT_EQ(zxsim::ParseRpcCall(good.substr(0, 20), call), zxsim::RpcParse::kGarbage);

    const std::string reply = zxsim::RpcAcceptedReply(4, zxsim::kRpcProgMismatch, {}, 2, 2);
    XdrReader mismatch(reply);
    // The eight words are the id, the reply type, the accepted state, the verifier's flavor and
    // length, the accept status, and the lowest and highest version served. The status is
    // therefore word[5].
    std::uint32_t word[8] = {};
    for (std::uint32_t& w : word) ASSERT_TRUE(mismatch.U32(w));
    EXPECT_EQ(word[5], 2u);  // PROG_MISMATCH, then low and high
    EXPECT_EQ(word[6], 2u);
    EXPECT_EQ(word[7], 2u);
}

}  // namespace

namespace {

using zxsim::HislipMessage;
using zxsim::HislipReader;

TEST(SimHislipCodec, MessagesAreCutFromAStreamAndOversizedPayloadsSkippedUnstored) {
    // The limit of 16 counts payload bytes, not the 16-byte header: the 6 bytes of the first
    // message fit, the 40 of the second do not.
    HislipReader reader(16);
    HislipMessage message;
    const std::string first = zxsim::EncodeHislip(zxsim::kHsDataEnd, 1, 0xFFFFFF00u, "*IDN?\n");
    const std::string big = zxsim::EncodeHislip(zxsim::kHsData, 0, 7, std::string(40, 'x'));
    const std::string last = zxsim::EncodeHislip(zxsim::kHsTrigger, 0, 9);
    const std::string stream = first + big + last;
    // Byte by byte: every split point of the three messages.
    std::vector<HislipReader::Result> seen;
    for (char c : stream) {
        reader.Append(std::string_view(&c, 1));
        // Next is drained after each byte, so a message is reported as soon as it is complete and
        // never waits for the one behind it.
        for (HislipReader::Result r; (r = reader.Next(message)) != HislipReader::kNone;) {
            seen.push_back(r);
            // The fields are checked at once because the same object is filled again by later
            // messages; after the loop it holds the trigger.
            if (r == HislipReader::kMessage && seen.size() == 1) {
                EXPECT_EQ(message.type, zxsim::kHsDataEnd);
                EXPECT_EQ(message.control, 1);
                EXPECT_EQ(message.parameter, 0xFFFFFF00u);
                EXPECT_EQ(message.payload, "*IDN?\n");
            }
        }
    }
    // Exactly three results also means that the oversized message is reported once, although its
    // payload goes on arriving byte by byte, and that none of those bytes is taken for a header.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], HislipReader::kTooLarge);
    EXPECT_EQ(seen[2], HislipReader::kMessage);
    EXPECT_EQ(message.type, zxsim::kHsTrigger);
    EXPECT_EQ(message.parameter, 9u);
}

TEST(SimHislipCodec, BadPrologueAndAbsurdLengthsAreFatal) {
    // Bytes 8 to 15 of the header hold the payload length, here overwritten with 2^63 - 1.
    const std::string absurd =
        zxsim::EncodeHislip(zxsim::kHsData, 0, 0).replace(8, 8, "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    // The first input is a full 16-byte header whose second prologue letter is wrong, so it is
    // refused for its content and not for its size.
    for (const std::string& bytes : {std::string("HT") + std::string(14, '\0'), absurd}) {
        HislipReader reader(1024);
        HislipMessage message;
        reader.Append(bytes);
        EXPECT_EQ(reader.Next(message), HislipReader::kBadHeader);
        // This message is well formed, but after a bad header there is no telling where the next
        // message starts, so the reader must not pick up again.
        reader.Append(zxsim::EncodeHislip(zxsim::kHsTrigger, 0, 0));
        EXPECT_EQ(reader.Next(message), HislipReader::kBadHeader);  // the stream stays failed
    }
    std::uint64_t size = 0;
    EXPECT_TRUE(zxsim::DecodeHislipSize(zxsim::EncodeHislipSize(0x0102030405060708ull), size));
    EXPECT_EQ(size, 0x0102030405060708ull);
    EXPECT_FALSE(zxsim::DecodeHislipSize("1234567", size));
}

}  // namespace

namespace {

using namespace std::string_literals;

TEST(SimUsbWireCodec, BusPacketsRoundTripAndMalformedOnesKeepWhatAnAnswerNeeds) {
    const std::string packet = zxsim::EncodeBusPacket(zxsim::kBusBulkIn, zxsim::kBusStall, 0x04030201, "ab");
    // The text is added separately because a hex escape takes in every hex digit after it:
    // "\x04ab" would be read as one character. The s suffix keeps the zero bytes, which would end
    // a plain C string.
    EXPECT_EQ(packet, "\x04\x01\x00\x00\x01\x02\x03\x04"s + "ab");
    zxsim::BusPacket decoded;
    EXPECT_FALSE(zxsim::DecodeBusPacket(packet, decoded));  // a result byte: not a request
    std::string request = packet;
    request[1] = 0;
    ASSERT_TRUE(zxsim::DecodeBusPacket(request, decoded));
    EXPECT_EQ(decoded.op, zxsim::kBusBulkIn);
    EXPECT_EQ(decoded.id, 0x04030201u);
    EXPECT_EQ(decoded.payload, "ab");

    // op and id are what the decoder must still deliver when it refuses a packet. With 7 bytes the
    // op is known, but the id lacks its last byte and stays 0; with all 8 the id 9 is kept.
    struct Case {
        std::string bytes;
        std::uint8_t op;
        std::uint32_t id;
    } cases[] = {
        {"", 0, 0},
        {"\x05\x00\x00\x00\x09\x00\x00"s, 5, 0},      // one byte short of the header
        {"\x02\x00\x01\x00\x09\x00\x00\x00"s, 2, 9},  // reserved bytes not 0
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(zxsim::DecodeBusPacket(c.bytes, decoded)) << c.bytes.size();
        EXPECT_EQ(decoded.op, c.op);
        EXPECT_EQ(decoded.id, c.id);
        // The object still held "ab" from the good request, so a refusal has to clear the old
        // payload.
        EXPECT_TRUE(decoded.payload.empty());
    }

    std::uint32_t word = 0;
    // The word is little-endian, 0x1000, and takes exactly four bytes: three or five are refused.
    EXPECT_TRUE(zxsim::DecodeBusWord("\x00\x10\x00\x00"s, word));
    EXPECT_EQ(word, 4096u);
    EXPECT_FALSE(zxsim::DecodeBusWord("\x00\x10\x00"s, word));
    EXPECT_FALSE(zxsim::DecodeBusWord("\x00\x10\x00\x00\x00"s, word));
}

TEST(SimUsbWireCodec, OpenRequestsNeedTheirExactSizeAndRecordsCutLongTexts) {
    zxsim::BusOpenRequest open;
    // The layout is vendor and product id in two bytes each, the interface, the channel, the
    // length of the serial number and its text.
    const std::string payload = "\x58\x5A\x27\x41\xFF\x01\x03SN1"s;  // the serial points into it
    ASSERT_TRUE(zxsim::DecodeOpenRequest(payload, open));
    EXPECT_EQ(open.vendorId, 0x5A58);
    EXPECT_EQ(open.productId, 0x4127);
    EXPECT_EQ(open.interfaceNumber, 0xFF);
    EXPECT_EQ(open.channel, 1);
    EXPECT_EQ(open.serial, "SN1");
    // In turn: no length byte, a length of 4 with three bytes left, a length of 2 that leaves one
    // byte over, and a length of 255 with no text.
    for (const std::string& bad : {"\x58\x5A\x27\x41\xFF\x01"s, "\x58\x5A\x27\x41\xFF\x01\x04SN1"s,
                                   "\x58\x5A\x27\x41\xFF\x01\x02SN1"s, "\x58\x5A\x27\x41\xFF\x01\xFF"s}) {
        EXPECT_FALSE(zxsim::DecodeOpenRequest(bad, open)) << bad.size();
    }

    const std::string record = zxsim::EncodeDeviceRecord({0x5A58, 0x4127, "S", std::string(300, 'm'), ""});
    EXPECT_EQ(record.substr(0, 13), "\x58\x5A\x27\x41\x00\x01\x01\x82\x83\x00\x02\x02\x00"s);
    EXPECT_EQ(record.substr(13, 2), "\x01S");
    // Each text has a single length byte, so 300 characters are cut to 255. The cast matters where
    // char is signed, since the byte would then read as -1.
    EXPECT_EQ(static_cast<unsigned char>(record[15]), 255);  // the manufacturer, cut
    EXPECT_EQ(record.substr(16, 255), std::string(255, 'm'));
    // The fixed part takes 13 bytes and the serial number 2. The manufacturer has its length at 15
    // and text from 16 to 270, which puts the product's length at 271.
    EXPECT_EQ(record.substr(271), "\x00"s);  // an empty product
}

TEST(SimUsbWireCodec, BulkOutHeadersAreCheckedBeforeTheirSizesAreUsed) {
    // The third byte is the bitwise inverse of the tag: 0x07 gives 0xF8. The size 5 follows in
    // four bytes, then the attributes.
    const std::string header = "\x01\x07\xF8\x00\x05\x00\x00\x00\x01\x00\x00\x00"s;
    zxsim::BulkOutHeader parsed;
    ASSERT_EQ(zxsim::DecodeBulkOutHeader(header + "*IDN?", parsed), zxsim::BulkOutParse::kHeader);
    EXPECT_EQ(parsed.msgId, zxsim::kDevDepMsgOut);
    EXPECT_EQ(parsed.tag, 7);
    EXPECT_EQ(parsed.transferSize, 5u);
    EXPECT_EQ(parsed.attributes, 1);
    const std::string request = "\x02\x08\xF7\x00\x00\x10\x00\x00\x02\x0D\x00\x00"s;
    ASSERT_EQ(zxsim::DecodeBulkOutHeader(request, parsed), zxsim::BulkOutParse::kHeader);
    EXPECT_EQ(parsed.transferSize, 4096u);
    EXPECT_EQ(parsed.termChar, '\r');

    struct Case {
        std::string bytes;
        zxsim::BulkOutParse result;
    } cases[] = {
        {header.substr(0, 11), zxsim::BulkOutParse::kIncomplete},
        {"\x01\x00\xFF\x00\x05\x00\x00\x00\x01\x00\x00\x00"s, zxsim::BulkOutParse::kBadTag},  // bTag 0
        {"\x01\x07\xF7\x00\x05\x00\x00\x00\x01\x00\x00\x00"s, zxsim::BulkOutParse::kBadTag},  // wrong inverse
        {"\x01\x07\xF8\x00\xFF\xFF\xFF\xFF\x01\x00\x00\x00"s, zxsim::BulkOutParse::kHeader},  // 4 GiB, no data
    };
    for (const Case& c : cases) EXPECT_EQ(zxsim::DecodeBulkOutHeader(c.bytes, parsed), c.result) << c.bytes.size();
    // The last case left its size here: a huge size is passed on as announced, and a caller has to
    // bound it before using it.
    EXPECT_EQ(parsed.transferSize, 0xFFFFFFFFu);

    // A transfer is the 12-byte header plus the data, rounded up to a multiple of 4: 5 bytes make
    // 17, so 20. The largest size goes past 32 bits, hence the 64-bit result.
    const std::pair<std::uint32_t, std::uint64_t> whole[] = {
        {0, 12}, {1, 16}, {4, 16}, {5, 20}, {0xFFFFFFFF, 12 + 0x100000000ull}};  // no wrap in 32 bits
    for (const auto& [size, bytes] : whole) EXPECT_EQ(zxsim::WholeTransferSize(size), bytes) << size;
}

TEST(SimUsbWireCodec, BulkInTransfersAndControlAnswersHaveTheirExactBytes) {
    // The size field says 2, the data without its padding; two zero bytes then bring the transfer
    // to 16. The two flags set bits 0 and 1 of the attributes, giving 3.
    EXPECT_EQ(zxsim::EncodeDevDepMsgIn(5, "1\n", true, true),
              "\x02\x05\xFA\x00\x02\x00\x00\x00\x03\x00\x00\x00"s + "1\n\x00\x00"s);
    // The highest tag has the inverse 0, and four bytes of data need no padding.
    EXPECT_EQ(zxsim::EncodeDevDepMsgIn(255, "abcd", false, false),
              "\x02\xFF\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00"s + "abcd");
    EXPECT_EQ(zxsim::EncodeDevDepMsgIn(1, "", true, false).size(), 12u);

    const std::string capabilities = zxsim::EncodeCapabilities();
    ASSERT_EQ(capabilities.size(), 24u);
    EXPECT_EQ(capabilities.substr(0, 6), "\x01\x00\x00\x01\x04\x01"s);
    EXPECT_EQ(capabilities.substr(12, 4), "\x00\x01\x07\x0F"s);

    zxsim::ControlSetup setup;
    ASSERT_TRUE(zxsim::DecodeControlSetup("\xA1\x80\x02\x00\x00\x00\x03\x00"s, setup));
    EXPECT_EQ(setup.requestType, zxsim::kRequestTypeInterface);
    EXPECT_EQ(setup.request, zxsim::kReadStatusByte);
    EXPECT_EQ(setup.value, 2);
    EXPECT_EQ(setup.index, 0);
    EXPECT_EQ(setup.length, 3);
    // A setup packet is 8 bytes, and without the last one the length would be only half there.
    EXPECT_FALSE(zxsim::DecodeControlSetup("\xA1\x80\x02\x00\x00\x00\x03"s, setup));
}

}  // namespace
