// The USBTMC codec on its own: exact header bytes, bTag rules, and what it makes of hostile
// Bulk-IN headers and notifications.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/usbtmc_message.hpp"

namespace {

using namespace zxvisa::usbtmc;

// The first four bytes are the message id, the tag, the inverted tag and a zero. The little-endian
// transfer size and the attributes follow.
TEST(UsbtmcMessage, DevDepMsgOutIsHeaderDataAndPaddingToFourBytes) {
    const std::string data = "*IDN?\n";
    const std::vector<uint8_t> m =
        EncodeDevDepMsgOut(0x05, reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()), true);
    // 0xFA is the inverse of tag 0x05. The size field says 6, the data alone, although two zero
    // bytes are added to bring 12 + 6 = 18 up to 20.
    const std::vector<uint8_t> expected = {1,   5,   0xFA, 0,   6,   0,    0, 0, 1, 0, 0, 0,  // header
                                           '*', 'I', 'D',  'N', '?', '\n', 0, 0};
    EXPECT_EQ(m, expected);

    // Not the last transfer of its message; a multiple of 4 needs no padding.
    const std::vector<uint8_t> four(8, 'x');
    // Tag 0xFF is the largest one and its inverse is 0x00. With eight data bytes the message is 12
    // + 8 = 20 bytes long, already a multiple of four.
    const std::vector<uint8_t> mid = EncodeDevDepMsgOut(0xFF, four.data(), uint32_t(four.size()), false);
    EXPECT_EQ(mid.size(), kHeaderSize + four.size());
    EXPECT_EQ(mid[2], 0x00);
    EXPECT_EQ(mid[8], 0x00);
    EXPECT_EQ(GetU32(mid.data() + 4), four.size());

    // A null pointer is allowed when the size is 0; the result is a bare header.
    const std::vector<uint8_t> empty = EncodeDevDepMsgOut(1, nullptr, 0, true);
    EXPECT_EQ(empty.size(), kHeaderSize);
}

TEST(UsbtmcMessage, RequestAndTriggerHeaders) {
    uint8_t raw[kHeaderSize];
    // 0x80 inverts to 0x7F, and the size 0x00010203 is sent lowest byte first. Attribute value 2
    // announces the termination character that follows in byte 9.
    EncodeRequestDevDepMsgIn(0x80, 0x00010203u, true, '\n', raw);
    const uint8_t want[kHeaderSize] = {2, 0x80, 0x7F, 0, 0x03, 0x02, 0x01, 0x00, 0x02, '\n', 0, 0};
    EXPECT_EQ(0, std::memcmp(raw, want, kHeaderSize));

    // The buffer still holds 2 and '\n' in these bytes from the call above, so reading zeros
    // proves that the encoder writes them rather than leaving them alone.
    EncodeRequestDevDepMsgIn(7, 512, false, '\n', raw);
    EXPECT_EQ(raw[8], 0);
    EXPECT_EQ(raw[9], 0) << "no TermChar without TermCharEnabled";

    // The size 512 left a 2 in byte 5. The trigger header must clear it, as everything after its
    // first three bytes is zero.
    EncodeTrigger(9, raw);
    const uint8_t trigger[kHeaderSize] = {128, 9, 0xF6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(raw, trigger, kHeaderSize));
}

// Ordinary tags run from 1 to 255 and wrap to 1. Status tags have a narrower range because a
// notification carries them in seven bits, where tag 1 marks a service request.
TEST(UsbtmcMessage, TagsSkipZeroAndStatusTagsStayInTwoTo127) {
    EXPECT_EQ(NextTag(1), 2);
    EXPECT_EQ(NextTag(254), 255);
    EXPECT_EQ(NextTag(255), 1);
    EXPECT_EQ(NextTag(0), 1);
    // Every byte value is tried, including 0, 1 and those above 127, since the result must be in
    // range whatever the previous tag was. The counter is an int because a uint8_t would never
    // reach 256.
    for (int t = 0; t < 256; ++t) {
        const uint8_t s = NextStatusTag(uint8_t(t));
        EXPECT_GE(s, 2) << t;
        EXPECT_LE(s, 127) << t;
    }
    EXPECT_EQ(NextStatusTag(2), 3);
    EXPECT_EQ(NextStatusTag(127), 2);
}

TEST(UsbtmcMessage, AbortRequestsNameTheEndpointOthersTheInterface) {
    // 0xA2 is 0x80 (device to host) + 0x20 (class request) + 2 (endpoint). 0xA1 has 1, the
    // interface, as its recipient.
    EXPECT_EQ(RequestType(kInitiateAbortBulkIn), 0xA2);
    EXPECT_EQ(RequestType(kCheckAbortBulkOutStatus), 0xA2);
    EXPECT_EQ(RequestType(kInitiateClear), 0xA1);
    EXPECT_EQ(RequestType(kReadStatusByte), 0xA1);
    EXPECT_STREQ(RequestName(kCheckClearStatus), "CHECK_CLEAR_STATUS");
    EXPECT_STREQ(RequestName(99), "unknown");
}

struct InCase {
    const char* what;
    std::vector<uint8_t> bytes;
    Check expected;
};

TEST(UsbtmcMessage, BulkInHeaderChecks) {
    // The host sent REQUEST_DEV_DEP_MSG_IN with bTag 7 for at most 16 bytes.
    const std::vector<InCase> cases = {
        {"a sound reply", {2, 7, 0xF8, 0, 16, 0, 0, 0, 1, 0, 0, 0}, Check::kOk},
        {"an empty message", {2, 7, 0xF8, 0, 0, 0, 0, 0, 1, 0, 0, 0}, Check::kOk},
        {"eleven bytes", {2, 7, 0xF8, 0, 1, 0, 0, 0, 1, 0, 0}, Check::kShort},
        {"nothing", {}, Check::kShort},
        {"inverse wrong", {2, 7, 0xF7, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Check::kBadTagInverse},
        {"bTag 0", {2, 0, 0xFF, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Check::kBadTagInverse},
        {"a vendor reply", {127, 7, 0xF8, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Check::kWrongMsgId},
        {"a stale reply", {2, 6, 0xF9, 0, 1, 0, 0, 0, 1, 0, 0, 0}, Check::kWrongTag},
        {"one byte too many", {2, 7, 0xF8, 0, 17, 0, 0, 0, 1, 0, 0, 0}, Check::kTooLong},
        {"a size near 4 GiB", {2, 7, 0xF8, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, Check::kTooLong},
    };
    for (const InCase& c : cases) {
        Header h;
        // The empty row may pass a null pointer with size 0, so the size has to be checked before
        // any byte is read.
        EXPECT_EQ(DecodeDevDepMsgIn(c.bytes.data(), c.bytes.size(), 7, 16, &h), c.expected) << c.what;
    }
}

TEST(UsbtmcMessage, BulkInHeaderFields) {
    // 0xBD is the inverse of 0x42. The size bytes 3 and 1 mean 0x103, or 259, while the buffer
    // holds only four bytes after the header: a caller must not take transferSize as the number of
    // bytes at hand.
    const uint8_t raw[kHeaderSize + 4] = {2, 0x42, 0xBD, 0, 3, 1, 0, 0, kAttrEom | kAttrTermChar, 0, 0, 0, 'a'};
    Header h;
    ASSERT_EQ(DecodeDevDepMsgIn(raw, sizeof raw, 0x42, 0x1000, &h), Check::kOk);
    EXPECT_EQ(h.tag, 0x42);
    EXPECT_EQ(h.transferSize, 0x103u);
    EXPECT_TRUE(h.attributes & kAttrEom);
    EXPECT_TRUE(h.attributes & kAttrTermChar);
}

TEST(UsbtmcMessage, Notifications) {
    struct Case {
        uint8_t b1, b2;
        Notification::Kind kind;
        uint8_t tag;
    };
    // Bit 7 marks the notifications that are understood here and the low seven bits hold the tag.
    // 0x81 has tag 1 and is a service request, reported with tag 0; 0x82 and 0xFF are status bytes
    // with tags 2 and 127.
    const Case cases[] = {
        {0x81, 0x40, Notification::kServiceRequest, 0}, {0x82, 0x10, Notification::kStatusByte, 2},
        {0xFF, 0x50, Notification::kStatusByte, 127},   {0x80, 0x00, Notification::kOther, 0},  // bTag 0 is never sent
        {0x01, 0x00, Notification::kOther, 0},                                                  // vendor-specific
    };
    for (const Case& c : cases) {
        const uint8_t raw[2] = {c.b1, c.b2};
        Notification n;
        ASSERT_TRUE(DecodeNotification(raw, 2, &n));
        EXPECT_EQ(n.kind, c.kind) << int(c.b1);
        EXPECT_EQ(n.tag, c.tag) << int(c.b1);
        EXPECT_EQ(n.statusByte, c.b2) << int(c.b1);
        // Only known kinds are encoded back. 0x80 and 0x01 both decode to kOther with tag 0, so
        // the first byte can no longer be recovered from the result.
        if (c.kind != Notification::kOther) {
            uint8_t back[2];
            EncodeNotification(n, back);
            EXPECT_EQ(back[0], c.b1);
            EXPECT_EQ(back[1], c.b2);
        }
    }
    Notification n;
    const uint8_t one[1] = {0x81};
    EXPECT_FALSE(DecodeNotification(one, 1, &n));

    StatusByteReply r;
    // The reply is three bytes: status, tag and status byte. With only two the last is absent, and
    // the decoder refuses instead of returning part of it.
    const uint8_t reply[3] = {kStatusSuccess, 5, 0x50};
    ASSERT_TRUE(DecodeStatusByteReply(reply, 3, &r));
    EXPECT_EQ(r.status, kStatusSuccess);
    EXPECT_EQ(r.tag, 5);
    EXPECT_EQ(r.statusByte, 0x50);
    EXPECT_FALSE(DecodeStatusByteReply(reply, 2, &r));
}

TEST(UsbtmcMessage, CapabilitiesOfBothKindsOfInterface) {
    // A USB488.2 meter: TermChar, TRIGGER, REN requests, SCPI, SR1, RL1, DT1.
    const uint8_t usb488[24] = {kStatusSuccess, 0,    0x00, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0,
                                0x00,           0x01, 0x07, 0x0F, 0,    0,    0, 0, 0, 0, 0, 0};
    Capabilities c;
    ASSERT_TRUE(DecodeCapabilities(usb488, sizeof usb488, &c));
    EXPECT_EQ(c.status, kStatusSuccess);
    EXPECT_EQ(c.bcdUsbtmc, 0x0100);
    EXPECT_EQ(c.bcdUsb488, 0x0100);
    EXPECT_TRUE(c.termChar && c.usb4882 && c.remoteLocal && c.trigger);
    EXPECT_TRUE(c.scpi && c.serviceRequest && c.remoteLocalRl1 && c.deviceTrigger);
    EXPECT_FALSE(c.indicatorPulse || c.talkOnly || c.listenOnly);

    // A plain USBTMC talk-only device with the indicator pulse and no TermChar.
    const uint8_t plain[24] = {kStatusSuccess, 0, 0x10, 0x01, 0x06, 0x00};
    // c still holds the flags of the meter, so the false checks below also show that a decode
    // clears what an earlier one set.
    ASSERT_TRUE(DecodeCapabilities(plain, sizeof plain, &c));
    EXPECT_EQ(c.bcdUsbtmc, 0x0110);
    EXPECT_TRUE(c.indicatorPulse && c.talkOnly);
    EXPECT_FALSE(c.listenOnly || c.termChar || c.remoteLocal || c.trigger || c.serviceRequest);

    // The USB488 bytes are only read when they came; six bytes are the least.
    ASSERT_TRUE(DecodeCapabilities(usb488, 6, &c));
    EXPECT_TRUE(c.termChar);
    EXPECT_FALSE(c.remoteLocal || c.trigger);
    EXPECT_FALSE(DecodeCapabilities(usb488, 5, &c));
    const uint8_t failed[24] = {kStatusFailed};
    // Decoding succeeds even when the device reports failure. A caller has to look at status
    // separately before relying on the flags.
    ASSERT_TRUE(DecodeCapabilities(failed, sizeof failed, &c));
    EXPECT_EQ(c.status, kStatusFailed);
}

}  // namespace
