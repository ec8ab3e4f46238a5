/*
 * Answers VISA C calls from memory, so tests can script an instrument's replies and inspect what
 * was sent to it. One mutex-guarded State holds sessions, recorded writes and a reply queue that
 * the sessions share. A C entry point logs itself through Enter, where an injected status ends the
 * call, then checks its arguments and works on State. Writes go through RecordWrite; reads take
 * the front reply, or ask the responder about the latest write when the queue is empty. The
 * responder is unset until ResetState or SetResponder runs, and until then only pushed replies can
 * be read.
 */
#include "visa_double.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "doubles_internal.hpp"
#include "format/formatted_io.hpp"

namespace doubles {
namespace visa {
namespace {

// One installation of a callback. The list keeps installation order and may hold the same entry
// twice; FireServiceRequest walks it from the newest to the oldest.
struct Handler {
    ViEventType eventType;
    ViHndlr function;
    ViAddr userHandle;
};

// Resource managers and instruments share this type and one number sequence; InstrumentOf tells
// them apart by isResourceManager.
struct Session {
    bool isResourceManager = false;
    // Number of the owning manager, by which viClose finds the instruments to close along with it.
    // It stays 0 in a manager's own entry.
    ViSession resourceManager = 0;
    std::string resourceName;
    // The keys also define what the session supports: viGetAttribute answers VI_ERROR_NSUP_ATTR
    // for a number that is not here. The values are only stored and handed back; reads and writes
    // do not consult them, so a changed timeout does not alter how a read behaves.
    std::map<ViAttr, ViAttrState> attributes;
    std::vector<Handler> handlers;
    // VI_HNDLR and VI_SUSPEND_HNDLR are never set together, because viEnableEvent clears both
    // before it sets one. VI_QUEUE may stand beside either.
    std::map<ViEventType, ViUInt16> enabled;  // event type -> mechanisms
};

// A plain reply is a stream read in pieces through offset; an exact one is used up by a single
// read, and only then does status count.
struct Reply {
    std::string bytes;
    std::size_t offset = 0;
    // Set by the first read or scan, even one that took no bytes. It separates a reply in
    // progress, which viFlush and viClear drop, from one still waiting its turn.
    bool started = false;
    bool exact = false;  // one viRead result of PushReadResult
    ViStatus status = VI_SUCCESS;
};

// The mutex guards the other members and is not recursive, so code that holds it must not call the
// public functions of this namespace or the C entry points.
struct State {
    std::mutex mutex;
    // Incremented before use, so the first session gets 1 and VI_NULL is never handed out.
    // ResetState leaves it alone, which keeps numbers from an earlier test invalid.
    ViSession lastNumber = 0;
    std::map<ViSession, Session> sessions;
    std::deque<Reply> replies;
    std::vector<std::string> writes;
    std::string lastWrite;
    // True from a write until the responder has been asked about it. Two writes without a read
    // between them leave one question, about the second.
    bool answerPending = false;
    Responder responder;
    // A negative value makes viOpen fail; any other value is returned by viOpen together with an
    // opened session.
    ViStatus openStatus = VI_SUCCESS;
    ViUInt16 stb = 0;
    ViStatus stbStatus = VI_SUCCESS;
    std::vector<std::pair<std::string, ViUInt16>> interfaceTypes;
    ViEvent lastEvent = 0;
};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// order in which other static objects are built does not matter.
State& TheState() {
    static State state;
    return state;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::toupper is undefined for negative values other than EOF, so bytes above 0x7F must
        // go through unsigned char first.
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The length test must come first: with a suffix longer than the text the subtraction would wrap
// around and substr would throw.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && StartsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Overrides from SetInterfaceType are tried before the built-in prefixes, and a name that matches
// nothing counts as TCPIP.
ViUInt16 InterfaceTypeOf(const State& s, const std::string& name) {
    // Searched from the back so that the latest override wins when several prefixes match one
    // name.
    for (auto it = s.interfaceTypes.rbegin(); it != s.interfaceTypes.rend(); ++it) {
        if (StartsWithNoCase(name, it->first)) return it->second;
    }
    if (StartsWithNoCase(name, "ASRL")) return VI_INTF_ASRL;
    if (StartsWithNoCase(name, "GPIB")) return VI_INTF_GPIB;
    if (StartsWithNoCase(name, "USB")) return VI_INTF_USB;
    return VI_INTF_TCPIP;
}

// Attribute widths in bytes; 0 marks a string attribute.
std::size_t WidthOf(ViAttr attr) {
    switch (attr) {
        case VI_ATTR_RSRC_CLASS:
        case VI_ATTR_RSRC_NAME:
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_DEVICE_NAME:
            return 0;
        case VI_ATTR_TERMCHAR:
            return 1;
        case VI_ATTR_INTF_TYPE:
        case VI_ATTR_INTF_NUM:
        case VI_ATTR_IO_PROT:
        case VI_ATTR_ASRL_DATA_BITS:
        case VI_ATTR_ASRL_PARITY:
        case VI_ATTR_ASRL_STOP_BITS:
        case VI_ATTR_ASRL_FLOW_CNTRL:
        case VI_ATTR_ASRL_END_IN:
        case VI_ATTR_ASRL_END_OUT:
        case VI_ATTR_TCPIP_PORT:
        case VI_ATTR_GPIB_PRIMARY_ADDR:
        case VI_ATTR_GPIB_SECONDARY_ADDR:
        case VI_ATTR_TERMCHAR_EN:
        case VI_ATTR_SEND_END_EN:
        case VI_ATTR_SUPPRESS_END_EN:
        case VI_ATTR_TCPIP_NODELAY:
        case VI_ATTR_TCPIP_KEEPALIVE:
            return 2;
        case VI_ATTR_USER_DATA:
            return sizeof(ViAttrState);
        // Attributes not listed count as 32-bit values, including numbers this double does not
        // know, so viSetAttribute stores those as well.
        default:
            return 4;
    }
}

bool IsReadOnly(ViAttr attr) {
    switch (attr) {
        case VI_ATTR_RSRC_CLASS:
        case VI_ATTR_RSRC_NAME:
        case VI_ATTR_INTF_TYPE:
        case VI_ATTR_INTF_NUM:
        case VI_ATTR_ASRL_AVAIL_NUM:
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_PORT:
        case VI_ATTR_TCPIP_DEVICE_NAME:
        case VI_ATTR_RD_BUF_SIZE:
        case VI_ATTR_WR_BUF_SIZE:
        case VI_ATTR_EVENT_TYPE:
            return true;
        default:
            return false;
    }
}

// viSetAttribute refuses these on a session that does not already have them, which limits them to
// sessions opened with the serial defaults.
bool IsSerialOnly(ViAttr attr) {
    switch (attr) {
        case VI_ATTR_ASRL_BAUD:
        case VI_ATTR_ASRL_DATA_BITS:
        case VI_ATTR_ASRL_PARITY:
        case VI_ATTR_ASRL_STOP_BITS:
        case VI_ATTR_ASRL_FLOW_CNTRL:
        case VI_ATTR_ASRL_END_IN:
        case VI_ATTR_ASRL_END_OUT:
        case VI_ATTR_ASRL_AVAIL_NUM:
            return true;
        default:
            return false;
    }
}

// Cuts a value to the width at which it will be read back. For example, 0x10A written to
// VI_ATTR_TERMCHAR, one byte wide, is stored as 0x0A.
ViAttrState Truncate(ViAttr attr, ViAttrState value) {
    switch (WidthOf(attr)) {
        case 1:
            return value & 0xFFu;
        case 2:
            return value & 0xFFFFu;
        case 4:
            return value & 0xFFFFFFFFu;
        default:
            return value;
    }
}

// The keys chosen here decide which attributes a new session can report, so leaving one out makes
// viGetAttribute return VI_ERROR_NSUP_ATTR until a test sets it. The interface type picks the
// extra group; a resource name ending in SOCKET, in any case, starts with the termination
// character enabled.
std::map<ViAttr, ViAttrState> DefaultAttributes(const std::string& name, ViUInt16 type) {
    std::map<ViAttr, ViAttrState> a{{VI_ATTR_TMO_VALUE, 2000},
                                    {VI_ATTR_INTF_TYPE, type},
                                    {VI_ATTR_INTF_NUM, 0},
                                    {VI_ATTR_TERMCHAR, 0x0A},
                                    {VI_ATTR_TERMCHAR_EN, EndsWithNoCase(name, "SOCKET") ? VI_TRUE : VI_FALSE},
                                    {VI_ATTR_SEND_END_EN, VI_TRUE},
                                    {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
                                    {VI_ATTR_IO_PROT, VI_PROT_NORMAL},
                                    {VI_ATTR_MAX_QUEUE_LENGTH, 50},
                                    {VI_ATTR_USER_DATA, 0},
                                    {VI_ATTR_RD_BUF_SIZE, 4096},
                                    {VI_ATTR_WR_BUF_SIZE, 4096}};
    if (type == VI_INTF_ASRL) {
        a.insert({{VI_ATTR_ASRL_BAUD, 9600},
                  {VI_ATTR_ASRL_DATA_BITS, 8},
                  {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
                  {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
                  {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
                  {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
                  {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE},
                  {VI_ATTR_ASRL_AVAIL_NUM, 0}});
    } else if (type == VI_INTF_TCPIP) {
        a.insert({{VI_ATTR_TCPIP_NODELAY, VI_TRUE}, {VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE}});
    } else if (type == VI_INTF_GPIB) {
        a.insert({{VI_ATTR_GPIB_PRIMARY_ADDR, 0}, {VI_ATTR_GPIB_SECONDARY_ADDR, VI_NO_SEC_ADDR}});
    }
    return a;
}

// Splits the message at semicolons and looks up the units one by one. Matching is exact, including
// case and the final line feed: "*IDN?" without "\n" gets no answer, and a read after it times
// out.
std::string DefaultAnswer(const std::string& write) {
    static const std::map<std::string, std::string> answers{{"*IDN?\n", "Vantorix,ZX4127,SN0001,1.2.0\n"},
                                                            {"*OPC?\n", "1\n"},
                                                            {"*ESR?\n", "0\n"},
                                                            {"SYST:ERR?\n", "+0,\"No error\"\n"},
                                                            {"READ?\n", "+1.00000000E+00\n"},
                                                            {"FETC?\n", "+1.00000000E+00\n"},
                                                            {"*TST?\n", "0\n"},
                                                            {"*STB?\n", "0\n"},
                                                            {"SYST:SER?\n", "SN0001\n"}};
    // Queries of one message ("*STB?;*IDN?"): their replies joined by ";" before one terminator.
    std::string joined;
    std::size_t from = 0;
    while (true) {
        const std::size_t semicolon = write.find(';', from);
        std::string unit = write.substr(from, semicolon == std::string::npos ? std::string::npos : semicolon - from);
        // The table keys end in a line feed, but only the last unit of a message carries its own,
        // so the earlier units are given one for the lookup.
        if (semicolon != std::string::npos) unit += '\n';
        auto it = answers.find(unit);
        // One unknown unit silences the whole message, even when the units before it had answers.
        if (it == answers.end()) return std::string();
        // Turns the terminator of the previous reply into the separator. For "*STB?;*OPC?\n"
        // joined is first "0\n", then "0;", and finally "0;1\n".
        if (!joined.empty()) joined.back() = ';';
        joined += it->second;
        if (semicolon == std::string::npos) return joined;
        from = semicolon + 1;
    }
}

// Wraps the body of the C entry points, because an exception must not travel into a C caller.
// Locks taken inside work are released while the exception unwinds, before the status is returned.
template <typename Work>
ViStatus Guard(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// Formatted I/O on a copy of the caller's argument list: a va_list passed in stays the
// caller's to end.
template <typename Work>
ViStatus GuardWithArgs(va_list args, Work&& work) {
    return Guard([&]() -> ViStatus {
        // The local copy also gives work a true va_list pointer. Where va_list is an array type,
        // the parameter args has decayed to a pointer and its address would have the wrong type.
        va_list copy;
        va_copy(copy, args);
        const ViStatus status = work(&copy);
        va_end(copy);
        return status;
    });
}

// Returns null for unknown numbers, closed sessions and resource managers alike. The caller must
// hold the mutex and may use the pointer only while it does, since viClose erases the entry.
Session* InstrumentOf(State& s, ViSession vi) {
    auto it = s.sessions.find(vi);
    if (it == s.sessions.end() || it->second.isResourceManager) return nullptr;
    return &it->second;
}

// Makes sure a reply is at the front when one can be had: asks the responder once per
// write, without the mutex held. Returns false when there is nothing to read.
bool EnsureReply(State& s, std::unique_lock<std::mutex>& lock) {
    // Queued replies take precedence over the responder. answerPending stays set in that case, so
    // after a write and a pushed reply the first read gets the pushed bytes, and a read after the
    // queue has run empty still asks the responder about that write.
    if (!s.replies.empty()) return true;
    if (!s.answerPending || !s.responder) return false;
    // Cleared before the mutex is released, so a second thread reading in the meantime does not
    // ask about the same write again.
    s.answerPending = false;
    // Responder and write are copied because SetResponder or another write may replace them while
    // the mutex is free.
    Responder responder = s.responder;
    const std::string write = s.lastWrite;
    // The responder is test code and may call PushReply, SetReadSTB or other functions that take
    // this mutex; holding it here would deadlock. If the responder throws, the lock is simply not
    // held during unwinding and Guard turns the exception into a status.
    lock.unlock();
    std::string answer = responder(write);
    lock.lock();
    if (!answer.empty()) {
        Reply reply;
        reply.bytes = std::move(answer);
        s.replies.push_back(std::move(reply));
    }
    // The queue is looked at afresh, because it may have changed while unlocked: a responder can
    // return an empty string after pushing a reply itself, or another thread can have taken what
    // was there.
    return !s.replies.empty();
}

// The caller holds the mutex. Replies still unread stay in the queue, so they are read before the
// answer to this write.
void RecordWrite(State& s, const std::string& bytes) {
    s.writes.push_back(bytes);
    s.lastWrite = bytes;
    s.answerPending = true;
}

// A reply read to its end has already left the queue, so a started reply at the front is one with
// a remainder. Untouched replies are kept for later reads.
void DropPartlyReadReply(State& s) {
    if (!s.replies.empty() && s.replies.front().started) s.replies.pop_front();
}

// The caller has checked the session and the buffer and holds the lock, which EnsureReply may
// release and take again. Having nothing to read is reported at once as VI_ERROR_TMO, without
// waiting.
ViStatus ReadInto(State& s, std::unique_lock<std::mutex>& lock, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    if (!EnsureReply(s, lock)) return VI_ERROR_TMO;
    Reply& reply = s.replies.front();
    // An exact result is spent by one read whatever count is: with 10 bytes scripted and a count
    // of 4, the other 6 are lost. The bytes are delivered even when the scripted status is an
    // error.
    if (reply.exact) {
        const std::size_t n = std::min<std::size_t>(count, reply.bytes.size());
        std::memcpy(buffer, reply.bytes.data(), n);
        if (returnCount) *returnCount = static_cast<ViUInt32>(n);
        // Saved first, because pop_front destroys the object that reply refers to. The same holds
        // for endsInLineFeed below.
        const ViStatus status = reply.status;
        s.replies.pop_front();
        return status;
    }
    const std::size_t left = reply.bytes.size() - reply.offset;
    const std::size_t n = std::min<std::size_t>(count, left);
    std::memcpy(buffer, reply.bytes.data() + reply.offset, n);
    reply.offset += n;
    reply.started = true;
    if (returnCount) *returnCount = static_cast<ViUInt32>(n);
    // For the reply "1.5\n" a count of 3 yields "1.5" and VI_SUCCESS_MAX_CNT, and the next read
    // yields "\n" and VI_SUCCESS_TERM_CHAR. A count of exactly 4 reaches the end, so it reports
    // the termination character and not the full count.
    if (reply.offset < reply.bytes.size()) return VI_SUCCESS_MAX_CNT;
    const bool endsInLineFeed = !reply.bytes.empty() && reply.bytes.back() == '\n';
    s.replies.pop_front();
    return endsInLineFeed ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
}

// The rest of a reply as one message for our VISA's scanner: it ends with the reply.
class ReplyMessage final : public zxvisa::MessageSource {
public:
    // Keeps a reference to the bytes, so the reply must stay in the queue for as long as this
    // object is in use.
    ReplyMessage(const std::string& bytes, std::size_t at) : bytes_(bytes), at_(at) {}
    // Gives -1 at the end of the reply. The cast keeps a 0xFF byte at 255, distinct from that
    // mark.
    ViStatus Peek(int* byte) override {
        *byte = at_ < bytes_.size() ? static_cast<unsigned char>(bytes_[at_]) : -1;
        return VI_SUCCESS;
    }
    // Does nothing at the end, so At() never passes the size and can be stored as the reply's
    // offset.
    void Advance() override {
        if (at_ < bytes_.size()) ++at_;
    }
    std::size_t At() const { return at_; }

private:
    const std::string& bytes_;
    std::size_t at_;
};

// The read half of viScanf and viQueryf: scans the whole front reply.
ViStatus ScanFront(State& s, std::unique_lock<std::mutex>& lock, const char* format, va_list* args) {
    if (!EnsureReply(s, lock)) return VI_ERROR_TMO;
    Reply& reply = s.replies.front();
    // A scripted error is returned without scanning, so the caller's arguments stay untouched. A
    // scripted success or warning is scanned instead, and the scanner's status is what the caller
    // gets.
    if (reply.exact && reply.status < VI_SUCCESS) {
        const ViStatus status = reply.status;
        s.replies.pop_front();
        return status;
    }
    ReplyMessage message(reply.bytes, reply.offset);
    const ViStatus status = zxvisa::ScanText(format, args, message);
    // What the scan left over stays readable: if it stops after 2 bytes of "12,34\n", the next
    // read or scan starts at the comma. An exact reply is dropped below, remainder included.
    reply.offset = message.At();
    reply.started = true;
    if (reply.exact || reply.offset >= reply.bytes.size()) s.replies.pop_front();
    return status;
}

// Formats before calling Enter so that the log entry can show the resulting bytes. An injected
// status therefore outranks a formatting error, and in both cases nothing is recorded as written.
ViStatus DoPrintf(const char* function, ViSession vi, ViConstString format, va_list* args) {
    std::string bytes;
    const ViStatus formatted = zxvisa::FormatText(format, args, &bytes);
    if (auto injected = doubles::detail::Enter(function, {std::to_string(vi), Text(format), bytes})) return *injected;
    if (formatted < VI_SUCCESS) return formatted;
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
    RecordWrite(s, bytes);
    return VI_SUCCESS;
}

ViStatus DoScanf(const char* function, ViSession vi, ViConstString format, va_list* args) {
    if (auto injected = doubles::detail::Enter(function, {std::to_string(vi), Text(format)})) return *injected;
    State& s = TheState();
    // A unique_lock is needed because EnsureReply has to release the mutex while the responder
    // runs.
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
    return ScanFront(s, lock, format, args);
}

ViStatus DoQueryf(const char* function, ViSession vi, ViConstString writeFormat, ViConstString readFormat,
                  va_list* args) {
    std::string bytes;
    // The same argument list serves both halves: the write format takes its values from it first,
    // and ScanFront later goes on with the pointers for the read format.
    ViStatus formatted = zxvisa::FormatText(writeFormat, args, &bytes);
    if (formatted >= VI_SUCCESS) formatted = zxvisa::CheckReadFormat(readFormat);  // before anything is written
    if (auto injected =
            doubles::detail::Enter(function, {std::to_string(vi), Text(writeFormat), Text(readFormat), bytes})) {
        return *injected;
    }
    // Reported only after Enter, so a call with a bad format still shows in the log although
    // nothing reaches the recorded writes.
    if (formatted < VI_SUCCESS) return formatted;
    State& s = TheState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
    // Writing and scanning happen under one lock, but a reply that was already queued is scanned
    // before the answer to this write.
    RecordWrite(s, bytes);
    return ScanFront(s, lock, readFormat, args);
}

// VI_ALL_ENABLED_EVENTS is not accepted here; viDisableEvent admits it with a test of its own,
// while installing handlers and enabling need a specific type.
bool IsKnownEvent(ViEventType type) {
    return type == VI_EVENT_SERVICE_REQ || type == VI_EVENT_IO_COMPLETION || type == VI_EVENT_TRIG ||
           type == VI_EVENT_CLEAR || type == VI_EVENT_EXCEPTION;
}

}  // namespace

// Returns a copy made under the lock, so the caller can go through it while other threads keep
// writing.
std::vector<std::string> Writes() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.writes;
}

// Joins the writes without a separator, so the borders between calls are not visible. It takes no
// lock itself, because Writes() does and the mutex is not recursive.
std::string Traffic() {
    std::string all;
    for (const std::string& w : Writes()) all += w;
    return all;
}

// The bytes may be spread over several reads. An empty string still makes a reply, which viRead
// returns as zero bytes with VI_SUCCESS.
void PushReply(const std::string& bytes) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Reply reply;
    reply.bytes = bytes;
    s.replies.push_back(std::move(reply));
}

void PushReadResult(const std::string& bytes, ViStatus status) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    Reply reply;
    reply.bytes = bytes;
    reply.exact = true;
    reply.status = status;
    s.replies.push_back(std::move(reply));
}

// Counts a partly read reply as one. An answer the responder has yet to give is not in the queue
// and not counted.
std::size_t PendingReplyCount() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.replies.size();
}

// An empty responder switches automatic answers off. A write that is still unanswered goes to the
// new responder at the next read that finds the queue empty.
void SetResponder(Responder responder) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.responder = std::move(responder);
}

Responder DefaultResponder() { return DefaultAnswer; }

// Stays in force for later viOpen calls until changed or reset. It has no effect on a call whose
// resource manager or name is already rejected.
void SetOpenStatus(ViStatus status) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.openStatus = status;
}

void SetReadSTB(ViUInt16 stb, ViStatus status) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stb = stb;
    s.stbStatus = status;
}

// Affects only sessions opened afterwards, since viOpen fixes the interface type in the session's
// attributes.
void SetInterfaceType(const std::string& resourcePrefix, ViUInt16 type) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.interfaceTypes.emplace_back(resourcePrefix, type);
}

// Delivers a service request to the installed handlers and returns when they are done. It does
// nothing for a number that is not an open instrument or when VI_HNDLR is not enabled; the queue
// and suspended-handler mechanisms get no delivery here.
void FireServiceRequest(ViSession instrument) {
    State& s = TheState();
    std::vector<Handler> handlers;
    ViEvent event = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        Session* session = InstrumentOf(s, instrument);
        if (!session) return;
        auto enabled = session->enabled.find(VI_EVENT_SERVICE_REQ);
        if (enabled == session->enabled.end() || !(enabled->second & VI_HNDLR)) return;
        // Copied newest first, the order in which the handlers are called. A handler that returns
        // VI_SUCCESS_NCHAIN keeps the older ones from running.
        for (auto it = session->handlers.rbegin(); it != session->handlers.rend(); ++it) {
            if (it->eventType == VI_EVENT_SERVICE_REQ) handlers.push_back(*it);
        }
        event = ++s.lastEvent;
    }
    if (handlers.empty()) return;
    // The handlers run from the copy without the mutex, so they may call back into the C
    // functions, even to uninstall themselves. They run on a thread of their own, so an exception
    // leaving a handler would end the process.
    std::thread visaThread([&handlers, instrument, event]() {
        for (const Handler& h : handlers) {
            if (h.function(instrument, VI_EVENT_SERVICE_REQ, event, h.userHandle) == VI_SUCCESS_NCHAIN) break;
        }
    });
    // The thread uses the local list by reference, so it must finish before this function returns.
    // A caller that holds a lock one of the handlers needs would wait here forever.
    visaThread.join();
}

// Resource managers count too: one manager with two instruments gives 3.
std::size_t OpenSessionCount() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sessions.size();
}

// Looks at a stored value without a log entry or an injected status. A result of 0 can mean a
// stored zero, an unknown session or an attribute the session lacks; wider values keep only their
// low 32 bits.
ViUInt32 Attribute(ViSession vi, ViAttr attr) {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.sessions.find(vi);
    if (it == s.sessions.end()) return 0;
    auto a = it->second.attributes.find(attr);
    return a == it->second.attributes.end() ? 0 : static_cast<ViUInt32>(a->second);
}

namespace detail {
// Restores the starting conditions for a test and installs the default responder. lastNumber and
// lastEvent go on counting, so neither session nor event numbers repeat between tests.
void ResetState() {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sessions.clear();
    s.replies.clear();
    s.writes.clear();
    s.lastWrite.clear();
    s.answerPending = false;
    s.responder = DefaultAnswer;
    s.openStatus = VI_SUCCESS;
    s.stb = 0;
    s.stbStatus = VI_SUCCESS;
    s.interfaceTypes.clear();
}
}  // namespace detail

}  // namespace visa
}  // namespace doubles

using doubles::PointerText;
using doubles::Text;
using doubles::detail::Enter;
using doubles::visa::Guard;
using doubles::visa::GuardWithArgs;
using doubles::visa::Session;
using doubles::visa::State;
using doubles::visa::TheState;

namespace {

// How a handler call stands in the call log, alike for installing and uninstalling.
std::vector<std::string> HandlerCallArgs(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return {std::to_string(vi), doubles::Hex(eventType), PointerText(reinterpret_cast<const void*>(handler)),
            PointerText(userHandle)};
}

// The instrument session an event call names, once its event type is known; else the error.
ViStatus EventSession(State& s, ViSession vi, ViEventType eventType, Session** session) {
    *session = doubles::visa::InstrumentOf(s, vi);
    // The session is judged before the event type, so a call wrong in both reports
    // VI_ERROR_INV_OBJECT.
    if (!*session) return VI_ERROR_INV_OBJECT;
    if (!doubles::visa::IsKnownEvent(eventType)) return VI_ERROR_INV_EVENT;
    return VI_SUCCESS;
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession* rm) {
    return Guard([&]() -> ViStatus {
        // Enter comes before the argument checks, so invalid calls are logged too and an injected
        // status wins over what the checks would return. It is called before State is locked.
        if (auto injected = Enter("viOpenDefaultRM", {})) return *injected;
        if (!rm) return VI_ERROR_INV_PARAMETER;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        Session session;
        session.isResourceManager = true;
        // The only attribute a manager starts with; others report VI_ERROR_NSUP_ATTR until they
        // are set.
        session.attributes[VI_ATTR_TMO_VALUE] = 2000;
        const ViSession number = ++s.lastNumber;
        s.sessions.emplace(number, std::move(session));
        *rm = number;
        return VI_SUCCESS;
    });
}

ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession* vi) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                Enter("viOpen", {std::to_string(rm), Text(name), std::to_string(mode), std::to_string(openTimeout)})) {
            return *injected;
        }
        if (!vi) return VI_ERROR_INV_PARAMETER;
        *vi = VI_NULL;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The manager is checked first, then the name, and the scripted open status last. Access
        // mode and timeout are logged but have no further effect.
        auto owner = s.sessions.find(rm);
        if (owner == s.sessions.end() || !owner->second.isResourceManager) return VI_ERROR_INV_OBJECT;
        if (!name || !*name) return VI_ERROR_INV_RSRC_NAME;
        if (s.openStatus < VI_SUCCESS) return s.openStatus;
        Session session;
        session.resourceManager = rm;
        session.resourceName = name;
        session.attributes = doubles::visa::DefaultAttributes(name, doubles::visa::InterfaceTypeOf(s, name));
        const ViSession number = ++s.lastNumber;
        s.sessions.emplace(number, std::move(session));
        *vi = number;
        // Zero or a positive warning here, as negative values returned earlier; the session is
        // open in both cases.
        return s.openStatus;
    });
}

// Closing removes the session but leaves queued replies and recorded writes in place, since they
// belong to State and not to a session.
ViStatus viClose(ViObject object) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viClose", {std::to_string(object)})) return *injected;
        if (object == VI_NULL) return VI_WARN_NULL_OBJECT;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(object);
        if (it == s.sessions.end()) return VI_ERROR_INV_OBJECT;
        // Closing a manager closes the instruments opened through it; those of other managers stay
        // open.
        if (it->second.isResourceManager) {
            for (auto child = s.sessions.begin(); child != s.sessions.end();) {
                if (!child->second.isResourceManager && child->second.resourceManager == object) {
                    // Erasing invalidates the iterator, so the loop goes on from the one erase
                    // returns and advances by hand only when nothing was erased.
                    child = s.sessions.erase(child);
                } else {
                    ++child;
                }
            }
        }
        s.sessions.erase(object);
        return VI_SUCCESS;
    });
}

ViStatus viRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viRead", {std::to_string(vi), std::to_string(count)})) return *injected;
        // Zeroed after Enter, so an injected status leaves the caller's count as it was, while the
        // later error returns report 0 bytes.
        if (returnCount) *returnCount = 0;
        State& s = TheState();
        std::unique_lock<std::mutex> lock(s.mutex);
        if (!doubles::visa::InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
        if (!buffer) return VI_ERROR_INV_PARAMETER;
        return doubles::visa::ReadInto(s, lock, buffer, count, returnCount);
    });
}

ViStatus viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return Guard([&]() -> ViStatus {
        // Built from pointer and count, so zero bytes inside the data are kept. The text for a
        // null buffer reaches only the call log, as the call is refused before anything is
        // recorded.
        const std::string bytes = buffer ? std::string(reinterpret_cast<const char*>(buffer), count) : "<null>";
        if (auto injected = Enter("viWrite", {std::to_string(vi), bytes, std::to_string(count)})) return *injected;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!doubles::visa::InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
        if (!buffer) return VI_ERROR_INV_PARAMETER;
        doubles::visa::RecordWrite(s, bytes);
        if (returnCount) *returnCount = count;
        return VI_SUCCESS;
    });
}

ViStatus viVPrintf(ViSession vi, ViConstString writeFormat, va_list args) {
    return GuardWithArgs(args,
                         [&](va_list* copy) { return doubles::visa::DoPrintf("viVPrintf", vi, writeFormat, copy); });
}

ViStatus viPrintf(ViSession vi, ViConstString writeFormat, ...) {
    va_list args;
    va_start(args, writeFormat);
    // Guard lets no exception out, so va_end below is reached on each path.
    const ViStatus status = Guard([&]() { return doubles::visa::DoPrintf("viPrintf", vi, writeFormat, &args); });
    va_end(args);
    return status;
}

ViStatus viVScanf(ViSession vi, ViConstString readFormat, va_list args) {
    return GuardWithArgs(args, [&](va_list* copy) { return doubles::visa::DoScanf("viVScanf", vi, readFormat, copy); });
}

ViStatus viScanf(ViSession vi, ViConstString readFormat, ...) {
    va_list args;
    va_start(args, readFormat);
    const ViStatus status = Guard([&]() { return doubles::visa::DoScanf("viScanf", vi, readFormat, &args); });
    va_end(args);
    return status;
}

ViStatus viVQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, va_list args) {
    return GuardWithArgs(
        args, [&](va_list* copy) { return doubles::visa::DoQueryf("viVQueryf", vi, writeFormat, readFormat, copy); });
}

ViStatus viQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, ...) {
    va_list args;
    // readFormat is the last named parameter, so the list begins with the values to write and
    // continues with the pointers to read into.
    va_start(args, readFormat);
    const ViStatus status =
        Guard([&]() { return doubles::visa::DoQueryf("viQueryf", vi, writeFormat, readFormat, &args); });
    va_end(args);
    return status;
}

ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                Enter("viSetAttribute", {std::to_string(object), doubles::Hex(attribute), std::to_string(value)})) {
            return *injected;
        }
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(object);
        if (it == s.sessions.end()) return VI_ERROR_INV_OBJECT;
        Session& session = it->second;
        // Covers string attributes as well, and comes before the look at what the session
        // supports, so a read-only serial attribute gives VI_ERROR_ATTR_READONLY on a session
        // without serial attributes too.
        if (doubles::visa::WidthOf(attribute) == 0 || doubles::visa::IsReadOnly(attribute)) {
            return VI_ERROR_ATTR_READONLY;
        }
        if (doubles::visa::IsSerialOnly(attribute) && !session.attributes.count(attribute)) return VI_ERROR_NSUP_ATTR;
        // Creates the entry if the session had none, so a GPIB address set on a TCPIP session is
        // accepted and can be read back.
        session.attributes[attribute] = doubles::visa::Truncate(attribute, value);
        return VI_SUCCESS;
    });
}

ViStatus viGetAttribute(ViObject object, ViAttr attribute, void* value) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viGetAttribute", {std::to_string(object), doubles::Hex(attribute)})) {
            return *injected;
        }
        if (!value) return VI_ERROR_INV_PARAMETER;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.sessions.find(object);
        if (it == s.sessions.end()) return VI_ERROR_INV_OBJECT;
        const Session& session = it->second;
        const std::size_t width = doubles::visa::WidthOf(attribute);
        // Only the resource name and class of an instrument have a text here; the TCPIP strings,
        // and both of these on a resource manager, are reported as not supported.
        if (width == 0) {
            std::string text;
            if (attribute == VI_ATTR_RSRC_NAME && !session.isResourceManager)
                text = session.resourceName;
            else if (attribute == VI_ATTR_RSRC_CLASS && !session.isResourceManager)
                text = doubles::visa::EndsWithNoCase(session.resourceName, "SOCKET") ? "SOCKET" : "INSTR";
            else
                return VI_ERROR_NSUP_ATTR;
            // The caller's buffer must hold up to VI_FIND_BUFLEN characters. One is kept back for
            // the terminator, which the copy below includes.
            text.resize(std::min<std::size_t>(text.size(), VI_FIND_BUFLEN - 1));
            std::memcpy(value, text.c_str(), text.size() + 1);
            return VI_SUCCESS;
        }
        auto a = session.attributes.find(attribute);
        if (a == session.attributes.end()) return VI_ERROR_NSUP_ATTR;
        const ViAttrState v = a->second;
        // Writes exactly as many bytes as the attribute is wide, so the caller's variable must
        // have that width and its neighbours stay untouched. Narrowing first makes the copied
        // bytes right on either byte order.
        if (width == 1) {
            const ViUInt8 x = static_cast<ViUInt8>(v);
            std::memcpy(value, &x, 1);
        } else if (width == 2) {
            const ViUInt16 x = static_cast<ViUInt16>(v);
            std::memcpy(value, &x, 2);
        } else if (width == 4) {
            const ViUInt32 x = static_cast<ViUInt32>(v);
            std::memcpy(value, &x, 4);
        } else
            std::memcpy(value, &v, sizeof v);
        return VI_SUCCESS;
    });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viFlush", {std::to_string(vi), std::to_string(mask)})) return *injected;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!doubles::visa::InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
        if (mask == 0) return VI_ERROR_INV_MASK;
        // Only the read-side bits have an effect. Other masks succeed without one, because
        // formatted output is recorded at once and never waits in a buffer.
        if (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF_DISCARD)) {
            doubles::visa::DropPartlyReadReply(s);
        }
        return VI_SUCCESS;
    });
}

ViStatus viReadSTB(ViSession vi, ViUInt16* status) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viReadSTB", {std::to_string(vi)})) return *injected;
        if (!status) return VI_ERROR_INV_PARAMETER;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!doubles::visa::InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
        // With a scripted error the caller's variable is left as it was.
        if (s.stbStatus >= VI_SUCCESS) *status = s.stb;
        return s.stbStatus;
    });
}

// The object is logged but not checked, so a description can be had for a session that is closed
// or never existed.
ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[]) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                Enter("viStatusDesc", {std::to_string(object), doubles::Hex(static_cast<ViUInt32>(status))}))
            return *injected;
        if (description == nullptr) return VI_ERROR_INV_PARAMETER;
        static const std::map<ViStatus, const char*> texts{
            {VI_ERROR_TMO, "Timeout expired before operation completed."},
            {VI_ERROR_CONN_LOST, "The connection for the session was lost."},
            {VI_ERROR_RSRC_NFOUND, "Insufficient location information or the resource is not present."},
            {VI_ERROR_IO, "Could not perform operation because of I/O error."},
        };
        const auto it = texts.find(status);
        std::string text = it != texts.end()
                               ? std::string(it->second)
                               : "Unknown status " + doubles::Hex(static_cast<ViUInt32>(status)) + " (VISA double).";
        // The cut leaves room for the terminator in a buffer of 256 characters, which the caller
        // must provide.
        text.resize(std::min<std::size_t>(text.size(), 255));
        std::memcpy(description, text.c_str(), text.size() + 1);
        // A status outside the table still fills the description, but the return value is a
        // warning; that includes VI_SUCCESS itself.
        return it != texts.end() ? VI_SUCCESS : VI_WARN_UNKNOWN_STATUS;
    });
}

ViStatus viClear(ViSession vi) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viClear", {std::to_string(vi)})) return *injected;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!doubles::visa::InstrumentOf(s, vi)) return VI_ERROR_INV_OBJECT;
        // Untouched replies and the pending question to the responder survive, so a write followed
        // by viClear can still be answered by the next read.
        doubles::visa::DropPartlyReadReply(s);
        return VI_SUCCESS;
    });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viInstallHandler", HandlerCallArgs(vi, eventType, handler, userHandle)))
            return *injected;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        Session* session = nullptr;
        if (const ViStatus status = EventSession(s, vi, eventType, &session)) return status;
        if (!handler) return VI_ERROR_INV_HNDLR_REF;
        // Added without a search for duplicates: a handler installed twice is called twice for one
        // event, unless it ends the chain.
        session->handlers.push_back({eventType, handler, userHandle});
        return VI_SUCCESS;
    });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viUninstallHandler", HandlerCallArgs(vi, eventType, handler, userHandle)))
            return *injected;
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        Session* session = nullptr;
        if (const ViStatus status = EventSession(s, vi, eventType, &session)) return status;
        auto& hs = session->handlers;
        const std::size_t before = hs.size();
        // A null handler removes every handler of the event type (VI_ANY_HNDLR).
        for (auto it = hs.begin(); it != hs.end();) {
            // A given handler must match in both function and user handle; with a null handler the
            // user handle is ignored. Duplicates go together in one call, and the enabled
            // mechanisms stay as they are.
            const bool match =
                it->eventType == eventType && (!handler || (it->function == handler && it->userHandle == userHandle));
            it = match ? hs.erase(it) : it + 1;
        }
        return hs.size() == before ? VI_ERROR_INV_HNDLR_REF : VI_SUCCESS;
    });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    return Guard([&]() -> ViStatus {
        if (auto injected = Enter("viEnableEvent", {std::to_string(vi), doubles::Hex(eventType),
                                                    std::to_string(mechanism), std::to_string(context)})) {
            return *injected;
        }
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        Session* session = nullptr;
        if (const ViStatus status = EventSession(s, vi, eventType, &session)) return status;
        // Exactly one mechanism per call: VI_QUEUE | VI_HNDLR is refused, although both may be
        // enabled by two calls.
        if (mechanism != VI_QUEUE && mechanism != VI_HNDLR && mechanism != VI_SUSPEND_HNDLR) return VI_ERROR_INV_MECH;
        if (context != VI_NULL) return VI_ERROR_INV_CONTEXT;
        // The handler mechanisms, suspended or not, need a handler for this very event type first,
        // so viInstallHandler has to come before this call. The queue has no such condition.
        if (mechanism != VI_QUEUE) {
            bool installed = false;
            for (const auto& h : session->handlers) installed = installed || h.eventType == eventType;
            if (!installed) return VI_ERROR_HNDLR_NINSTALLED;
        }
        ViUInt16& enabled = session->enabled[eventType];
        if (enabled & mechanism) return VI_SUCCESS_EVENT_EN;
        // Switching between the two handler mechanisms replaces one with the other and keeps the
        // queue: VI_QUEUE | VI_HNDLR becomes VI_QUEUE | VI_SUSPEND_HNDLR.
        if (mechanism != VI_QUEUE) enabled &= static_cast<ViUInt16>(~(VI_HNDLR | VI_SUSPEND_HNDLR));
        enabled |= mechanism;
        return VI_SUCCESS;
    });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return Guard([&]() -> ViStatus {
        if (auto injected =
                Enter("viDisableEvent", {std::to_string(vi), doubles::Hex(eventType), std::to_string(mechanism)})) {
            return *injected;
        }
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.mutex);
        Session* session = doubles::visa::InstrumentOf(s, vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        if (eventType != VI_ALL_ENABLED_EVENTS && !doubles::visa::IsKnownEvent(eventType)) return VI_ERROR_INV_EVENT;
        // Unlike viEnableEvent this takes a combination of mechanisms, and one recognised bit is
        // enough.
        if ((mechanism & (VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR)) == 0) return VI_ERROR_INV_MECH;
        bool wasEnabled = false;
        for (auto& entry : session->enabled) {
            if (eventType != VI_ALL_ENABLED_EVENTS && entry.first != eventType) continue;
            // Read before the bits are cleared. One event type that had one of these mechanisms on
            // is enough for VI_SUCCESS; otherwise the call reports that they were already
            // disabled.
            wasEnabled = wasEnabled || (entry.second & mechanism) != 0;
            entry.second &= static_cast<ViUInt16>(~mechanism);
        }
        return wasEnabled ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
    });
}

}  // extern "C"
