/*
 * Runs a session over a tty: Open() locks the line, puts it in raw 9600 8N1 mode and hands out the
 * port, after which reads and writes use a non-blocking descriptor and wait in waiter_ under the
 * caller's deadline. Baud rate, framing and flow control are kept in the kernel's termios alone,
 * read afresh by GetAttribute() and changed through ChangeLine(), which verifies and rolls back.
 * The END modes, endIn_ and endOut_, live in the object and steer Termination() and
 * WriteMessage(). Attributes that GetAttribute() and SetAttribute() do not handle themselves pass
 * on to the line-attribute pair.
 */
#include "transport/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "vi_visa.h"

namespace zxvisa {
namespace {

struct BaudEntry {
    ViUInt32 rate;
    speed_t code;
};

// Searched in both directions: BaudCode() to set a speed, BaudRate() to report one. A rate has to
// be listed here to be accepted.
const BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// Exact match only: 9601 is refused, not rounded to 9600, and *code is then left alone.
bool BaudCode(uint64_t rate, speed_t* code) {
    for (const auto& e : kBauds)
        if (e.rate == rate) {
            *code = e.code;
            return true;
        }
    return false;
}

ViUInt32 BaudRate(speed_t code) {
    for (const auto& e : kBauds)
        if (e.code == code) return e.rate;
    return 0;
}

ViStatus OpenErrorStatus(int err) {
    switch (err) {
        // A path that leads to no tty (missing, a directory, a name too long to exist).
        case ENOENT:
        case ENXIO:
        case ENODEV:
        case ENOTTY:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return VI_ERROR_RSRC_NFOUND;
        case EBUSY:
            return VI_ERROR_RSRC_BUSY;
        // A path that exists but may not be opened (EACCES) ends up here, so the caller can tell
        // it from a missing device.
        default:
            return VI_ERROR_SYSTEM_ERROR;
    }
}

}  // namespace

// The lock comes before the first termios call and the flush, so a refused open disturbs nothing
// for the session that holds the line. *out is set as the last step; a failure before it leaves
// the caller's pointer as it was.
ViStatus SerialPort::Open(const std::string& path, std::unique_ptr<Transport>* out) {
    // O_NONBLOCK keeps open() from waiting for a carrier and later writes from blocking on a full
    // queue; O_NOCTTY keeps the tty from becoming the controlling terminal of the process.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return OpenErrorStatus(errno);
    // One session per line: another session, of this process or another, that flushed the line
    // and read from it would take the first one's replies. The lock belongs to this open file
    // and goes with its close (or the process), before anything here touches the line.
    if (RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0)
        return errno == EWOULDBLOCK ? VI_ERROR_RSRC_BUSY : VI_ERROR_SYSTEM_ERROR;
    termios tio{};
    if (::tcgetattr(fd.Get(), &tio) != 0) return VI_ERROR_RSRC_NFOUND;  // not a tty
    ::cfmakeraw(&tio);
    // CLOCAL makes the driver ignore the carrier line, so a cable without DCD works; CREAD turns
    // the receiver on.
    tio.c_cflag |= CLOCAL | CREAD;
    // cfmakeraw() leaves stop bits and hardware flow control as it found them. Clearing them here,
    // with the software flow control bits below, starts each session from the same settings
    // whoever used the line before.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads never block in the driver: poll() does the waiting, with the deadline.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    if (RetryOnEintr([&] { return ::tcsetattr(fd.Get(), TCSANOW, &tio); }) != 0) return VI_ERROR_SYSTEM_ERROR;
    // Input that arrived before we opened the line answers nobody's query; output still queued
    // was written by an earlier user of the line and stays theirs.
    ::tcflush(fd.Get(), TCIFLUSH);
    std::unique_ptr<SerialPort> port(new SerialPort(std::move(fd)));
    if (!port->waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    *out = std::move(port);
    return VI_SUCCESS;
}

// poll() comes first and read() second, so an empty read is taken as a lost line and not as a
// quiet one. For the same reason capacity must be above zero. One successful read() ends the call,
// even if it gives only part of a message.
ViStatus SerialPort::ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
    *got = 0;
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    for (;;) {
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(fd_.Get(), POLLIN, deadline, &revents));
        if (waited < VI_SUCCESS) return waited;
        const ssize_t n = RetryOnEintr([&] { return ::read(fd_.Get(), buf, capacity); });
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return VI_SUCCESS;
        }
        // With CLOCAL set only a vanished device (USB adapter unplugged, pty master closed)
        // reports a hang-up or an empty read after poll() said readable.
        if (n == 0 || errno == EIO || (revents & (POLLHUP | POLLERR))) return VI_ERROR_CONN_LOST;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
    }
}

// Writes first and waits only when the driver's queue takes nothing, so even an expired deadline
// lets through what fits. *written is kept current after each partial write: if 10 of 16 bytes are
// taken and the wait then times out, the caller gets VI_ERROR_TMO and 10.
ViStatus SerialPort::WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) {
    *written = 0;
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    while (*written < length) {
        const ssize_t n = RetryOnEintr([&] { return ::write(fd_.Get(), data + *written, length - *written); });
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EIO || errno == ENXIO)) return VI_ERROR_CONN_LOST;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(fd_.Get(), POLLOUT, deadline, &revents));
        if (waited < VI_SUCCESS) return waited;
    }
    return VI_SUCCESS;
}

// The mask is the highest data bit of the present character size: 8 bits give 1 << 7 = 0x80, 7
// bits give 1 << 6 = 0x40. The line is asked each time, so a change of VI_ATTR_ASRL_DATA_BITS is
// followed; an unreadable setting falls back to 0x80.
uint8_t SerialPort::DataBitMask() const {
    AttrValue bits;
    if (GetAttribute(VI_ATTR_ASRL_DATA_BITS, &bits) != VI_SUCCESS || bits.number < 5 || bits.number > 8) return 0x80;
    return static_cast<uint8_t>(1u << (bits.number - 1));
}

ViStatus SerialPort::WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                                  size_t* written) {
    // Empty messages take this way too: they have no last byte to mark, and copy.back() below
    // would be undefined.
    if (!end.sendEnd || endOut_ == VI_ASRL_END_NONE || length == 0) return WriteAll(data, length, deadline, written);
    if (endOut_ == VI_ASRL_END_LAST_BIT) {
        // The caller's buffer is const, so the bit is set in a copy. With 8 data bits a last byte
        // of 0x0A leaves as 0x8A.
        std::vector<uint8_t> copy(data, data + length);
        copy.back() = static_cast<uint8_t>(copy.back() | DataBitMask());
        return WriteAll(copy.data(), copy.size(), deadline, written);
    }
    ViStatus st = WriteAll(data, length, deadline, written);
    if (st < 0) return st;
    if (endOut_ == VI_ASRL_END_TERMCHAR) {
        // The added byte is counted apart, so *written never exceeds the length the caller passed
        // in.
        size_t extra = 0;
        return WriteAll(&end.termchar, 1, deadline, &extra);
    }
    // VI_ASRL_END_BREAK: the break follows the last byte once it has left.
    st = DrainOutput(deadline);
    if (st < 0) return st;
    // Duration 0 asks for the standard break, a quarter to half a second on a real line, which the
    // deadline does not bound.
    return ::tcsendbreak(fd_.Get(), 0) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

ViStatus SerialPort::DiscardPendingInput() {
    if (fd_.Valid()) ::tcflush(fd_.Get(), TCIFLUSH);
    return VI_SUCCESS;
}

ViStatus SerialPort::DiscardPendingOutput() {
    if (fd_.Valid()) ::tcflush(fd_.Get(), TCOFLUSH);
    return VI_SUCCESS;
}

ViStatus SerialPort::DrainOutput(const Deadline& deadline) {
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    // tcdrain() has no time-out, so wait for the output queue to empty first, bounded by
    // the deadline; a stalled flow control then gives VI_ERROR_TMO instead of a hang.
    for (;;) {
        int queued = 0;
        // If the driver cannot report a queue length, the loop ends here and tcdrain() does all
        // the waiting.
        if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (deadline.Expired()) return VI_ERROR_TMO;
        if (waiter_.Cancelled()) return VI_ERROR_ABORT;
        // Sleeps instead of polling for POLLOUT, which only tells that the queue has room, not
        // that it is empty.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return RetryOnEintr([&] { return ::tcdrain(fd_.Get()); }) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

// Flushes both directions before the break, so that neither queued commands nor unread replies in
// the driver survive the clear. The session's own buffer is not touched here.
ViStatus SerialPort::SendClearSignal() {
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    ::tcflush(fd_.Get(), TCIOFLUSH);
    return ::tcsendbreak(fd_.Get(), 0) == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

size_t SerialPort::PendingInputBytes() const {
    int n = 0;
    if (!fd_.Valid() || ::ioctl(fd_.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

ReadTermination SerialPort::Termination(bool termcharEnabled, uint8_t termchar) const {
    ReadTermination t{termcharEnabled, termchar, 0};
    // In END_IN = TERMCHAR mode the termination character is the line's END, whatever
    // VI_ATTR_TERMCHAR_EN says.
    if (endIn_ == VI_ASRL_END_TERMCHAR) t.termcharEnabled = true;
    // Any byte with the top data bit set then ends the message: at 7 data bits 0x41 does (0x41 &
    // 0x40 is nonzero), while 0x31 does not.
    if (endIn_ == VI_ASRL_END_LAST_BIT) t.endBitMask = DataBitMask();
    return t;
}

namespace {

// The modem line an attribute names, as a TIOCM_* bit; 0 for any other attribute.
int ModemLine(ViAttr attribute) {
    switch (attribute) {
        case VI_ATTR_ASRL_CTS_STATE:
            return TIOCM_CTS;
        case VI_ATTR_ASRL_DCD_STATE:
            return TIOCM_CAR;
        case VI_ATTR_ASRL_DSR_STATE:
            return TIOCM_DSR;
        case VI_ATTR_ASRL_RI_STATE:
            return TIOCM_RNG;
        case VI_ATTR_ASRL_DTR_STATE:
            return TIOCM_DTR;
        case VI_ATTR_ASRL_RTS_STATE:
            return TIOCM_RTS;
        default:
            return 0;
    }
}

// Goes through the signed type so that a negative state keeps its 16-bit pattern: -1 becomes
// 0xFFFF.
AttrValue LineState(int state) { return AttrValue::U16(static_cast<ViUInt16>(static_cast<ViInt16>(state))); }

}  // namespace

ViStatus SerialPort::GetLineAttribute(ViAttr attribute, AttrValue* value) const {
    if (const int line = ModemLine(attribute)) {
        // A line without modem lines (a pseudo-terminal) cannot tell.
        int bits = 0;
        if (!fd_.Valid() || ::ioctl(fd_.Get(), TIOCMGET, &bits) != 0) {
            *value = LineState(VI_STATE_UNKNOWN);
        } else {
            *value = LineState((bits & line) ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
        }
        return VI_SUCCESS;
    }
    switch (attribute) {
        case VI_ATTR_ASRL_DISCARD_NULL:
            *value = AttrValue::Bool(false);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_ALLOW_TRANSMIT:
            *value = AttrValue::Bool(true);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_BREAK_STATE:
            *value = LineState(breakAsserted_ ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_BREAK_LEN:
            *value = AttrValue::U16(breakLenMs_);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_REPLACE_CHAR:
            *value = AttrValue::U8(replaceChar_);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_WIRE_MODE:
            *value = AttrValue::U16(VI_ASRL_WIRE_232_DTE);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_XON_CHAR:
        case VI_ATTR_ASRL_XOFF_CHAR: {
            termios tio{};
            if (!fd_.Valid() || ::tcgetattr(fd_.Get(), &tio) != 0) return VI_ERROR_SYSTEM_ERROR;
            *value = AttrValue::U8(tio.c_cc[attribute == VI_ATTR_ASRL_XON_CHAR ? VSTART : VSTOP]);
            return VI_SUCCESS;
        }
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus SerialPort::SetLineAttribute(ViAttr attribute, ViAttrState value) {
    const int line = ModemLine(attribute);
    if (line == TIOCM_DTR || line == TIOCM_RTS) {
        const ViAttrState asserted = VI_STATE_ASSERTED;
        if (value != asserted && value != VI_STATE_UNASSERTED) return VI_ERROR_NSUP_ATTR_STATE;
        int bits = line;
        if (!fd_.Valid() || ::ioctl(fd_.Get(), value == asserted ? TIOCMBIS : TIOCMBIC, &bits) != 0)
            return VI_ERROR_NSUP_ATTR_STATE;
        return VI_SUCCESS;
    }
    if (line != 0) return VI_ERROR_ATTR_READONLY;  // the lines the other end drives
    switch (attribute) {
        // A state the port cannot change still accepts the value it already has: VI_FALSE
        // succeeds, VI_TRUE is refused as unsupported. VI_ATTR_ASRL_ALLOW_TRANSMIT below works the
        // same way with VI_TRUE. Both have to agree with the constants GetLineAttribute() reports.
        case VI_ATTR_ASRL_DISCARD_NULL:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            return value == VI_FALSE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_ASRL_ALLOW_TRANSMIT:
            if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
            return value == VI_TRUE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_ASRL_BREAK_STATE: {
            if (value != VI_STATE_ASSERTED && value != VI_STATE_UNASSERTED) return VI_ERROR_NSUP_ATTR_STATE;
            const bool assert = value == VI_STATE_ASSERTED;
            if (!fd_.Valid() || ::ioctl(fd_.Get(), assert ? TIOCSBRK : TIOCCBRK) != 0) return VI_ERROR_NSUP_ATTR_STATE;
            // Recorded only after the driver took it, as GetLineAttribute() reports this flag and
            // does not ask the line.
            breakAsserted_ = assert;
            return VI_SUCCESS;
        }
        case VI_ATTR_ASRL_BREAK_LEN:
            // Checking the range before the cast keeps a wide value from being cut to a valid one:
            // 65537 would become 1.
            if (value < 1 || value > 500) return VI_ERROR_NSUP_ATTR_STATE;
            breakLenMs_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_REPLACE_CHAR:
            if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            replaceChar_ = static_cast<uint8_t>(value);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_WIRE_MODE:
            return value == VI_ASRL_WIRE_232_DTE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
        case VI_ATTR_ASRL_XON_CHAR:
        case VI_ATTR_ASRL_XOFF_CHAR: {
            if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            const int slot = attribute == VI_ATTR_ASRL_XON_CHAR ? VSTART : VSTOP;
            const auto c = static_cast<cc_t>(value);
            return ChangeLine([&](termios& t) { t.c_cc[slot] = c; },
                              [&](const termios& t) { return t.c_cc[slot] == c; });
        }
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

// The END modes come from the object and need no open line. The framing attributes are read from
// termios on each call, so a change made through another descriptor is seen too.
ViStatus SerialPort::GetAttribute(ViAttr attribute, AttrValue* value) const {
    if (attribute == VI_ATTR_ASRL_END_IN) {
        *value = AttrValue::U16(endIn_);
        return VI_SUCCESS;
    }
    if (attribute == VI_ATTR_ASRL_END_OUT) {
        *value = AttrValue::U16(endOut_);
        return VI_SUCCESS;
    }
    termios tio{};
    const bool known = attribute == VI_ATTR_ASRL_BAUD || attribute == VI_ATTR_ASRL_DATA_BITS ||
                       attribute == VI_ATTR_ASRL_PARITY || attribute == VI_ATTR_ASRL_STOP_BITS ||
                       attribute == VI_ATTR_ASRL_FLOW_CNTRL;
    if (!known) return GetLineAttribute(attribute, value);
    if (!fd_.Valid() || ::tcgetattr(fd_.Get(), &tio) != 0) return VI_ERROR_SYSTEM_ERROR;
    switch (attribute) {
        case VI_ATTR_ASRL_BAUD:
            *value = AttrValue::U32(BaudRate(::cfgetospeed(&tio)));
            return VI_SUCCESS;
        case VI_ATTR_ASRL_DATA_BITS: {
            const tcflag_t size = tio.c_cflag & CSIZE;
            *value = AttrValue::U16(size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8);
            return VI_SUCCESS;
        }
        case VI_ATTR_ASRL_PARITY: {
            ViUInt16 p = VI_ASRL_PAR_NONE;
            if (tio.c_cflag & PARENB) {
                const bool odd = (tio.c_cflag & PARODD) != 0;
                // CMSPAR changes the meaning of PARODD: the parity bit is then constant, 1 (mark)
                // with PARODD and 0 (space) without it.
                if (tio.c_cflag & CMSPAR)
                    p = odd ? VI_ASRL_PAR_MARK : VI_ASRL_PAR_SPACE;
                else
                    p = odd ? VI_ASRL_PAR_ODD : VI_ASRL_PAR_EVEN;
            }
            *value = AttrValue::U16(p);
            return VI_SUCCESS;
        }
        case VI_ATTR_ASRL_STOP_BITS:
            *value = AttrValue::U16((tio.c_cflag & CSTOPB) ? VI_ASRL_STOP_TWO : VI_ASRL_STOP_ONE);
            return VI_SUCCESS;
        default: {  // VI_ATTR_ASRL_FLOW_CNTRL
            ViUInt16 f = VI_ASRL_FLOW_NONE;
            if (tio.c_iflag & IXON) f |= VI_ASRL_FLOW_XON_XOFF;
            if (tio.c_cflag & CRTSCTS) f |= VI_ASRL_FLOW_RTS_CTS;
            *value = AttrValue::U16(f);
            return VI_SUCCESS;
        }
    }
}

// Edits a copy of the present settings, so fields that change does not touch keep their values.
// check must test only the fields that change set: a driver may adjust others, and a full
// comparison would then refuse a change that took.
template <typename Change, typename Check>
ViStatus SerialPort::ChangeLine(Change change, Check check) {
    if (!fd_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    termios before{};
    if (::tcgetattr(fd_.Get(), &before) != 0) return VI_ERROR_SYSTEM_ERROR;
    termios after = before;
    change(after);
    // TCSANOW acts at once, without waiting for queued output; a caller that wants earlier bytes
    // sent under the old settings has to drain first.
    if (RetryOnEintr([&] { return ::tcsetattr(fd_.Get(), TCSANOW, &after); }) != 0) return VI_ERROR_NSUP_ATTR_STATE;
    // tcsetattr() succeeds when any part of the change was taken: check ours was.
    termios now{};
    if (::tcgetattr(fd_.Get(), &now) != 0) return VI_ERROR_SYSTEM_ERROR;
    if (!check(now)) {
        // Puts back the whole earlier state, so that a half-taken change does not linger. The
        // result is ignored because the answer is a refusal either way.
        RetryOnEintr([&] { return ::tcsetattr(fd_.Get(), TCSANOW, &before); });
        return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
}

ViStatus SerialPort::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_ASRL_BAUD: {
            speed_t code = 0;
            if (!BaudCode(value, &code)) return VI_ERROR_NSUP_ATTR_STATE;
            return ChangeLine(
                [&](termios& t) {
                    ::cfsetispeed(&t, code);
                    ::cfsetospeed(&t, code);
                },
                [&](const termios& t) { return ::cfgetospeed(&t) == code; });
        }
        case VI_ATTR_ASRL_DATA_BITS: {
            if (value < 5 || value > 8) return VI_ERROR_NSUP_ATTR_STATE;
            const tcflag_t size = value == 5 ? CS5 : value == 6 ? CS6 : value == 7 ? CS7 : CS8;
            return ChangeLine([&](termios& t) { t.c_cflag = (t.c_cflag & ~CSIZE) | size; },
                              [&](const termios& t) { return (t.c_cflag & CSIZE) == size; });
        }
        case VI_ATTR_ASRL_PARITY: {
            tcflag_t bits = 0;
            switch (value) {
                case VI_ASRL_PAR_NONE:
                    bits = 0;
                    break;
                case VI_ASRL_PAR_ODD:
                    bits = PARENB | PARODD;
                    break;
                case VI_ASRL_PAR_EVEN:
                    bits = PARENB;
                    break;
                case VI_ASRL_PAR_MARK:
                    bits = PARENB | PARODD | CMSPAR;
                    break;
                case VI_ASRL_PAR_SPACE:
                    bits = PARENB | CMSPAR;
                    break;
                default:
                    return VI_ERROR_NSUP_ATTR_STATE;
            }
            // All three bits are cleared before the new ones go in; otherwise going from odd to
            // even would leave PARODD set and the line would stay odd.
            const tcflag_t mask = PARENB | PARODD | CMSPAR;
            return ChangeLine([&](termios& t) { t.c_cflag = (t.c_cflag & ~mask) | bits; },
                              [&](const termios& t) { return (t.c_cflag & mask) == bits; });
        }
        case VI_ATTR_ASRL_STOP_BITS: {
            if (value != VI_ASRL_STOP_ONE && value != VI_ASRL_STOP_TWO) return VI_ERROR_NSUP_ATTR_STATE;
            const tcflag_t bits = value == VI_ASRL_STOP_TWO ? CSTOPB : 0;
            return ChangeLine([&](termios& t) { t.c_cflag = (t.c_cflag & ~CSTOPB) | bits; },
                              [&](const termios& t) { return (t.c_cflag & CSTOPB) == bits; });
        }
        case VI_ATTR_ASRL_FLOW_CNTRL: {
            // Any bit besides these two refuses the whole value, so an unsupported mode is not
            // dropped silently while the rest is applied. Both bits together are allowed.
            if (value & ~static_cast<ViAttrState>(VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS))
                return VI_ERROR_NSUP_ATTR_STATE;
            const bool xon = (value & VI_ASRL_FLOW_XON_XOFF) != 0;
            const bool rts = (value & VI_ASRL_FLOW_RTS_CTS) != 0;
            return ChangeLine(
                [&](termios& t) {
                    t.c_iflag &= ~(IXON | IXOFF | IXANY);
                    if (xon) {
                        t.c_iflag |= IXON | IXOFF;
                        // Turning XON/XOFF on resets both characters to 0x11 and 0x13, so others
                        // set through VI_ATTR_ASRL_XON_CHAR and VI_ATTR_ASRL_XOFF_CHAR have to be
                        // written after this attribute.
                        t.c_cc[VSTART] = 0x11;
                        t.c_cc[VSTOP] = 0x13;
                    }
                    t.c_cflag &= ~CRTSCTS;
                    if (rts) t.c_cflag |= CRTSCTS;
                },
                [&](const termios& t) {
                    return ((t.c_iflag & IXON) != 0) == xon && ((t.c_cflag & CRTSCTS) != 0) == rts;
                });
        }
        case VI_ATTR_ASRL_END_IN:
            // A break cannot be told from data in raw mode, so END_IN = BREAK is refused.
            if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_LAST_BIT && value != VI_ASRL_END_TERMCHAR)
                return VI_ERROR_NSUP_ATTR_STATE;
            endIn_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_END_OUT:
            // Relies on VI_ASRL_END_BREAK being the highest of the END constants, so that one
            // comparison covers the accepted modes.
            if (value > VI_ASRL_END_BREAK) return VI_ERROR_NSUP_ATTR_STATE;
            endOut_ = static_cast<ViUInt16>(value);
            return VI_SUCCESS;
        case VI_ATTR_ASRL_AVAIL_NUM:
            return VI_ERROR_ATTR_READONLY;
        default:
            return SetLineAttribute(attribute, value);
    }
}

}  // namespace zxvisa
