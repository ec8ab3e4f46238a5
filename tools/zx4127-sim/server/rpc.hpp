// ONC RPC version 2 as a server sees it: call headers in, replies out, and the record marking
// that frames messages on TCP (a four-byte mark per fragment: bit 31 last, low bits length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zxsim {

struct RpcCall {
    std::uint32_t xid = 0;
    std::uint32_t program = 0;
    std::uint32_t version = 0;
    std::uint32_t procedure = 0;
    std::string_view args;  // into the record the call was parsed from
};

enum class RpcParse { kCall, kReply, kBadVersion, kGarbage };
// Parses a call (credentials and verifier skipped; any flavour accepted). kReply for a reply
// message (the interrupt channel's answers), kBadVersion for an RPC version other than 2.
RpcParse ParseRpcCall(std::string_view record, RpcCall& call);

// Accept states of an accepted reply.
enum RpcAccept : std::uint32_t {
    kRpcSuccess = 0,
    kRpcProgUnavail = 1,
    kRpcProgMismatch = 2,
    kRpcProcUnavail = 3,
    kRpcGarbageArgs = 4,
};

// An accepted reply with AUTH_NULL verifier; `body` follows for kRpcSuccess, the supported
// version range (low, high) for kRpcProgMismatch.
std::string RpcAcceptedReply(std::uint32_t xid, RpcAccept state, std::string_view body = {}, std::uint32_t low = 0,
                             std::uint32_t high = 0);
// MSG_DENIED with RPC_MISMATCH (2, 2), for a call of another RPC version.
std::string RpcVersionMismatchReply(std::uint32_t xid);
// A call with AUTH_NULL credentials, for the interrupt channel where the simulator is the client.
std::string RpcCallMessage(std::uint32_t xid, std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
                           std::string_view args);

// One record as a single last fragment.
std::string RecordMark(std::string_view message);

// Cuts a TCP byte stream into records; a record longer than the limit is a protocol error.
class RecordAssembler {
public:
    explicit RecordAssembler(std::size_t limit) : limit_(limit) {}
    void Append(std::string_view bytes) { buffer_.append(bytes.data(), bytes.size()); }
    enum Result { kNone, kRecord, kTooLong };
    Result Next(std::string& record);

private:
    std::size_t limit_;
    std::string buffer_;
    std::string partial_;  // fragments of the record so far
};

}  // namespace zxsim
