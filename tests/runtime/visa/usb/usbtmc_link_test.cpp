// The USBTMC protocol against the in-process device model: the bytes of each exchange, replies
// that span transfers, the status byte on both kinds of device, and devices that misbehave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usbtmc_device_model.hpp"
#include "usb/usbtmc_link.hpp"

namespace {

using namespace zxvisa;
using zxtest::UsbtmcDeviceModel;
using Fault = UsbtmcDeviceModel::Fault;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Sends the text as a complete message with END. The byte count is only checked on success, as a
// failed write may stop anywhere.
ViStatus Write(UsbtmcLink& link, const std::string& message) {
    size_t written = 0;
    const ViStatus st = link.WriteMessage(Bytes(message), message.size(), true, Deadline::AfterMs(1000), &written);
    if (st == VI_SUCCESS) {
        EXPECT_EQ(written, message.size());
    }
    return st;
}

// Reads one whole reply chunk by chunk of at most `chunk` bytes; *chunks counts the calls.
ViStatus ReadReply(UsbtmcLink& link, std::string* reply, size_t chunk = 256, int* chunks = nullptr) {
    reply->clear();
    std::vector<uint8_t> buf(chunk);
    // The bound turns a link that never reports the end into VI_ERROR_IO instead of a hanging
    // test.
    for (int i = 0; i < 1000; ++i) {
        size_t got = 0;
        bool end = false;
        // Every chunk gets a fresh second, so the deadline does not cover the reply as a whole.
        const ViStatus st = link.ReadChunk(buf.data(), buf.size(), false, '\n', Deadline::AfterMs(1000), &got, &end);
        if (st != VI_SUCCESS) return st;
        reply->append(reinterpret_cast<const char*>(buf.data()), got);
        if (chunks) *chunks = i + 1;
        if (end) return VI_SUCCESS;
    }
    return VI_ERROR_IO;
}

TEST(UsbtmcLink, ShortQueryIsOneTransferEachWay) {
    UsbtmcDeviceModel device({});
    device.Answer("*IDN?\n", "ZX,4127,1,1.0\n");
    UsbtmcLink link(device);
    ASSERT_EQ(Write(link, "*IDN?\n"), VI_SUCCESS);
    std::string reply;
    ASSERT_EQ(ReadReply(link, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "ZX,4127,1,1.0\n");

    ASSERT_EQ(device.OutTransfers().size(), 2u);
    // Tag 1 and its complement 0xFE, a size of 6 with the low byte first, EOM, then the text and
    // two pad bytes that bring the transfer to 20, a multiple of 4.
    const std::vector<uint8_t> message = {1, 1, 0xFE, 0, 6, 0, 0, 0, 1, 0, 0, 0, '*', 'I', 'D', 'N', '?', '\n', 0, 0};
    EXPECT_EQ(device.OutTransfers()[0], message);
    // The next tag is 2 with complement 0xFD. The size bytes 0, 1, 0, 0 are 256, the chunk size
    // ReadReply asks for by default.
    const std::vector<uint8_t> request = {2, 2, 0xFD, 0, 0, 1, 0, 0, 0, 0, 0, 0};  // 256 bytes, no TermChar
    EXPECT_EQ(device.OutTransfers()[1], request);
}

TEST(UsbtmcLink, EomOnlyOnTheLastTransferOfAMessage) {
    UsbtmcDeviceModel device({});
    UsbtmcLink link(device, 4);  // at most 4 data bytes per transfer
    ASSERT_EQ(Write(link, "CONF:VOLT\n"), VI_SUCCESS);
    ASSERT_EQ(device.Messages(), std::vector<std::string>{"CONF:VOLT\n"});
    // The getter returns a copy, which this reference keeps alive; the writes further down do not
    // change it.
    const auto& out = device.OutTransfers();
    // Ten bytes at four per transfer go out as 4, 4 and 2.
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i][8], i + 1 == out.size() ? 1 : 0) << i;
    EXPECT_EQ(out[2][4], 2) << "the last transfer carries the last two bytes";

    // Without END the message stays open on the device until a later transfer ends it.
    size_t written = 0;
    ASSERT_EQ(link.WriteMessage(Bytes("A"), 1, false, Deadline::AfterMs(1000), &written), VI_SUCCESS);
    EXPECT_EQ(device.Messages().size(), 1u);
    ASSERT_EQ(Write(link, "B\n"), VI_SUCCESS);
    EXPECT_EQ(device.Messages().back(), "AB\n");

    ASSERT_EQ(link.WriteMessage(nullptr, 0, true, Deadline::AfterMs(1000), &written), VI_SUCCESS);
    EXPECT_EQ(device.Messages().back(), "") << "an empty message is one empty transfer with EOM";
}

TEST(UsbtmcLink, ReplyAcrossTransfersAndPackets) {
    struct Case {
        const char* what;
        uint32_t deviceMax;
        uint16_t packet;
        size_t chunk;
    };
    // The third case is the hardest: 23 bytes at 7 per transfer make transfers of 7, 7, 7 and 2. A
    // full one is 12 + 7 + 1 = 20 bytes and arrives as 8, 8 and 4, so the first piece does not
    // even hold the whole header.
    const Case cases[] = {
        {"the device sends 5 bytes per transfer", 5, 0, 256},
        {"each transfer arrives in 8-byte pieces", 0, 8, 256},
        {"both, and the caller reads 3 bytes at a time", 7, 8, 3},
        {"the host asks for exactly the reply's length", 0, 0, 23},
    };
    // 23 bytes long, which is the chunk size of the last case: the first read takes everything and
    // must still report the end.
    const std::string text = "+1.23456789000000E+00\r\n";
    for (const Case& c : cases) {
        UsbtmcDeviceModel::Options options;
        options.deviceMaxTransfer = c.deviceMax;
        options.packet = c.packet;
        UsbtmcDeviceModel device(options);
        device.Answer("READ?\n", text);
        UsbtmcLink link(device);
        ASSERT_EQ(Write(link, "READ?\n"), VI_SUCCESS) << c.what;
        std::string reply;
        int chunks = 0;
        ASSERT_EQ(ReadReply(link, &reply, c.chunk, &chunks), VI_SUCCESS) << c.what;
        EXPECT_EQ(reply, text) << c.what;
        // Nothing may be left behind, or it would turn up in the next query's reply.
        EXPECT_EQ(device.QueuedOutput(), 0u) << c.what;
    }
}

TEST(UsbtmcLink, TermCharRequestStopsTheTransfer) {
    UsbtmcDeviceModel device({});
    device.Answer("Q\n", "one\ntwo\n");
    UsbtmcLink link(device);
    ASSERT_EQ(Write(link, "Q\n"), VI_SUCCESS);
    uint8_t buf[64];
    size_t got = 0;
    // Starts as true so that the check below proves the link itself set it to false.
    bool end = true;
    ASSERT_EQ(link.ReadChunk(buf, sizeof buf, true, '\n', Deadline::AfterMs(1000), &got, &end), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "one\n");
    EXPECT_FALSE(end);
    // Byte 8 holds the attributes, where 2 enables the terminator, and byte 9 holds the terminator
    // itself.
    EXPECT_EQ(device.OutTransfers().back()[8], 2);
    EXPECT_EQ(device.OutTransfers().back()[9], '\n');
    // This transfer ends on the terminator and also empties the device's output, so it carries EOM
    // and the end is reported.
    ASSERT_EQ(link.ReadChunk(buf, sizeof buf, true, '\n', Deadline::AfterMs(1000), &got, &end), VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "two\n");
    EXPECT_TRUE(end);
}

TEST(UsbtmcLink, StatusByteWithAndWithoutInterruptIn) {
    for (const bool interrupt : {true, false}) {
        UsbtmcDeviceModel::Options options;
        options.interruptIn = interrupt;
        UsbtmcDeviceModel device(options);
        UsbtmcLink link(device);
        // The model accepts only tags 2 to 127 for status requests, which is 126 values, so 300
        // reads make the tags wrap twice.
        for (int i = 0; i < 300; ++i) {
            // The mask leaves bit 6 clear and keeps the value within one byte: 300 becomes 0x2C.
            // The 0xFFFF below can never be a right answer, so an unwritten result would show.
            device.SetStatusByte(static_cast<uint8_t>(i & 0xBF));
            ViUInt16 stb = 0xFFFF;
            ASSERT_EQ(link.ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS) << interrupt << " " << i;
            EXPECT_EQ(stb, i & 0xBF);
        }
    }
    // A service request that arrives first is counted, and the right status byte still found.
    UsbtmcDeviceModel device({});
    UsbtmcLink link(device);
    // Notifications are delivered in order, so the link meets this one while waiting for its
    // status byte. Taking the first to arrive would return 0x41 instead of 0x50.
    device.RaiseServiceRequest(0x41);
    device.SetStatusByte(0x50);
    ViUInt16 stb = 0;
    ASSERT_EQ(link.ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_SUCCESS);
    EXPECT_EQ(stb, 0x50);
    EXPECT_EQ(link.PendingServiceRequests(), 1u);
}

TEST(UsbtmcLink, TagsAreFreshAndNeverZero) {
    UsbtmcDeviceModel device({});
    device.Answer("Q\n", "A\n");
    UsbtmcLink link(device);
    // Each round sends a message and a read request, so 200 rounds use 400 tags. A tag is one byte
    // with 255 nonzero values, so the sequence must wrap and step over zero.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(Write(link, "Q\n"), VI_SUCCESS);
        std::string reply;
        ASSERT_EQ(ReadReply(link, &reply), VI_SUCCESS);
    }
    const auto& out = device.OutTransfers();
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NE(out[i][1], 0) << i;
        EXPECT_EQ(out[i][2], uint8_t(~out[i][1])) << i;
        if (i > 0) {
            EXPECT_NE(out[i][1], out[i - 1][1]) << i;
        }
    }
}

TEST(UsbtmcLink, MisbehavingDevices) {
    struct Case {
        const char* what;
        Fault fault;
        ViStatus expected;
    };
    const Case cases[] = {
        {"every reply names another bTag", Fault::kWrongTag, VI_ERROR_IO},
        {"bTagInverse is wrong", Fault::kBadInverse, VI_ERROR_IO},
        {"more data than was asked for", Fault::kOversize, VI_ERROR_IO},
        {"a vendor-specific reply", Fault::kWrongMsgId, VI_ERROR_IO},
        {"a late transfer for the aborted read", Fault::kLateAfterAbort, VI_SUCCESS},
        {"a late transfer longer than the next read asks for", Fault::kLongLateAfterAbort, VI_SUCCESS},
    };
    // The faults that alter replies act only when a transfer is built, so they leave the first,
    // unanswered query alone. The two late ones are armed by the abort after that query's timeout.
    for (const Case& c : cases) {
        UsbtmcDeviceModel::Options options;
        options.fault = c.fault;
        options.packet = 64;  // as the wire hands transfers out, in wMaxPacketSize pieces
        UsbtmcDeviceModel device(options);
        device.Answer("Q\n", "right\n");
        UsbtmcLink link(device);
        // First a query without a reply: its read times out and is aborted.
        ASSERT_EQ(Write(link, "A?\n"), VI_SUCCESS) << c.what;
        std::string reply;
        ASSERT_EQ(ReadReply(link, &reply), VI_ERROR_TMO) << c.what;
        ASSERT_EQ(Write(link, "Q\n"), VI_SUCCESS) << c.what;
        // A small read: a late transfer must not have to fit what this one asks for.
        EXPECT_EQ(ReadReply(link, &reply, 16), c.expected) << c.what;
        if (c.expected == VI_SUCCESS) {
            EXPECT_EQ(reply, "right\n") << c.what;
        }
    }
}

TEST(UsbtmcLink, TimedOutReadIsAbortedSoTheNextQueryGetsItsOwnReply) {
    UsbtmcDeviceModel device({});
    device.Answer("B?\n", "b\n");
    UsbtmcLink link(device);
    ASSERT_EQ(Write(link, "A?\n"), VI_SUCCESS);  // no reply
    std::string reply;
    EXPECT_EQ(ReadReply(link, &reply), VI_ERROR_TMO);
    // Without the abort the device would still hold the first request when the second query is
    // sent.
    EXPECT_EQ(device.AbortedReads(), 1u);
    ASSERT_EQ(Write(link, "B?\n"), VI_SUCCESS);
    ASSERT_EQ(ReadReply(link, &reply), VI_SUCCESS);
    EXPECT_EQ(reply, "b\n");
}

TEST(UsbtmcLink, DeviceClearWaitsWhilePendingThenClearsTheBulkOutHalt) {
    UsbtmcDeviceModel::Options options;
    // The link has to ask four times: three PENDING answers, then success.
    options.clearPending = 3;
    UsbtmcDeviceModel device(options);
    device.Answer("Q\n", "stale reply\n");
    UsbtmcLink link(device);
    // The reply is queued but never requested, so only the clear can remove it.
    ASSERT_EQ(Write(link, "Q\n"), VI_SUCCESS);
    ASSERT_EQ(link.DeviceClear(Deadline::AfterMs(1000)), VI_SUCCESS);
    EXPECT_EQ(device.Clears(), 1u);
    EXPECT_EQ(device.QueuedOutput(), 0u);
    // The endpoint was never halted here; the link clears the halt after every device clear, and
    // the model counts the call.
    EXPECT_EQ(device.BulkOutHaltsCleared(), 1u);

    ASSERT_EQ(link.AssertTrigger(Deadline::AfterMs(1000)), VI_SUCCESS);
    EXPECT_EQ(device.Triggers(), 1u);
    // A trigger message is a bare 12-byte header without data.
    EXPECT_EQ(device.OutTransfers().back().size(), 12u);
}

TEST(UsbtmcLink, CancelFailsLaterCalls) {
    UsbtmcDeviceModel device({});
    UsbtmcLink link(device);
    // A cancel stays in force until Resume(), so calls begun afterwards fail too. The two calls
    // below cover a bulk transfer and a control request.
    device.Cancel();
    EXPECT_EQ(Write(link, "Q\n"), VI_ERROR_ABORT);
    ViUInt16 stb = 0;
    EXPECT_EQ(link.ReadStatusByte(Deadline::AfterMs(1000), &stb), VI_ERROR_ABORT);
}

}  // namespace
