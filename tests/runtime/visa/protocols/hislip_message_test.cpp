// The HiSLIP codec on its own: exact header bytes, and what it makes of hostile headers.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocols/hislip_message.hpp"

namespace {

using namespace zxvisa::hislip;

// Copies the characters of s without a terminator, so "123456789" gives exactly nine bytes.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The expected bytes are written out by hand rather than taken from DecodeHeader, so an error
// shared by encoder and decoder cannot hide here.
TEST(HislipMessage, EncodesHeaderFieldsBigEndianAfterThePrologue) {
    // InitializeParameter puts the version in the upper 16 bits and the vendor id in the lower 16,
    // so 0x0100 with kVendorId goes out as 01 00 'Z' 'X'.
    const std::vector<uint8_t> m =
        Encode(kInitialize, 0, InitializeParameter(0x0100, kVendorId), std::string("hislip0"));
    // The last eight header bytes hold the payload length, 7 for "hislip0". The whole message is
    // 16 + 7 = 23 bytes, with no terminator sent.
    const std::vector<uint8_t> expected = {'H', 'S', 0, 0, 0x01, 0x00, 'Z', 'X', 0,   0,   0,  0,
                                           0,   0,   0, 7, 'h',  'i',  's', 'l', 'i', 'p', '0'};
    EXPECT_EQ(m, expected);

    uint8_t raw[kHeaderSize];
    // The length has a different value in each of its eight bytes, so two bytes written in the
    // wrong order would show. kDataEnd appears as 7 in the third byte.
    EncodeHeader(Header{kDataEnd, 1, 0xFFFFFF02u, 0x0102030405060708ull}, raw);
    const uint8_t want[kHeaderSize] = {'H', 'S', 7, 1, 0xFF, 0xFF, 0xFF, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, std::memcmp(raw, want, kHeaderSize));
}

// The values fill the full width of each field. A length of 2^63 + 5 would come back as 5 if
// either side cut it to 32 bits.
TEST(HislipMessage, DecodesWhatItEncodes) {
    const Header in{kAsyncStatusResponse, 0x51, 0x89ABCDEFu, (1ull << 63) + 5};
    uint8_t raw[kHeaderSize];
    EncodeHeader(in, raw);
    Header out;
    // The comparisons below mean something only after a successful decode, so a failure ends the
    // test here.
    ASSERT_EQ(DecodeHeader(raw, sizeof raw, &out), Check::kOk);
    EXPECT_EQ(out.type, in.type);
    EXPECT_EQ(out.control, in.control);
    EXPECT_EQ(out.parameter, in.parameter);
    EXPECT_EQ(out.length, in.length);
}

TEST(HislipMessage, RefusesShortInputAndABadPrologue) {
    // A header with no payload: the whole vector is kHeaderSize bytes, so in the loop below only
    // the prologue can be at fault.
    const std::vector<uint8_t> good = Encode(kDataEnd, 0, 1);
    Header h;
    // One byte less than a header is already too short, although the bytes that are present are
    // correct.
    EXPECT_EQ(DecodeHeader(good.data(), kHeaderSize - 1, &h), Check::kShort);
    EXPECT_EQ(DecodeHeader(good.data(), 0, &h), Check::kShort);
    // One wrong letter, wrong case, swapped letters and zero bytes. The last string needs its
    // explicit length of 2: built from the literal alone it would be empty, and prologue[1] would
    // lie past its end.
    for (const std::string& prologue :
         {std::string("HT"), std::string("hs"), std::string("SH"), std::string("\0\0", 2)}) {
        std::vector<uint8_t> bad = good;
        bad[0] = static_cast<uint8_t>(prologue[0]);
        bad[1] = static_cast<uint8_t>(prologue[1]);
        EXPECT_EQ(DecodeHeader(bad.data(), bad.size(), &h), Check::kBadPrologue) << prologue;
    }
}

struct ChannelCase {
    uint8_t type;
    bool onSync;
    bool onAsync;
};

// Which channel each type may come from a server on; client-only types come on neither.
TEST(HislipMessage, ServerMessagesBelongToTheirChannel) {
    // Only the two error messages may arrive on both channels. Types that a client sends have
    // false twice, because this check looks at headers coming from a server.
    const ChannelCase cases[] = {
        {kInitialize, false, false},
        {kInitializeResponse, true, false},
        {kFatalError, true, true},
        {kError, true, true},
        {kAsyncLock, false, false},
        {kAsyncLockResponse, false, true},
        {kData, true, false},
        {kDataEnd, true, false},
        {kDeviceClearComplete, false, false},
        {kDeviceClearAcknowledge, true, false},
        {kAsyncRemoteLocalControl, false, false},
        {kAsyncRemoteLocalResponse, false, true},
        {kTrigger, false, false},
        {kInterrupted, true, false},
        {kAsyncInterrupted, false, true},
        {kAsyncMaximumMessageSize, false, false},
        {kAsyncMaximumMessageSizeResponse, false, true},
        {kAsyncInitialize, false, false},
        {kAsyncInitializeResponse, false, true},
        {kAsyncDeviceClear, false, false},
        {kAsyncServiceRequest, false, true},
        {kAsyncStatusQuery, false, false},
        {kAsyncStatusResponse, false, true},
        {kAsyncDeviceClearAcknowledge, false, true},
        {kAsyncLockInfo, false, false},
        {kAsyncLockInfoResponse, false, true},
    };
    // Types are numbered from 0 to kLastKnownType, hence the + 1. A type added to the codec makes
    // this fail until the table gets a row for it.
    ASSERT_EQ(sizeof cases / sizeof cases[0], size_t{kLastKnownType} + 1);
    for (const auto& c : cases) {
        // Length 0 keeps the size limits out of the result, which then depends on type and channel
        // alone.
        const Header h{c.type, 0, 0, 0};
        EXPECT_EQ(CheckServerHeader(h, Channel::kSync, 1024) == Check::kOk, c.onSync) << TypeName(c.type);
        EXPECT_EQ(CheckServerHeader(h, Channel::kAsync, 1024) == Check::kOk, c.onAsync) << TypeName(c.type);
        // A refusal on the sync channel must also give the right reason: these types are known, so
        // kUnknownType would be wrong here.
        if (!c.onSync) {
            EXPECT_EQ(CheckServerHeader(h, Channel::kSync, 1024), Check::kWrongChannel);
        }
    }
}

TEST(HislipMessage, UnknownAndVendorTypesAreNamedApart) {
    // 26 is the first number after the known types and 127 the last below the vendor range, which
    // starts at 128. The loop uses int so that a failure prints a number; a uint8_t would be
    // streamed as a character.
    for (const int t : {26, 33, 127}) {
        // The length of 3 is within the limits, so the verdict on the type is the one that comes
        // back.
        EXPECT_EQ(CheckServerHeader(Header{static_cast<uint8_t>(t), 0, 0, 3}, Channel::kSync, 1024),
                  Check::kUnknownType)
            << t;
    }
    for (const int t : {128, 200, 255}) {
        EXPECT_EQ(CheckServerHeader(Header{static_cast<uint8_t>(t), 0, 0, 3}, Channel::kAsync, 1024),
                  Check::kVendorType)
            << t;
    }
    EXPECT_STREQ(TypeName(26), "unknown");
    EXPECT_STREQ(TypeName(128), "vendor-specific");
}

// A claimed length is only compared, never trusted: 2^63 and the limits around the accepted size.
TEST(HislipMessage, PayloadLengthsBeyondWhatTheReceiverAcceptsAreTooLong) {
    // This limit applies to the data messages: exactly 1024 passes and 1025 does not. The error
    // and status rows are measured against kMaxControlPayload instead. ~0ull catches arithmetic on
    // the claimed length, since adding the 16 header bytes would wrap it to 15 and make it look
    // small.
    const uint64_t max = 1024;
    struct {
        uint8_t type;
        Channel channel;
        uint64_t length;
        Check expected;
    } const cases[] = {
        {kDataEnd, Channel::kSync, max, Check::kOk},
        {kData, Channel::kSync, max + 1, Check::kTooLong},
        {kDataEnd, Channel::kSync, 1ull << 63, Check::kTooLong},
        {kDataEnd, Channel::kSync, ~0ull, Check::kTooLong},
        {kError, Channel::kSync, kMaxControlPayload, Check::kOk},
        {kFatalError, Channel::kAsync, kMaxControlPayload + 1, Check::kTooLong},
        {kAsyncStatusResponse, Channel::kAsync, 1ull << 63, Check::kTooLong},
        {26, Channel::kSync, 1ull << 63, Check::kTooLong},
        {255, Channel::kAsync, 1ull << 63, Check::kTooLong},
        {kDataEnd, Channel::kAsync, kMaxControlPayload + 1, Check::kTooLong},  // wrong channel, and long
    };
    // Size is judged before type and channel: type 26 with length 2^63 is kTooLong, while the same
    // type with length 3 is kUnknownType in the test above.
    for (const auto& c : cases) {
        EXPECT_EQ(CheckServerHeader(Header{c.type, 0, 0, c.length}, c.channel, max), c.expected)
            << TypeName(c.type) << " " << c.length;
    }
}

TEST(HislipMessage, InitializeResponseCarriesVersionSessionAndMode) {
    // The parameter splits in two: the upper half 0x0100 is the version and the lower half 0xABCD
    // the session id. The mode comes from the control byte, 1 for overlapped and 0 for not.
    const InitializeReply r = DecodeInitializeResponse(Header{kInitializeResponse, 1, 0x0100ABCDu, 0});
    EXPECT_EQ(r.serverVersion, 0x0100);
    EXPECT_EQ(r.sessionId, 0xABCD);
    EXPECT_TRUE(r.overlapped);
    EXPECT_FALSE(DecodeInitializeResponse(Header{kInitializeResponse, 0, 0, 0}).overlapped);
}

TEST(HislipMessage, MaximumMessageSizeIsExactlyEightBytes) {
    // The value is 2^32 + 1024, so it has set bits in both 32-bit halves and a codec that dropped
    // the upper half would return 1024.
    const std::vector<uint8_t> p = EncodeMaximumMessageSize(0x0000000100000400ull);
    EXPECT_EQ(p, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 4, 0}));
    uint64_t size = 0;
    ASSERT_TRUE(DecodeMaximumMessageSize(p.data(), p.size(), &size));
    EXPECT_EQ(size, 0x0000000100000400ull);
    // The same buffer with a smaller stated size: the decoder must go by the size it is given.
    // Nine bytes are refused below as well, so extra bytes are not silently ignored.
    EXPECT_FALSE(DecodeMaximumMessageSize(p.data(), 7, &size));
    const std::vector<uint8_t> nine = Bytes("123456789");
    EXPECT_FALSE(DecodeMaximumMessageSize(nine.data(), nine.size(), &size));
}

TEST(HislipMessage, MessageIdsStepByTwoAndWrap) {
    // With a step of two, this result means that the first id is 0xFFFFFF00.
    EXPECT_EQ(NextMessageId(kFirstMessageId), 0xFFFFFF02u);
    // 0xFFFFFFFE + 2 is 2^32, which becomes 0 in 32 bits. Zero is therefore an ordinary id that
    // follows the wrap.
    EXPECT_EQ(NextMessageId(0xFFFFFFFEu), 0u);
}

TEST(HislipMessage, EveryKnownTypeHasItsOwnName) {
    // Equal names collapse in the set, so two types that both fell back to "unknown" would leave
    // it smaller than the number of types.
    std::set<std::string> names;
    for (int t = 0; t <= kLastKnownType; ++t) names.insert(TypeName(static_cast<uint8_t>(t)));
    EXPECT_EQ(names.size(), size_t{kLastKnownType} + 1);
    EXPECT_STREQ(TypeName(kAsyncMaximumMessageSizeResponse), "AsyncMaximumMessageSizeResponse");
}

}  // namespace

namespace {

using namespace zxvisa::hislip;

// Joins encoded messages back to back in the order given, as they would follow each other in a
// byte stream.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Messages split at every possible point come out whole and in order.
TEST(HislipAssembler, CutsAStreamFedInAnyChunksIntoMessages) {
    // The three messages take 16, 24 and 16 bytes, 56 in all. Only the middle one has a payload,
    // so the cuts fall inside headers, inside the payload and exactly between messages.
    const std::vector<uint8_t> stream =
        Concat({Encode(kAsyncStatusResponse, 0x50, 7), Encode(kError, 1, 0, std::string("bad type")),
                Encode(kAsyncServiceRequest, 0x40, 0)});
    // Chunk 1 delivers the stream byte by byte and chunk 56 delivers it in one call. Each size
    // gets a new assembler, so nothing is carried over from the run before.
    for (size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        MessageAssembler a(Channel::kAsync, 0);
        for (size_t at = 0; at < stream.size(); at += chunk) {
            // The last chunk may be shorter: with chunk 10 the final call starts at 50 and passes
            // the remaining 6 bytes. Append returns kOk for an incomplete message too, so kOk does
            // not mean that Next has something to give.
            ASSERT_EQ(a.Append(stream.data() + at, std::min(chunk, stream.size() - at)), Check::kOk);
        }
        Message m;
        ASSERT_TRUE(a.Next(&m));
        EXPECT_EQ(m.header.type, kAsyncStatusResponse);
        EXPECT_EQ(m.header.control, 0x50);
        ASSERT_TRUE(a.Next(&m));
        EXPECT_EQ(std::string(m.payload.begin(), m.payload.end()), "bad type");
        ASSERT_TRUE(a.Next(&m));
        EXPECT_EQ(m.header.type, kAsyncServiceRequest);
        // After three messages the queue must be empty, which shows that no chunk size produced a
        // message twice.
        EXPECT_FALSE(a.Next(&m)) << chunk;
    }
}

// A huge claimed length fails at its header, before any payload byte is kept.
TEST(HislipAssembler, StopsAtTheFirstHeaderThatBreaksTheStream) {
    uint8_t huge[kHeaderSize];
    // Only the header is built and no payload follows, so the refusal has to come from the claimed
    // length itself.
    EncodeHeader(Header{kAsyncStatusResponse, 0, 0, 1ull << 63}, huge);
    // A valid message with the second prologue byte overwritten, so that nothing but the prologue
    // is wrong.
    std::vector<uint8_t> bad = Encode(kAsyncStatusResponse, 0, 0);
    bad[1] = 'X';
    const struct {
        std::vector<uint8_t> bytes;
        Check expected;
    } cases[] = {
        {std::vector<uint8_t>(huge, huge + kHeaderSize), Check::kTooLong},
        {bad, Check::kBadPrologue},
    };
    for (const auto& c : cases) {
        MessageAssembler a(Channel::kAsync, 0);
        // A good message comes first, in the same Append call as the bad header. Its control byte
        // is 1 and the bad ones carry 0, so the delivered message can be told apart.
        const std::vector<uint8_t> stream = Concat({Encode(kAsyncStatusResponse, 1, 0), c.bytes});
        EXPECT_EQ(a.Append(stream.data(), stream.size()), c.expected);
        const std::vector<uint8_t> more = Encode(kAsyncServiceRequest, 0x40, 0);
        // The failure is permanent: even a valid message gets the same verdict, because after a
        // broken header there is no telling where the next message starts.
        EXPECT_EQ(a.Append(more.data(), more.size()), c.expected);
        Message m;
        ASSERT_TRUE(a.Next(&m));  // what came before the bad header is still delivered
        EXPECT_EQ(m.header.control, 1);
        EXPECT_FALSE(a.Next(&m));
    }
}

// Unknown, vendor and wrong-channel messages keep the framing: the owner sees and answers them.
TEST(HislipAssembler, HandsOnMessagesTheOwnerMustRefuse) {
    // The unknown type 30 carries two payload bytes. The assembler has to step over them by the
    // stated length to find the next header at offset 18.
    const std::vector<uint8_t> stream =
        Concat({Encode(30, 0, 0, std::string("xy")), Encode(200, 0, 0), Encode(kDataEnd, 0, 0)});
    MessageAssembler a(Channel::kAsync, 0);
    ASSERT_EQ(a.Append(stream.data(), stream.size()), Check::kOk);
    Message m;
    for (const uint8_t t : {uint8_t{30}, uint8_t{200}, uint8_t{kDataEnd}}) {
        ASSERT_TRUE(a.Next(&m));
        EXPECT_EQ(m.header.type, t);
        // Append accepted all three, yet CheckServerHeader refuses each one. An owner of an
        // assembler must therefore run this check itself on what Next returns.
        EXPECT_NE(CheckServerHeader(m.header, Channel::kAsync, 0), Check::kOk);
    }
}

}  // namespace
