// The one private interface between a session and the line it talks over. Each transport
// keeps its platform specifics (sockets, termios, RPC) in its own file.
//
// Two kinds of line plug in here:
// - byte streams (TCP socket, serial line) implement ReadSome/WriteAll and keep every default
//   of the message-protocol part: the session then frames replies by the termination
//   character and answers the instrument operations itself (or through IEEE 488.2 strings).
// - message-based instrument protocols (VXI-11, HiSLIP, USBTMC) derive from MessageTransport
//   (message_transport.hpp), which answers the byte-stream part from their messages; they
//   implement ReadChunk, WriteMessage and the instrument operations below.
//
// Rules every transport keeps:
// - Every blocking call gets one Deadline for the whole VISA call; a transport never restarts
//   the time-out per chunk or per protocol round trip. Waits go through IoWaiter (io_wait.h)
//   so that Cancel() wakes them.
// - Calls come from one thread at a time (the session serialises them under its I/O lock),
//   except Cancel(), which another thread may call at any time, and Close() after Cancel().
// - A call that fails with VI_ERROR_TMO leaves the line usable: the transport makes sure the
//   next exchange never sees a reply that belonged to the abandoned one.
// - Events (service requests) reach the session through the EventSink given to
//   EnableServiceRequests, from a thread of the library, never while the transport holds a
//   lock the session's I/O path also takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/attributes.hpp"
#include "transport/io_wait.hpp"
#include "vi_types.h"

namespace zxvisa {

// What ends a read, besides the requested count.
struct ReadTermination {
    bool termcharEnabled = false;  // this byte ends the read with VI_SUCCESS_TERM_CHAR
    uint8_t termchar = 0x0A;
    uint8_t endBitMask = 0;  // a byte with this bit set carries END (VI_SUCCESS)

    bool IsTermchar(uint8_t b) const { return termcharEnabled && b == termchar; }
    bool IsEnd(uint8_t b) const { return (b & endBitMask) != 0; }
    bool EndsMessage(uint8_t b) const { return IsTermchar(b) || IsEnd(b); }
};

// How the end of a written message is marked, where the line can mark it.
struct WriteEnd {
    bool sendEnd = true;
    uint8_t termchar = 0x0A;
};

// Where a transport delivers what the instrument raises on its own. The session implements
// it; RaiseEvent only queues the event and returns at once (no I/O, no session I/O lock), so it
// may be called from a protocol's receiving thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void RaiseEvent(ViEventType type) = 0;
};

// The interface-level remote/local requests a protocol may carry: the modes of
// viGpibControlREN, in its order, so that a protocol that can tell them apart gets them all.
enum class RemoteLocal {
    kDeassertRen,
    kAssertRen,
    kDeassertRenGoToLocal,
    kAssertRenAddress,
    kAssertRenLocalLockout,
    kAssertRenAddressLocalLockout,
    kGoToLocal,
};

// Whether the request leaves the device in remote (true) or local (false).
inline bool LeavesRemote(RemoteLocal mode) {
    return mode == RemoteLocal::kAssertRen || mode == RemoteLocal::kAssertRenAddress ||
           mode == RemoteLocal::kAssertRenLocalLockout || mode == RemoteLocal::kAssertRenAddressLocalLockout;
}

class Transport {
public:
    virtual ~Transport() = default;

    // Reads at least one byte into buf (*got > 0) or fails: VI_ERROR_TMO, VI_ERROR_CONN_LOST,
    // VI_ERROR_ABORT (session closing), VI_ERROR_IO.
    virtual ViStatus ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) = 0;
    // Writes all bytes or fails with the count written so far.
    virtual ViStatus WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) = 0;
    // Writes one message; the last chunk carries END where the line has a way to mark it.
    virtual ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                                  size_t* written) {
        (void)end;
        return WriteAll(data, length, deadline, written);
    }
    // Drops input that has arrived but not been read, without blocking.
    virtual ViStatus DiscardPendingInput() = 0;
    // Waits until written bytes have left (serial); nothing to do on a socket.
    virtual ViStatus DrainOutput(const Deadline& deadline) = 0;
    virtual ViStatus DiscardPendingOutput() = 0;
    // The device-clear stand-in of the line when no string protocol is in use.
    virtual ViStatus SendClearSignal() { return VI_SUCCESS; }
    // Bytes readable without blocking (not counting the session's own buffer).
    virtual size_t PendingInputBytes() const = 0;

    // Applies the transport's view on top of the session's termination-character settings.
    virtual ReadTermination Termination(bool termcharEnabled, uint8_t termchar) const {
        return ReadTermination{termcharEnabled, termchar, 0};
    }

    // ---- Message-based instrument protocols -------------------------------------------
    // True when the line carries messages with an END indicator and the operations below.
    virtual bool MessageBased() const { return false; }

    // Reads part of one message into buf: at least one byte, or none when *end is set (an
    // empty message). *end tells that the transport's END indicator came with the last byte
    // delivered. rules.termcharEnabled asks the device to stop after rules.termchar as well
    // (the session still checks every byte, so a device that ignores the request is harmless).
    // A byte stream has no END: the default reads what is there.
    virtual ViStatus ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                               size_t* got, bool* end) {
        (void)rules;
        *end = false;
        return ReadSome(buf, capacity, deadline, got);
    }

    // True where sending a new message makes the unread rest of the last reply stale (HiSLIP's
    // synchronized mode): the session then drops what it has buffered of that reply.
    virtual bool NewMessageDropsUnreadReply() const { return false; }

    // The device's status byte (serial poll). VI_ERROR_NSUP_OPER where the line has none;
    // the session then falls back to "*STB?" when VI_ATTR_IO_PROT asks for 488.2 strings.
    virtual ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status) {
        (void)deadline;
        (void)status;
        return VI_ERROR_NSUP_OPER;
    }
    // Device clear: the device empties its input and output buffers; the transport drops
    // anything of the old exchange still on the way. VI_ERROR_NSUP_OPER where the line has none.
    virtual ViStatus DeviceClear(const Deadline& deadline) {
        (void)deadline;
        return VI_ERROR_NSUP_OPER;
    }
    // Trigger message (GET). VI_ERROR_NSUP_OPER where the line has none.
    virtual ViStatus AssertTrigger(const Deadline& deadline) {
        (void)deadline;
        return VI_ERROR_NSUP_OPER;
    }
    // The device's own exclusive lock, taken on top of the library's lock so that other hosts
    // are kept out too; the device waits up to lockTimeoutMs for it. VI_ERROR_RSRC_LOCKED when
    // another link holds it past that time. Lines without device locks succeed at once.
    virtual ViStatus LockDevice(ViUInt32 lockTimeoutMs, const Deadline& deadline) {
        (void)lockTimeoutMs;
        (void)deadline;
        return VI_SUCCESS;
    }
    virtual ViStatus UnlockDevice(const Deadline& deadline) {
        (void)deadline;
        return VI_SUCCESS;
    }
    // The device's shared lock under the session's key, where the protocol has one (HiSLIP);
    // taken on a session's first shared lock and released with its last.
    virtual ViStatus LockDeviceShared(const std::string& key, ViUInt32 lockTimeoutMs, const Deadline& deadline) {
        (void)key;
        (void)lockTimeoutMs;
        (void)deadline;
        return VI_SUCCESS;
    }
    virtual ViStatus UnlockDeviceShared(const Deadline& deadline) {
        (void)deadline;
        return VI_SUCCESS;
    }
    // Remote/local state. VI_ERROR_NSUP_OPER where the line has none.
    virtual ViStatus SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) {
        (void)mode;
        (void)deadline;
        return VI_ERROR_NSUP_OPER;
    }
    // Starts (sink set) or stops (sink empty) the delivery of service requests. After a call
    // that stops them returns, the transport never calls the old sink again. Lines that never
    // raise a service request accept both and deliver nothing.
    virtual ViStatus EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                           const Deadline& deadline) {
        (void)sink;
        (void)enable;
        (void)deadline;
        return VI_SUCCESS;
    }

    // Transport-specific attributes; VI_ERROR_NSUP_ATTR for those it does not know.
    virtual ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const = 0;
    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value) = 0;

    // Wakes every blocked wait; later waits fail at once (VI_ERROR_ABORT). Any thread.
    virtual void Cancel() = 0;
    // Ends the connection (a protocol says goodbye within a short bound of its own) and
    // releases every descriptor. Called once, after Cancel().
    virtual void Close() = 0;
};

}  // namespace zxvisa
