/*
 * Parses ONC RPC call headers, builds replies and outgoing calls, and cuts a TCP byte stream into
 * records. Bytes appended to the assembler come out of Next as whole records, which ParseRpcCall
 * can then read; the parsed args point into the record, so it must outlive the RpcCall. The
 * message builders add no framing: RecordMark does that as a separate step. The assembler alone
 * keeps state between calls.
 */
#include "server/rpc.hpp"

#include "server/xdr.hpp"

namespace zxsim {
namespace {

constexpr std::uint32_t kCall = 0;
constexpr std::uint32_t kReply = 1;
constexpr std::uint32_t kMsgAccepted = 0;
constexpr std::uint32_t kMsgDenied = 1;
constexpr std::uint32_t kRpcMismatch = 0;
constexpr std::size_t kMaxAuthBytes = 400;  // the protocol's bound on credentials

}  // namespace

RpcParse ParseRpcCall(std::string_view record, RpcCall& call) {
    XdrReader in(record);
    std::uint32_t type = 0;
    std::uint32_t rpcVersion = 0;
    // The xid is read first, so it is already set when kBadVersion comes back and a mismatch reply
    // can carry it.
    if (!in.U32(call.xid) || !in.U32(type)) return RpcParse::kGarbage;
    if (type == kReply) return RpcParse::kReply;
    if (type != kCall || !in.U32(rpcVersion)) return RpcParse::kGarbage;
    if (rpcVersion != 2) return RpcParse::kBadVersion;
    std::uint32_t flavor = 0;
    std::string auth;
    // Credentials and verifier must be read through to find where the arguments start; both land
    // in the same two variables and are dropped.
    if (!in.U32(call.program) || !in.U32(call.version) || !in.U32(call.procedure) || !in.U32(flavor) ||
        !in.Opaque(auth, kMaxAuthBytes) || !in.U32(flavor) || !in.Opaque(auth, kMaxAuthBytes)) {
        return RpcParse::kGarbage;
    }
    call.args = in.rest();
    return RpcParse::kCall;
}

std::string RpcAcceptedReply(std::uint32_t xid, RpcAccept state, std::string_view body, std::uint32_t low,
                             std::uint32_t high) {
    XdrWriter out;
    out.U32(xid).U32(kReply).U32(kMsgAccepted).U32(0).U32(0).U32(state);
    if (state == kRpcProgMismatch) out.U32(low).U32(high);
    std::string message = out.Take();
    if (state == kRpcSuccess) message.append(body.data(), body.size());
    return message;
}

std::string RpcVersionMismatchReply(std::uint32_t xid) {
    XdrWriter out;
    out.U32(xid).U32(kReply).U32(kMsgDenied).U32(kRpcMismatch).U32(2).U32(2);
    return out.Take();
}

std::string RpcCallMessage(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                           std::string_view args) {
    XdrWriter out;
    out.U32(xid).U32(kCall).U32(2).U32(program).U32(version).U32(procedure).U32(0).U32(0).U32(0).U32(0);
    std::string message = out.Take();
    message.append(args.data(), args.size());
    return message;
}

std::string RecordMark(std::string_view message) {
    XdrWriter mark;
    // A 40-byte message gets the mark 0x80000028.
    mark.U32(0x80000000u | static_cast<std::uint32_t>(message.size()));
    std::string record = mark.Take();
    record.append(message.data(), message.size());
    return record;
}

RecordAssembler::Result RecordAssembler::Next(std::string& record) {
    for (;;) {
        std::uint32_t mark = 0;
        XdrReader in(buffer_);
        if (!in.U32(mark)) return kNone;
        const std::size_t length = mark & 0x7FFFFFFFu;
        // Checked before waiting for the bytes: a hostile length never grows the buffer.
        if (partial_.size() + length > limit_) return kTooLong;
        // The mark stays in the buffer until its fragment is whole, so the next call reads it
        // again.
        if (buffer_.size() < 4 + length) return kNone;
        partial_.append(buffer_, 4, length);
        buffer_.erase(0, 4 + length);
        // Marks 0x00000004 and 0x80000002 with their data give one record of 6 bytes.
        if ((mark & 0x80000000u) != 0) {
            record = std::move(partial_);
            partial_.clear();
            return kRecord;
        }
    }
}

}  // namespace zxsim
