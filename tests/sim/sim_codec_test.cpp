// The simulator's wire codecs: XDR and RPC (lengths never trusted, records reassembled from
// fragments, malformed calls told apart from version mismatches) and HiSLIP messages.

#include <gtest/gtest.h>

#include <string>

#include <vector>

#include "server/hislip_message.hpp"
#include "server/rpc.hpp"
#include "server/xdr.hpp"

namespace {

using zxsim::RecordAssembler;
using zxsim::XdrReader;
using zxsim::XdrWriter;

TEST(SimRpcCodec, OpaqueRoundTripsWithPaddingAndRefusesLengthsBeyondTheData) {
    const std::string bytes = XdrWriter().Opaque("abcde").U32(7).Take();
    EXPECT_EQ(bytes.size(), 4u + 8u + 4u);
    XdrReader in(bytes);
    std::string text;
    std::uint32_t after = 0;
    ASSERT_TRUE(in.Opaque(text, 16));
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
        EXPECT_FALSE(bad.ok());
    }
}

TEST(SimRpcCodec, RecordsAreJoinedFromFragmentsAndOversizedMarksRefusedAtOnce) {
    RecordAssembler assembler(64);
    std::string record;
    const std::string first = XdrWriter().U32(3).Take() + "abc";
    const std::string last = XdrWriter().U32(0x80000002).Take() + "de";
    assembler.Append(first);
    assembler.Append(last.substr(0, 3));
    EXPECT_EQ(assembler.Next(record), RecordAssembler::kNone);
    assembler.Append(last.substr(3));
    ASSERT_EQ(assembler.Next(record), RecordAssembler::kRecord);
    EXPECT_EQ(record, "abcde");
    EXPECT_EQ(assembler.Next(record), RecordAssembler::kNone);

    RecordAssembler small(64);
    small.Append(XdrWriter().U32(0x80000041).Take());  // 65 bytes announced, none sent yet
    EXPECT_EQ(small.Next(record), RecordAssembler::kTooLong);
}

TEST(SimRpcCodec, CallsAreParsedAndOtherMessagesToldApart) {
    zxsim::RpcCall call;
    const std::string good = zxsim::RpcCallMessage(9, 0x0607AF, 1, 11, "ARGS");
    ASSERT_EQ(zxsim::ParseRpcCall(good, call), zxsim::RpcParse::kCall);
    EXPECT_EQ(call.xid, 9u);
    EXPECT_EQ(call.program, 0x0607AFu);
    EXPECT_EQ(call.procedure, 11u);
    EXPECT_EQ(call.args, "ARGS");

    std::string version3 = good;
    version3[11] = 3;  // the RPC version word
    EXPECT_EQ(zxsim::ParseRpcCall(version3, call), zxsim::RpcParse::kBadVersion);
    EXPECT_EQ(zxsim::ParseRpcCall(zxsim::RpcAcceptedReply(9, zxsim::kRpcSuccess), call), zxsim::RpcParse::kReply);
    const std::string bigCredentials =
        XdrWriter().U32(1).U32(0).U32(2).U32(100000).U32(2).U32(3).U32(1).Opaque(std::string(401, 'x')).Take();
    EXPECT_EQ(zxsim::ParseRpcCall(bigCredentials, call), zxsim::RpcParse::kGarbage);
    EXPECT_EQ(zxsim::ParseRpcCall(good.substr(0, 20), call), zxsim::RpcParse::kGarbage);

    const std::string reply = zxsim::RpcAcceptedReply(4, zxsim::kRpcProgMismatch, {}, 2, 2);
    XdrReader mismatch(reply);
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
        for (HislipReader::Result r; (r = reader.Next(message)) != HislipReader::kNone;) {
            seen.push_back(r);
            if (r == HislipReader::kMessage && seen.size() == 1) {
                EXPECT_EQ(message.type, zxsim::kHsDataEnd);
                EXPECT_EQ(message.control, 1);
                EXPECT_EQ(message.parameter, 0xFFFFFF00u);
                EXPECT_EQ(message.payload, "*IDN?\n");
            }
        }
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], HislipReader::kTooLarge);
    EXPECT_EQ(seen[2], HislipReader::kMessage);
    EXPECT_EQ(message.type, zxsim::kHsTrigger);
    EXPECT_EQ(message.parameter, 9u);
}

TEST(SimHislipCodec, BadPrologueAndAbsurdLengthsAreFatal) {
    const std::string absurd =
        zxsim::EncodeHislip(zxsim::kHsData, 0, 0).replace(8, 8, "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    for (const std::string& bytes : {std::string("HT") + std::string(14, '\0'), absurd}) {
        HislipReader reader(1024);
        HislipMessage message;
        reader.Append(bytes);
        EXPECT_EQ(reader.Next(message), HislipReader::kBadHeader);
        reader.Append(zxsim::EncodeHislip(zxsim::kHsTrigger, 0, 0));
        EXPECT_EQ(reader.Next(message), HislipReader::kBadHeader);  // the stream stays failed
    }
    std::uint64_t size = 0;
    EXPECT_TRUE(zxsim::DecodeHislipSize(zxsim::EncodeHislipSize(0x0102030405060708ull), size));
    EXPECT_EQ(size, 0x0102030405060708ull);
    EXPECT_FALSE(zxsim::DecodeHislipSize("1234567", size));
}

}  // namespace
