// The one private interface between a session and the line it talks over. Each transport
// keeps its platform specifics (sockets, termios) in its own file.
#ifndef ZX_VISA_TRANSPORT_H
#define ZX_VISA_TRANSPORT_H

#include <cstddef>
#include <cstdint>

#include "attributes.h"
#include "io_wait.h"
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

    // Transport-specific attributes; VI_ERROR_NSUP_ATTR for those it does not know.
    virtual ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const = 0;
    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value) = 0;

    // Wakes every blocked wait; later waits fail at once.
    virtual void Cancel() = 0;
    virtual void Close() = 0;
};

}  // namespace zxvisa

#endif
