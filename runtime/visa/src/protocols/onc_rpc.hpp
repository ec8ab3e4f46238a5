// ONC RPC over TCP as pure functions over bytes: XDR encoding, record marking, calls and
// replies. Nothing here touches a socket, and nothing allocates what a peer claims: a
// record mark larger than the caller's limit is refused before any byte of it is stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zxvisa {
namespace rpc {

constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kCall = 0;
constexpr uint32_t kReply = 1;
constexpr uint32_t kMsgAccepted = 0;
constexpr uint32_t kMsgDenied = 1;
constexpr uint32_t kLastFragment = 0x80000000u;

// The portmapper.
constexpr uint32_t kPortmapProgram = 100000;
constexpr uint32_t kPortmapVersion = 2;
constexpr uint32_t kPortmapGetPort = 3;
constexpr uint32_t kProtocolTcp = 6;
constexpr uint16_t kPortmapPort = 111;

enum AcceptStat : uint32_t {
    kSuccess = 0,
    kProgUnavail = 1,
    kProgMismatch = 2,
    kProcUnavail = 3,
    kGarbageArgs = 4,
    kSystemErr = 5,
};

// XDR: every item a multiple of 4 bytes, big-endian.
class XdrWriter {
public:
    explicit XdrWriter(std::vector<uint8_t>* out) : out_(out) {}
    void U32(uint32_t v);
    void Bool(bool v) { U32(v ? 1 : 0); }
    // Variable-length opaque data or a string: length, bytes, zero padding.
    void Opaque(const uint8_t* data, size_t length);
    void String(const std::string& s) { Opaque(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

private:
    std::vector<uint8_t>* out_;
};

// Reads XDR items from a bounded view; every read checks the bytes are there and stops for
// good at the first failure (Ok() false).
class XdrReader {
public:
    XdrReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool U32(uint32_t* v);
    bool Bool(bool* v);
    // Variable-length opaque data of at most maxLength bytes; *data points into the view.
    bool Opaque(size_t maxLength, const uint8_t** data, size_t* length);
    bool Skip(size_t bytes);
    bool Ok() const { return ok_; }
    size_t Remaining() const { return ok_ ? length_ - pos_ : 0; }
    size_t Position() const { return pos_; }

private:
    bool Fail() { return ok_ = false; }
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A whole call message in one last fragment, record mark included. AUTH_NULL credentials.
std::vector<uint8_t> EncodeCall(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                                const std::vector<uint8_t>& arguments);
// An accepted reply in one last fragment, record mark included; results only with kSuccess,
// the low and high versions (2 × u32) with kProgMismatch.
std::vector<uint8_t> EncodeAcceptedReply(uint32_t xid, AcceptStat status, const std::vector<uint8_t>& results);

// Reassembles records from the bytes of a stream. Fragments are joined; a record (all its
// fragments together) longer than the limit is refused as soon as its mark says so.
class RecordAssembler {
public:
    enum class Result { kNeedMore, kRecord, kTooLong };
    explicit RecordAssembler(size_t limit) : limit_(limit) {}
    void SetLimit(size_t limit) { limit_ = limit; }
    // Takes the bytes; call Next() until kNeedMore before feeding again.
    void Feed(const uint8_t* data, size_t length);
    // kRecord: *record holds the next whole record (consumed from the stream).
    // kTooLong: the stream cannot be trusted any more; every later call answers the same.
    Result Next(std::vector<uint8_t>* record);
    // Bytes fed but not yet returned as a record.
    size_t Pending() const { return buffer_.size() - start_; }

private:
    size_t limit_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;             // first byte not yet parsed
    std::vector<uint8_t> record_;  // fragments of the current record so far
    bool broken_ = false;
};

enum class ReplyKind {
    kSuccess,    // accepted, SUCCESS: the results follow
    kMalformed,  // not a well-formed reply message
    kDenied,     // MSG_DENIED (RPC_MISMATCH or AUTH_ERROR)
    kProgUnavail,
    kProgMismatch,
    kProcUnavail,
    kGarbageArgs,
    kSystemErr,
};

struct Reply {
    uint32_t xid = 0;
    ReplyKind kind = ReplyKind::kMalformed;
    size_t resultsOffset = 0;  // into the record, for kSuccess
};

// Parses a reply record. A record whose xid could be read but which is not a reply (a call)
// is kMalformed with that xid.
Reply ParseReply(const uint8_t* record, size_t length);

struct Call {
    uint32_t xid = 0;
    uint32_t program = 0;
    uint32_t version = 0;
    uint32_t procedure = 0;
    size_t argumentsOffset = 0;
};

// Parses a call record (credentials and verifier of any flavor, each at most 400 bytes,
// are skipped). False for anything that is not a well-formed call of RPC version 2.
bool ParseCall(const uint8_t* record, size_t length, Call* call);

}  // namespace rpc
}  // namespace zxvisa
