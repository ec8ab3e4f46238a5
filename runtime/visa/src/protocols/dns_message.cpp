#include "protocols/dns_message.hpp"

#include <cctype>

namespace zxvisa {
namespace dns {
namespace {

void Put16(std::vector<uint8_t>* out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// A compression pointer is at most this many deep even where every one points backwards: a
// message of 9000 bytes cannot need more, and a hostile one gets no more work than that.
constexpr int kMaxPointers = 128;

// Reads the name at *offset within [0, length). On success *offset is past the name where it
// started (after the first pointer, if any). Every pointer must point before the label run
// it ends, so no chain of pointers can come back to where it started.
bool ReadName(const uint8_t* data, size_t length, size_t* offset, std::string* name) {
    name->clear();
    size_t pos = *offset;
    size_t resume = 0;
    bool jumped = false;
    size_t octets = 1;  // the root's length octet
    size_t runStart = pos;
    int pointers = 0;
    for (;;) {
        if (pos >= length) return false;
        const uint8_t len = data[pos];
        if ((len & 0xC0) == 0xC0) {
            if (pos + 1 >= length || ++pointers > kMaxPointers) return false;
            const size_t to = static_cast<size_t>(((len & 0x3F) << 8) | data[pos + 1]);
            if (to >= runStart) return false;  // forwards or into itself: a loop or a lie
            if (!jumped) resume = pos + 2;
            jumped = true;
            pos = to;
            runStart = to;
            continue;
        }
        if ((len & 0xC0) != 0) return false;  // 0x40 and 0x80 label types are reserved
        if (len == 0) break;
        octets += 1u + len;
        if (octets > kMaxNameOctets || pos + 1 + len > length) return false;
        if (!name->empty()) name->push_back('.');
        for (size_t i = 0; i < len; ++i) {
            const char c = static_cast<char>(data[pos + 1 + i]);
            if (c == '.' || c == '\\') name->push_back('\\');
            name->push_back(c);
        }
        pos += 1u + len;
    }
    *offset = jumped ? resume : pos + 1;
    return true;
}

bool ReadRecordData(const uint8_t* data, size_t length, size_t start, size_t size, Record* r) {
    const size_t end = start + size;
    size_t pos = start;
    switch (r->type) {
        case kTypeA:
            if (size != 4) return false;
            for (size_t i = 0; i < 4; ++i) r->address[i] = data[start + i];
            return true;
        case kTypeAaaa:
            if (size != 16) return false;
            for (size_t i = 0; i < 16; ++i) r->address[i] = data[start + i];
            return true;
        case kTypePtr:
            // Names inside record data may point anywhere before them, but must end inside it.
            return ReadName(data, length, &pos, &r->target) && pos == end;
        case kTypeSrv:
            if (size < 7) return false;
            r->priority = Get16(data + start);
            r->weight = Get16(data + start + 2);
            r->port = Get16(data + start + 4);
            pos = start + 6;
            return ReadName(data, length, &pos, &r->target) && pos == end;
        case kTypeTxt:
            while (pos < end) {
                const size_t n = data[pos];
                if (pos + 1 + n > end) return false;
                r->texts.emplace_back(reinterpret_cast<const char*>(data + pos + 1), n);
                pos += 1 + n;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

bool AppendName(const std::string& name, std::vector<uint8_t>* out) {
    std::vector<uint8_t> wire;
    for (const std::string& label : SplitName(name)) {
        if (label.empty() || label.size() > kMaxLabelOctets) return false;
        wire.push_back(static_cast<uint8_t>(label.size()));
        wire.insert(wire.end(), label.begin(), label.end());
    }
    wire.push_back(0);
    if (wire.size() > kMaxNameOctets || wire.size() < 2) return false;
    out->insert(out->end(), wire.begin(), wire.end());
    return true;
}

std::vector<uint8_t> EncodeQuery(uint16_t id, const std::vector<Question>& questions) {
    std::vector<uint8_t> out;
    if (questions.size() > 0xFFFF) return {};
    Put16(&out, id);
    Put16(&out, 0);  // a standard query; multicast DNS asks for no recursion
    Put16(&out, static_cast<uint16_t>(questions.size()));
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, 0);
    for (const Question& q : questions) {
        if (!AppendName(q.name, &out)) return {};
        Put16(&out, q.type);
        Put16(&out, static_cast<uint16_t>((q.qclass & ~kClassTopBit) | (q.unicastResponse ? kClassTopBit : 0)));
    }
    return out;
}

bool DecodeMessage(const uint8_t* data, size_t length, Message* out) {
    *out = Message();
    if (data == nullptr || length < kHeaderSize) return false;
    out->id = Get16(data);
    out->flags = Get16(data + 2);
    const size_t questions = Get16(data + 4);
    const size_t answers = Get16(data + 6);
    const size_t records = answers + Get16(data + 8) + Get16(data + 10);
    // Each question takes at least 5 bytes and each record 11: counts the bytes cannot hold
    // are refused before anything is reserved for them.
    if (questions * 5 + records * 11 > length - kHeaderSize) return false;
    out->questions.reserve(questions);
    out->records.reserve(records);
    size_t pos = kHeaderSize;
    for (size_t i = 0; i < questions; ++i) {
        Question q;
        if (!ReadName(data, length, &pos, &q.name) || pos + 4 > length) return false;
        q.type = Get16(data + pos);
        const uint16_t qclass = Get16(data + pos + 2);
        q.qclass = qclass & ~kClassTopBit;
        q.unicastResponse = (qclass & kClassTopBit) != 0;
        pos += 4;
        out->questions.push_back(std::move(q));
    }
    for (size_t i = 0; i < records; ++i) {
        Record r;
        if (!ReadName(data, length, &pos, &r.name) || pos + 10 > length) return false;
        r.type = Get16(data + pos);
        const uint16_t rclass = Get16(data + pos + 2);
        r.rclass = rclass & ~kClassTopBit;
        r.cacheFlush = (rclass & kClassTopBit) != 0;
        r.ttl = Get32(data + pos + 4);
        const size_t size = Get16(data + pos + 8);
        pos += 10;
        if (size > length - pos || !ReadRecordData(data, length, pos, size, &r)) return false;
        pos += size;
        out->records.push_back(std::move(r));
    }
    out->answerCount = answers;
    return true;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        // ASCII letters only: bytes above 127 in a label are not letters to DNS.
        if (x != y && (x > 127 || y > 127 || std::tolower(x) != std::tolower(y))) return false;
    }
    return true;
}

std::vector<std::string> SplitName(const std::string& name) {
    std::vector<std::string> labels;
    std::string label;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) {
            label.push_back(name[++i]);
        } else if (name[i] == '.') {
            labels.push_back(std::move(label));
            label.clear();
        } else {
            label.push_back(name[i]);
        }
    }
    if (!label.empty() || !labels.empty()) labels.push_back(std::move(label));
    // A trailing '.' (the root written out) ends the name rather than adding an empty label.
    if (labels.size() > 1 && labels.back().empty() && !name.empty() && name.back() == '.' &&
        (name.size() < 2 || name[name.size() - 2] != '\\'))
        labels.pop_back();
    return labels;
}

bool SplitTxt(const std::string& text, std::string* key, std::string* value) {
    const size_t equals = text.find('=');
    if (equals == 0 || text.empty()) return false;
    *key = text.substr(0, equals);
    *value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    return true;
}

}  // namespace dns
}  // namespace zxvisa
