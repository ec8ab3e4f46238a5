#include "server/dns_wire.hpp"

#include <cctype>
#include <cstring>
#include <map>

namespace zxsim {
namespace dnswire {
namespace {

std::string Folded(const Name& name, std::size_t from) {
    std::string key;
    for (std::size_t i = from; i < name.size(); ++i) {
        for (char c : name[i]) key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        key.push_back('\0');
    }
    return key;
}

class Writer {
public:
    void U8(unsigned v) { bytes_.push_back(static_cast<std::uint8_t>(v)); }
    void U16(unsigned v) {
        U8((v >> 8) & 0xFF);
        U8(v & 0xFF);
    }
    void U32(std::uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFF);
    }
    // Writes the name, pointing to an earlier copy of its longest known suffix.
    void WriteName(const Name& name) {
        for (std::size_t i = 0; i < name.size(); ++i) {
            const auto known = suffixes_.find(Folded(name, i));
            if (known != suffixes_.end()) {
                U16(0xC000 | known->second);
                return;
            }
            if (bytes_.size() < 0x3FFF) suffixes_.emplace(Folded(name, i), static_cast<unsigned>(bytes_.size()));
            const std::string& label = name[i];
            U8(static_cast<unsigned>(label.size() > 63 ? 63 : label.size()));
            bytes_.insert(bytes_.end(), label.begin(), label.begin() + (label.size() > 63 ? 63 : label.size()));
        }
        U8(0);
    }
    std::size_t size() const { return bytes_.size(); }
    void Patch16(std::size_t at, unsigned v) {
        bytes_[at] = static_cast<std::uint8_t>(v >> 8);
        bytes_[at + 1] = static_cast<std::uint8_t>(v);
    }
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
    std::map<std::string, unsigned> suffixes_;
};

void WriteRecord(Writer& w, const Answer& a) {
    w.WriteName(a.name);
    w.U16(a.type);
    w.U16(kIn | (a.cacheFlush ? 0x8000u : 0u));
    w.U32(a.ttl);
    const std::size_t lengthAt = w.size();
    w.U16(0);
    const std::size_t start = w.size();
    switch (a.type) {
        case kPtr:
            w.WriteName(a.target);
            break;
        case kSrv:
            w.U16(0);  // priority
            w.U16(0);  // weight
            w.U16(a.port);
            w.WriteName(a.target);
            break;
        case kTxt:
            if (a.texts.empty()) w.U8(0);  // an empty TXT record still holds one empty string
            for (const std::string& t : a.texts) {
                const std::size_t n = t.size() > 255 ? 255 : t.size();
                w.U8(static_cast<unsigned>(n));
                for (std::size_t i = 0; i < n; ++i) w.U8(static_cast<unsigned char>(t[i]));
            }
            break;
        case kA: {
            unsigned char b[4];
            std::memcpy(b, &a.ipv4, 4);
            for (unsigned char c : b) w.U8(c);
            break;
        }
        default:
            break;
    }
    w.Patch16(lengthAt, static_cast<unsigned>(w.size() - start));
}

// Reads a possibly compressed name; every pointer must go backwards, and the name stays
// within 255 octets.
bool ReadName(const std::uint8_t* data, std::size_t length, std::size_t& pos, Name& name) {
    name.clear();
    std::size_t at = pos;
    std::size_t limit = pos;  // a pointer must point before this
    std::size_t octets = 1;
    bool jumped = false;
    while (true) {
        if (at >= length) return false;
        const unsigned len = data[at];
        if ((len & 0xC0) == 0xC0) {
            if (at + 1 >= length) return false;
            const std::size_t to = ((len & 0x3F) << 8) | data[at + 1];
            if (to >= limit) return false;
            if (!jumped) pos = at + 2;
            jumped = true;
            at = limit = to;
            continue;
        }
        if (len & 0xC0) return false;
        if (len == 0) {
            if (!jumped) pos = at + 1;
            return true;
        }
        octets += len + 1;
        if (octets > 255 || at + 1 + len > length) return false;
        name.emplace_back(reinterpret_cast<const char*>(data + at + 1), len);
        at += 1 + len;
    }
}

}  // namespace

bool SameName(const Name& a, const Name& b) { return a.size() == b.size() && Folded(a, 0) == Folded(b, 0); }

bool ParseQuery(const std::uint8_t* data, std::size_t length, Query& out) {
    out = Query();
    if (length < 12) return false;
    out.id = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    out.isResponse = (data[2] & 0x80) != 0;
    const unsigned count = (data[4] << 8) | data[5];
    std::size_t pos = 12;
    for (unsigned i = 0; i < count; ++i) {
        Query::Question q;
        if (!ReadName(data, length, pos, q.name) || pos + 4 > length) return false;
        q.type = static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]);
        const unsigned qclass = (data[pos + 2] << 8) | data[pos + 3];
        q.qclass = static_cast<std::uint16_t>(qclass & 0x7FFF);
        q.unicastResponse = (qclass & 0x8000) != 0;
        pos += 4;
        out.questions.push_back(std::move(q));
    }
    return true;
}

std::vector<std::uint8_t> BuildResponse(std::uint16_t id, const std::vector<Query::Question>& questions,
                                        const std::vector<Answer>& answers, const std::vector<Answer>& additional) {
    Writer w;
    w.U16(id);
    w.U16(0x8400);  // a response, authoritative
    w.U16(static_cast<unsigned>(questions.size()));
    w.U16(static_cast<unsigned>(answers.size()));
    w.U16(0);
    w.U16(static_cast<unsigned>(additional.size()));
    for (const Query::Question& q : questions) {
        w.WriteName(q.name);
        w.U16(q.type);
        w.U16(q.qclass);
    }
    for (const Answer& a : answers) WriteRecord(w, a);
    for (const Answer& a : additional) WriteRecord(w, a);
    return w.Take();
}

}  // namespace dnswire
}  // namespace zxsim
