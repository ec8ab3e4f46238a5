// DNS messages as pure functions over bytes, as multicast DNS service discovery uses them:
// questions, and PTR, SRV, TXT, A and AAAA records with compressed names. Decoding trusts
// nothing the message claims: every count, length and pointer is checked against the bytes
// that are there, and a name never grows past 255 octets or follows a pointer forwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxvisa {
namespace dns {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;
constexpr uint16_t kClassIn = 1;
// The top bit of a question's class asks for a unicast answer; of a record's class it tells
// a cache to flush what it has for the name.
constexpr uint16_t kClassTopBit = 0x8000;
constexpr uint16_t kFlagResponse = 0x8000;
// A name on the wire, its length octets and the root included.
constexpr size_t kMaxNameOctets = 255;
constexpr size_t kMaxLabelOctets = 63;
constexpr size_t kHeaderSize = 12;

// Names are held as text: labels joined by '.', with a '.' or '\' inside a label written
// "\." or "\\" (so an instance label "Bench 1.2" stays one label). Compare with SameName.
struct Question {
    std::string name;
    uint16_t type = 0;
    uint16_t qclass = kClassIn;  // without the top bit
    bool unicastResponse = false;
};

struct Record {
    std::string name;
    uint16_t type = 0;
    uint16_t rclass = kClassIn;  // without the top bit
    bool cacheFlush = false;
    uint32_t ttl = 0;
    std::string target;                 // PTR: the name pointed to; SRV: the host
    uint16_t priority = 0;              // SRV
    uint16_t weight = 0;                // SRV
    uint16_t port = 0;                  // SRV
    std::vector<std::string> texts;     // TXT: each character-string as it came
    std::array<uint8_t, 16> address{};  // A: the first 4 bytes; AAAA: all 16
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    // Answers, authority and additional records, in this order; answerCount tells where the
    // answers end. Records of other types keep only their name, type, class and TTL.
    std::vector<Record> records;
    size_t answerCount = 0;
    bool IsResponse() const { return (flags & kFlagResponse) != 0; }
};

// The wire form of a query with these questions (names uncompressed); empty when a name
// cannot be encoded (an empty or over-long label, more than 255 octets).
std::vector<uint8_t> EncodeQuery(uint16_t id, const std::vector<Question>& questions);

// The name's wire form appended to out (no compression); false for a name that cannot be
// encoded, out then unchanged.
bool AppendName(const std::string& name, std::vector<uint8_t>* out);

// Decodes a whole message. False (out left in an unspecified state) when anything is
// malformed: a count larger than the records present, a record or name running past its end,
// a pointer loop or forward pointer, a name over 255 octets, a reserved label type, or
// record data that does not fill its length exactly.
bool DecodeMessage(const uint8_t* data, size_t length, Message* out);

// DNS names compare in any ASCII letter case.
bool SameName(const std::string& a, const std::string& b);
// The labels of a text name ("\." kept inside a label, unescaped).
std::vector<std::string> SplitName(const std::string& name);

// "key=value" of a TXT string: false for an empty key (a string starting with '='); a key
// without '=' has an empty value.
bool SplitTxt(const std::string& text, std::string* key, std::string* value);

}  // namespace dns
}  // namespace zxvisa
