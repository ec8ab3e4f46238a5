// visa_double.hpp - a scripted VISA (the vi* functions of vi_visa.h) for unit tests:
// every write is kept, replies come from a queue or a responder, attributes live in a
// per-session store with the VISA defaults.
//
// Replies. Reads take bytes from the front of one queue shared by all sessions, filled by
// PushReply and PushReadResult. When the queue is empty and a write happened since the
// responder was last asked, the responder is asked once with that write. A viRead of
// count n takes min(n, left) bytes of the front reply and returns VI_SUCCESS_MAX_CNT while
// bytes remain, then VI_SUCCESS_TERM_CHAR when the last byte was '\n', VI_SUCCESS
// otherwise; nothing to read is VI_ERROR_TMO with count 0. viFlush with VI_READ_BUF,
// VI_READ_BUF_DISCARD or VI_IO_IN_BUF_DISCARD, and viClear, drop the rest of a reply that
// has been partly read; replies not yet touched stay queued, so a test may push replies
// before the driver discards ahead of its query.
//
// Formatted I/O. The conversions are our VISA library's own (runtime/visa/src/format, the
// library visa_format), so the double formats and scans exactly as the library does: the
// formats it offers, a malformed format VI_ERROR_INV_FMT and one it does not offer
// VI_ERROR_NSUP_FMT before any byte moves, input that does not match VI_ERROR_IO (fields
// before it are stored). A scan takes the whole front reply as one message; what it leaves
// unread stays as the partly read reply.
//
// Other choices: session numbers start at 1 and are never reused, not even across Reset.
// viSetAttribute refuses read-only attributes (VI_ERROR_ATTR_READONLY) and serial
// attributes on non-serial sessions (VI_ERROR_NSUP_ATTR); other unknown attributes are
// stored as 32-bit values. Handlers are called most recently installed first;
// VI_SUCCESS_NCHAIN stops the chain.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "call_log.hpp"
#include "vi_visa.h"

namespace doubles {
namespace visa {

// The bytes of every write, in order, from viWrite, viPrintf and the write half of viQueryf.
std::vector<std::string> Writes();
// All writes concatenated.
std::string Traffic();

// A reply for the next query; reads consume it.
void PushReply(const std::string& bytes);
// One exact viRead result: bytes delivered up to the requested count, the rest dropped.
// A formatted read takes the bytes whole, or returns status when it is negative.
void PushReadResult(const std::string& bytes, ViStatus status);
// Replies queued and not yet consumed (a partly read reply counts).
std::size_t PendingReplyCount();

using Responder = std::function<std::string(const std::string& lastWrite)>;
// Answers when no reply is queued; an empty answer means no reply. Null: never answers.
void SetResponder(Responder responder);
// The responder Reset installs: "*IDN?\n", "*OPC?\n", "*ESR?\n", "*STB?\n", "SYST:ERR?\n",
// "READ?\n", "FETC?\n", "*TST?\n" and "SYST:SER?\n" are answered, and a message of several of them
// joined by ";" gets their replies joined by ";"; anything else is not answered.
Responder DefaultResponder();

// What viOpen returns: a negative status opens nothing, a warning opens and is returned.
void SetOpenStatus(ViStatus status);
// The result of viReadSTB; a negative status leaves the output untouched.
void SetReadSTB(ViUInt16 stb, ViStatus status = VI_SUCCESS);
// The interface type of resources opened later whose name starts with resourcePrefix
// (ASCII case ignored); overrides the built-in ASRL 4, GPIB 1, USB 7, TCPIP and others 6.
void SetInterfaceType(const std::string& resourcePrefix, ViUInt16 type);

// Calls every service-request handler installed on instrument, when VI_HNDLR is enabled
// for VI_EVENT_SERVICE_REQ, on a new thread, as VISA does; joins before returning.
void FireServiceRequest(ViSession instrument);

// Resource-manager and instrument sessions open.
std::size_t OpenSessionCount();
// The current value of an attribute; 0 for an unknown session or an attribute never set.
ViUInt32 Attribute(ViSession vi, ViAttr attr);

}  // namespace visa
}  // namespace doubles
