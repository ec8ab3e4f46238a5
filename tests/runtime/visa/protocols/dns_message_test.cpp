// The DNS message codec on its own: queries out, responses in, and every way a response can
// lie about its own bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/dns_message.hpp"

namespace {

using zxvisa::dns::DecodeMessage;
using zxvisa::dns::Message;
using Bytes = std::vector<uint8_t>;

// A message written byte by byte, so that a test can say exactly what is on the wire.
struct Wire {
    Bytes b;
    // Keeps only the low eight bits, which U16 relies on for its second byte. Returning the object
    // lets a message be written as one chain in wire order.
    Wire& U8(unsigned v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // High byte first, as DNS wants it: 0x8400 becomes 0x84, 0x00.
    Wire& U16(unsigned v) { return U8(v >> 8).U8(v); }
    Wire& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
    // A length byte followed by the characters. The length is not checked, so a test can write
    // labels that a real encoder would refuse.
    Wire& Label(const std::string& s) {
        U8(static_cast<unsigned>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // The closing zero byte ends the name. A compressed name is built from Label and Pointer
    // instead, because a pointer ends a name without it.
    Wire& Name(std::initializer_list<std::string> labels) {
        for (const auto& l : labels) Label(l);
        return U8(0);
    }
    // Two set high bits mark a pointer, and the other 14 hold an offset from the start of the
    // message: Pointer(12) gives 0xC0, 0x0C. Offsets must stay below 0x4000.
    Wire& Pointer(unsigned offset) { return U8(0xC0 | (offset >> 8)).U8(offset & 0xFF); }
    // Six fields of two bytes make 12 bytes, so the first name after the header is at offset 12,
    // which the pointers in these tests count on. Flags 0x8400 mark an authoritative response.
    Wire& Header(unsigned qd, unsigned an, unsigned ns = 0, unsigned ar = 0, unsigned id = 0) {
        return U16(id).U16(0x8400).U16(qd).U16(an).U16(ns).U16(ar);
    }
    // Type, class, TTL and a data length, for the record whose name was just written.
    Wire& Fixed(unsigned type, unsigned rclass, uint32_t ttl, unsigned rdlength) {
        return U16(type).U16(rclass).U32(ttl).U16(rdlength);
    }
};

TEST(DnsMessage, QueryRoundTripsThroughTheDecoder) {
    const Bytes query = zxvisa::dns::EncodeQuery(
        0x1234, {{"_hislip._tcp.local", zxvisa::dns::kTypePtr, zxvisa::dns::kClassIn, true},
                 {"Bench\\.1._scpi-raw._tcp.local", zxvisa::dns::kTypeSrv, zxvisa::dns::kClassIn, false}});
    ASSERT_FALSE(query.empty());
    // The header: id, a plain query, two questions, nothing else.
    EXPECT_EQ(Bytes(query.begin(), query.begin() + 12), (Bytes{0x12, 0x34, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
    Message m;
    ASSERT_TRUE(DecodeMessage(query.data(), query.size(), &m));
    EXPECT_FALSE(m.IsResponse());
    ASSERT_EQ(m.questions.size(), 2u);
    EXPECT_EQ(m.questions[0].name, "_hislip._tcp.local");
    EXPECT_TRUE(m.questions[0].unicastResponse);
    // On the wire the wish for a unicast reply is the top bit of the class, so a plain 1 shows
    // that the decoder has separated the two.
    EXPECT_EQ(m.questions[0].qclass, 1);
    // A '.' inside a label travels as part of the label, not as a separator.
    EXPECT_EQ(m.questions[1].name, "Bench\\.1._scpi-raw._tcp.local");
    // Splitting removes the backslash, and the first label comes back as it went over the wire.
    EXPECT_EQ(zxvisa::dns::SplitName(m.questions[1].name).front(), "Bench.1");
    EXPECT_FALSE(m.questions[1].unicastResponse);
}

TEST(DnsMessage, NamesThatCannotBeEncodedGiveNoQuery) {
    const std::string longLabel(64, 'a');
    std::string longName;
    // Every label has a legal 60 octets, so only the total is wrong: 5 * 61 + 6 for "local" + 1 =
    // 312 octets, over the limit of 255. The single label above has 64, one more than a label may
    // have.
    for (int i = 0; i < 5; ++i) longName += std::string(60, 'b') + ".";
    for (const std::string& name : {longLabel + ".local", longName + "local", std::string("a..local"), std::string()}) {
        SCOPED_TRACE(name.substr(0, 20));
        EXPECT_TRUE(zxvisa::dns::EncodeQuery(1, {{name, 12, 1, false}}).empty());
    }
}

// A response with all five record types and names compressed the way responders do it.
Bytes FullResponse() {
    Wire w;
    w.Header(0, 1, 0, 4, 0x4242);
    const unsigned service = static_cast<unsigned>(w.b.size());  // "_hislip._tcp.local" at 12
    // The data length is written as 0 and filled in once the target has been written.
    w.Name({"_hislip", "_tcp", "local"}).Fixed(12, 1, 120, 0);
    const size_t lengthAt = w.b.size() - 2;
    const unsigned instance = static_cast<unsigned>(w.b.size());
    w.Label("ZX4127 SN1.2").Pointer(service);
    // The target takes 1 + 12 + 2 = 15 bytes. Only the low byte of the length is patched, which is
    // enough for data under 256 bytes.
    w.b[lengthAt + 1] = static_cast<uint8_t>(w.b.size() - lengthAt - 2);
    // SRV: priority 0, weight 0, port 4881, target "zx-sim.local" (local from the service name)
    w.Pointer(instance).Fixed(33, 0x8001, 120, 6 + 7 + 2).U16(0).U16(0).U16(4881);
    // Points into the SRV data, where the host name is spelled out; the two address records below
    // refer back to it.
    const unsigned host = static_cast<unsigned>(w.b.size());
    // "_hislip" takes 8 bytes and "_tcp" 5, so 13 bytes into the service name is the label
    // "local".
    w.Label("zx-sim").Pointer(service + 13);
    // 15 bytes of data: 1 + 9 for "txtvers=1", 1 + 3 for "Mod" and a single zero byte for an empty
    // string. In 0x8001 the top bit is the cache-flush flag and the rest is class 1.
    w.Pointer(instance).Fixed(16, 0x8001, 4500, 15).Label("txtvers=1").Label("Mod").U8(0);
    w.Pointer(host).Fixed(1, 0x8001, 120, 4).U8(10).U8(0).U8(0).U8(7);
    w.Pointer(host).Fixed(28, 0x8001, 120, 16).U32(0xFD000000).U32(0).U32(0).U32(1);
    return w.b;
}

TEST(DnsMessage, DecodesEveryRecordTypeWithCompressedNames) {
    const Bytes bytes = FullResponse();
    Message m;
    ASSERT_TRUE(DecodeMessage(bytes.data(), bytes.size(), &m));
    EXPECT_TRUE(m.IsResponse());
    EXPECT_EQ(m.id, 0x4242);
    ASSERT_EQ(m.records.size(), 5u);
    // The records of all sections end up in one list; the count tells that only the first came
    // from the answer section.
    EXPECT_EQ(m.answerCount, 1u);
    EXPECT_EQ(m.records[0].type, zxvisa::dns::kTypePtr);
    EXPECT_EQ(m.records[0].name, "_hislip._tcp.local");
    // The dot inside the instance label is escaped in the text form, so that it is not taken for a
    // separator.
    EXPECT_EQ(m.records[0].target, "ZX4127 SN1\\.2._hislip._tcp.local");
    EXPECT_FALSE(m.records[0].cacheFlush);
    const auto& srv = m.records[1];
    // Reading this name takes two jumps: from the record to the instance label, and from there to
    // the service name.
    EXPECT_EQ(srv.name, m.records[0].target);
    EXPECT_EQ(srv.port, 4881);
    EXPECT_EQ(srv.target, "zx-sim.local");
    EXPECT_TRUE(srv.cacheFlush);
    EXPECT_EQ(srv.rclass, 1);
    EXPECT_EQ(m.records[2].texts, (std::vector<std::string>{"txtvers=1", "Mod", ""}));
    EXPECT_EQ(m.records[2].ttl, 4500u);
    EXPECT_EQ(m.records[3].name, "zx-sim.local");
    EXPECT_EQ(m.records[3].address[3], 7);
    EXPECT_EQ(m.records[4].address[0], 0xFD);
    EXPECT_EQ(m.records[4].address[15], 1);
    EXPECT_TRUE(zxvisa::dns::SameName(srv.target, "ZX-SIM.Local"));
    EXPECT_FALSE(zxvisa::dns::SameName(srv.target, "zx-sim.local.x"));
}

TEST(DnsMessage, EveryPrefixOfAGoodResponseIsRefused) {
    const Bytes bytes = FullResponse();
    // Starts at 0, so an empty message is covered, and stops one short of the full length, which
    // the test above shows to decode. The header promises five records, so every cut leaves
    // something missing.
    for (size_t n = 0; n < bytes.size(); ++n) {
        Message m;
        EXPECT_FALSE(DecodeMessage(bytes.data(), n, &m)) << "cut at " << n;
    }
}

TEST(DnsMessage, RefusesMalformedMessages) {
    std::string maxLabel(63, 'x');
    struct Case {
        const char* what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    {
        Wire w;  // a name that is a pointer to itself
        // The header ends at offset 12, so the pointer stored there names its own position.
        w.Header(1, 0).Pointer(12).U16(12).U16(1);
        cases.push_back({"pointer to itself", w.b});
    }
    {
        Wire w;  // two names pointing at each other
        w.Header(2, 0).Label("a").Pointer(18).U16(12).U16(1).Label("b").Pointer(12).U16(12).U16(1);
        cases.push_back({"pointer loop", w.b});
    }
    {
        Wire w;  // a pointer to a later name
        // The pointer takes 2 bytes and type and class 4, so the later name starts at 12 + 6 = 18.
        // That name is valid in itself; only the direction of the jump is wrong.
        w.Header(2, 0).Pointer(18).U16(12).U16(1).Name({"later"}).U16(12).U16(1);
        cases.push_back({"forward pointer", w.b});
    }
    {
        Wire w;  // five labels of 63 octets: 321 octets, more than any name may have
        w.Header(1, 0);
        for (int i = 0; i < 5; ++i) w.Label(maxLabel);
        w.U8(0).U16(12).U16(1);
        cases.push_back({"name over 255 octets", w.b});
    }
    {
        Wire w;  // 255 octets only through a chain of pointers
        w.Header(3, 0).Label(maxLabel).Label(maxLabel).U8(0).U16(1).U16(1);
        // The first name has 64 + 64 + 1 = 129 octets and is legal. This one adds 128 of its own
        // in front of it, 257 in all, so the limit has to be applied to the expanded name and not
        // to the bytes at one place.
        w.Label(maxLabel).Label(maxLabel).Pointer(12).U16(1).U16(1);
        w.Label("z").Pointer(12 + 129 + 4).U16(1).U16(1);
        cases.push_back({"name over 255 octets through pointers", w.b});
    }
    {
        Wire w;
        // The two high bits are 01, neither a plain length (00) nor a pointer (11).
        w.Header(1, 0).U8(0x40).Label("a").U8(0).U16(12).U16(1);
        cases.push_back({"reserved label type", w.b});
    }
    {
        Wire w;  // three answers announced, one there
        w.Header(0, 3).Name({"a", "local"}).Fixed(1, 1, 1, 4).U32(0x0A000001);
        cases.push_back({"more records counted than present", w.b});
    }
    {
        Wire w;
        w.Header(0, 1).Name({"a", "local"}).Fixed(1, 1, 1, 40).U32(0x0A000001);
        cases.push_back({"record data past the end", w.b});
    }
    {
        Wire w;
        // The five bytes are really there, so nothing runs past the end; the length is simply
        // wrong for an IPv4 address.
        w.Header(0, 1).Name({"a", "local"}).Fixed(1, 1, 1, 5).U32(0x0A000001).U8(0);
        cases.push_back({"A record of 5 bytes", w.b});
    }
    {
        Wire w;
        w.Header(0, 1).Name({"a", "local"}).Fixed(28, 1, 1, 4).U32(0x0A000001);
        cases.push_back({"AAAA record of 4 bytes", w.b});
    }
    {
        Wire w;
        // The record claims 4 bytes, but its string announces 6 characters. They are all present
        // in the buffer, so only a check against the end of the record finds the fault.
        w.Header(0, 1).Name({"a", "local"}).Fixed(16, 1, 1, 4).Label("abcdef");
        cases.push_back({"TXT string past its record", w.b});
    }
    {
        Wire w;  // the SRV target runs past the record's length into the next bytes
        // Of the 8 bytes claimed, 6 go to priority, weight and port, which leaves 2 for a target
        // that takes 12.
        w.Header(0, 1).Name({"a", "local"}).Fixed(33, 1, 1, 8).U16(0).U16(0).U16(1).Name({"host", "local"});
        cases.push_back({"SRV target past its record", w.b});
    }
    {
        Wire w;
        // The name "b" takes 3 bytes and the record claims 4, so one byte is left over. The data
        // must be used up exactly.
        w.Header(0, 1).Name({"a", "local"}).Fixed(12, 1, 1, 4).Name({"b"}).U8(0);
        cases.push_back({"PTR target shorter than its record", w.b});
    }
    {
        Wire w;  // a count of 10,000 answers in 40 bytes
        w.Header(0, 10000).Name({"a", "local"}).Fixed(1, 1, 1, 4).U32(1);
        cases.push_back({"10000 answers counted", w.b});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message m;
        EXPECT_FALSE(DecodeMessage(c.bytes.data(), c.bytes.size(), &m));
    }
}

TEST(DnsMessage, A255OctetNameIsTheLongestThatDecodes) {
    // 3 labels of 63 and one of 61: 4 * 1 + 250 + 1 = 255 octets.
    Wire w;
    w.Header(1, 0).Label(std::string(63, 'a')).Label(std::string(63, 'b')).Label(std::string(63, 'c'));
    // Copied while the three long labels are still common to both, so that the two messages differ
    // only in the last label: 255 octets against 256.
    Wire longer = w;
    w.Label(std::string(61, 'd')).U8(0).U16(12).U16(1);
    longer.Label(std::string(62, 'd')).U8(0).U16(12).U16(1);
    Message m;
    ASSERT_TRUE(DecodeMessage(w.b.data(), w.b.size(), &m));
    // The text has the 250 characters of the labels and 3 dots between them; length bytes and the
    // closing zero do not show.
    EXPECT_EQ(m.questions.at(0).name.size(), 253u);
    EXPECT_FALSE(DecodeMessage(longer.b.data(), longer.b.size(), &m));
}

TEST(DnsMessage, SplitsTxtStrings) {
    struct Case {
        std::string text, key, value;
        bool ok;
    };
    // The first "=" divides the string, so "k==v" keeps the second one in its value. A string
    // without "=" is a key with an empty value, while an empty key is refused.
    for (const Case& c : std::vector<Case>{{"Model=ZX4127", "Model", "ZX4127", true},
                                           {"flag", "flag", "", true},
                                           {"k==v", "k", "=v", true},
                                           {"=v", "", "", false},
                                           {"", "", "", false}}) {
        SCOPED_TRACE(c.text);
        std::string key, value;
        ASSERT_EQ(zxvisa::dns::SplitTxt(c.text, &key, &value), c.ok);
        // After a refusal key and value are not looked at, so the test promises nothing about what
        // they hold.
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
}

}  // namespace
