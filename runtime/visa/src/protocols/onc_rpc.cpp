/*
 * Builds and reads ONC RPC messages for a TCP stream. The encoders append their fields through
 * XdrWriter between StartRecord, which holds four bytes free for the mark, and FinishRecord, which
 * fills them in once the size is known. On the receiving side RecordAssembler takes stream bytes
 * in Feed and yields records without their marks from Next, and ParseReply or ParseCall walks such
 * a record with XdrReader. The parsers return offsets into the record instead of copying results
 * or arguments, so the caller must keep the record while it uses them.
 */
#include "protocols/onc_rpc.hpp"

#include <cstring>

namespace zxvisa {
namespace rpc {
namespace {

constexpr size_t kMaxAuthBody = 400;  // the largest credential or verifier RPC allows

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v >> 24));
    out->push_back(static_cast<uint8_t>(v >> 16));
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v));
}

uint32_t GetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Writes the record mark once the message is complete.
std::vector<uint8_t> StartRecord() { return std::vector<uint8_t>(4, 0); }
void FinishRecord(std::vector<uint8_t>* r) {
    // The mark does not count its own four bytes. A call without arguments is 44 bytes long here,
    // which gives 0x80000028: last fragment, 40 bytes.
    const uint32_t mark = kLastFragment | static_cast<uint32_t>(r->size() - 4);
    (*r)[0] = static_cast<uint8_t>(mark >> 24);
    (*r)[1] = static_cast<uint8_t>(mark >> 16);
    (*r)[2] = static_cast<uint8_t>(mark >> 8);
    (*r)[3] = static_cast<uint8_t>(mark);
}

// Steps over one credential or verifier: flavor, length and padded body. The flavor is read to
// move past it and is not judged.
bool SkipAuth(XdrReader* r) {
    uint32_t flavor = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    return r->U32(&flavor) && r->Opaque(kMaxAuthBody, &body, &length);
}

}  // namespace

void XdrWriter::U32(uint32_t v) { PutU32(out_, v); }

void XdrWriter::Opaque(const uint8_t* data, size_t length) {
    PutU32(out_, static_cast<uint32_t>(length));
    if (length > 0) out_->insert(out_->end(), data, data + length);
    // Pads to the next multiple of 4: a length of 5 gets 3 zero bytes, and the outer remainder
    // turns the 4 that a length of 8 would get into 0.
    out_->insert(out_->end(), (4 - length % 4) % 4, 0);
}

bool XdrReader::U32(uint32_t* v) {
    // pos_ never passes length_, so the subtraction cannot wrap; comparing pos_ + 4 with length_
    // would lack that guarantee for huge lengths.
    if (!ok_ || length_ - pos_ < 4) return Fail();
    *v = GetU32(data_ + pos_);
    pos_ += 4;
    return true;
}

bool XdrReader::Bool(bool* v) {
    uint32_t raw = 0;
    if (!U32(&raw)) return false;
    // XDR knows 0 and 1 as booleans; any other value fails the reader for good.
    if (raw > 1) return Fail();
    *v = raw == 1;
    return true;
}

bool XdrReader::Opaque(size_t maxLength, const uint8_t** data, size_t* length) {
    uint32_t n = 0;
    if (!U32(&n)) return false;
    if (n > maxLength) return Fail();
    // The padding must be present too: a 5-byte item needs 8 bytes in the view, though *length
    // reports 5.
    const size_t padded = static_cast<size_t>(n) + (4 - n % 4) % 4;
    if (length_ - pos_ < padded) return Fail();
    *data = data_ + pos_;
    *length = n;
    pos_ += padded;
    return true;
}

bool XdrReader::Skip(size_t bytes) {
    if (!ok_ || length_ - pos_ < bytes) return Fail();
    pos_ += bytes;
    return true;
}

std::vector<uint8_t> EncodeCall(uint32_t xid, uint32_t program, uint32_t version, uint32_t procedure,
                                const std::vector<uint8_t>& arguments) {
    std::vector<uint8_t> r = StartRecord();
    r.reserve(4 + 40 + arguments.size());
    XdrWriter w(&r);
    w.U32(xid);
    w.U32(kCall);
    w.U32(kRpcVersion);
    w.U32(program);
    w.U32(version);
    w.U32(procedure);
    w.U32(0);  // credentials: AUTH_NULL
    w.U32(0);
    w.U32(0);  // verifier: AUTH_NULL
    w.U32(0);
    // Arguments are copied as they are, so they must already be XDR-encoded to a multiple of 4
    // bytes.
    r.insert(r.end(), arguments.begin(), arguments.end());
    FinishRecord(&r);
    return r;
}

std::vector<uint8_t> EncodeAcceptedReply(uint32_t xid, AcceptStat status, const std::vector<uint8_t>& results) {
    std::vector<uint8_t> r = StartRecord();
    XdrWriter w(&r);
    w.U32(xid);
    w.U32(kReply);
    w.U32(kMsgAccepted);
    w.U32(0);  // verifier: AUTH_NULL
    w.U32(0);
    w.U32(status);
    if (status == kSuccess || status == kProgMismatch) r.insert(r.end(), results.begin(), results.end());
    FinishRecord(&r);
    return r;
}

void RecordAssembler::Feed(const uint8_t* data, size_t length) {
    if (broken_ || length == 0) return;
    // Parsed bytes are dropped before new ones are appended, so the buffer holds at most one
    // fragment's worth of bytes beyond what has arrived in this call.
    if (start_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + length);
}

RecordAssembler::Result RecordAssembler::Next(std::vector<uint8_t>* record) {
    for (;;) {
        if (broken_) return Result::kTooLong;
        if (buffer_.size() - start_ < 4) return Result::kNeedMore;
        const uint32_t mark = GetU32(buffer_.data() + start_);
        const size_t fragment = mark & ~kLastFragment;
        // The limit covers the joined record: with a limit of 1000 and 600 bytes collected, a
        // fragment of 500 is refused although it would fit alone. This runs before the body has
        // arrived.
        if (fragment > limit_ || record_.size() + fragment > limit_) {
            broken_ = true;
            buffer_.clear();
            record_.clear();
            start_ = 0;
            return Result::kTooLong;
        }
        // start_ still points at the mark, so the next call reads it again and checks it against
        // the limit in force by then.
        if (buffer_.size() - start_ - 4 < fragment) return Result::kNeedMore;
        const uint8_t* body = buffer_.data() + start_ + 4;
        record_.insert(record_.end(), body, body + fragment);
        start_ += 4 + fragment;
        if (mark & kLastFragment) {
            // The swap hands the bytes over without a copy, but leaves the caller's old contents
            // in record_. They must be cleared or the next record would begin with them.
            record->swap(record_);
            record_.clear();
            return Result::kRecord;
        }
    }
}

// The reply starts as kMalformed, so each early return reports that, along with the xid if it
// could be read.
Reply ParseReply(const uint8_t* record, size_t length) {
    Reply reply;
    XdrReader r(record, length);
    uint32_t type = 0;
    uint32_t stat = 0;
    if (!r.U32(&reply.xid) || !r.U32(&type) || type != kReply || !r.U32(&stat)) return reply;
    if (stat == kMsgDenied) {
        uint32_t reason = 0;
        // Reasons 0 and 1 are the two RPC defines. The details behind them are not read.
        if (r.U32(&reason) && reason <= 1) reply.kind = ReplyKind::kDenied;
        return reply;
    }
    if (stat != kMsgAccepted || !SkipAuth(&r)) return reply;
    uint32_t accept = 0;
    if (!r.U32(&accept)) return reply;
    switch (accept) {
        case kSuccess:
            reply.kind = ReplyKind::kSuccess;
            // With an empty verifier the results begin at byte 24: three words, two for the
            // verifier and one for the status.
            reply.resultsOffset = r.Position();
            break;
        case kProgUnavail:
            reply.kind = ReplyKind::kProgUnavail;
            break;
        case kProgMismatch:
            reply.kind = ReplyKind::kProgMismatch;
            break;
        case kProcUnavail:
            reply.kind = ReplyKind::kProcUnavail;
            break;
        case kGarbageArgs:
            reply.kind = ReplyKind::kGarbageArgs;
            break;
        case kSystemErr:
            reply.kind = ReplyKind::kSystemErr;
            break;
        default:
            break;
    }
    return reply;
}

// Fields are stored as they are read, so after a false *call may be partly filled and should not
// be used.
bool ParseCall(const uint8_t* record, size_t length, Call* call) {
    XdrReader r(record, length);
    uint32_t type = 0;
    uint32_t rpcVersion = 0;
    if (!r.U32(&call->xid) || !r.U32(&type) || type != kCall || !r.U32(&rpcVersion) || rpcVersion != kRpcVersion)
        return false;
    if (!r.U32(&call->program) || !r.U32(&call->version) || !r.U32(&call->procedure)) return false;
    // Credentials come first, then the verifier. If both are empty, the arguments start at byte
    // 40.
    if (!SkipAuth(&r) || !SkipAuth(&r)) return false;
    call->argumentsOffset = r.Position();
    return true;
}

}  // namespace rpc
}  // namespace zxvisa
