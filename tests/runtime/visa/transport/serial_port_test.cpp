// What only serial sessions do, on a pseudo-terminal: line settings applied to and read back
// from the tty, END_IN / END_OUT, the bytes waiting. What every stream transport does alike is
// in stream_io_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "visa_test_support.hpp"

namespace {

using visatest::PtyPair;

// The library opens the slave side of a pseudo-terminal as its serial line, while the test plays
// the device on the master side. That lets a test compare three views: what the library reports,
// what the tty holds and which bytes cross the line.
class SerialSession : public ::testing::Test {
protected:
    // The pseudo-terminal must exist first, because the resource name passed to viOpen is taken
    // from it.
    void SetUp() override {
        ASSERT_TRUE(pty_.Ok());
        ASSERT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm_, pty_.Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
    }
    // Closing the resource manager closes vi_ too, including the session that the last test opens
    // again.
    void TearDown() override { viClose(rm_); }

    // The master side reports the slave's line settings.
    termios Line() {
        termios t{};
        // EXPECT and not ASSERT, since an ASSERT macro needs a function returning void. On failure
        // the caller gets the zeroed struct and goes on.
        EXPECT_EQ(::tcgetattr(pty_.Master(), &t), 0);
        return t;
    }
    // An ASSERT in a helper leaves only the helper: the test is marked failed but continues with
    // its next statement.
    void MasterSends(const std::string& s) { ASSERT_TRUE(visatest::SendAll(pty_.Master(), s)); }
    ViStatus Read(size_t count, std::string* data) { return visatest::ReadText(vi_, count, data); }
    ViStatus Write(const std::string& s) { return visatest::WriteText(vi_, s); }

    PtyPair pty_;
    ViSession rm_ = VI_NULL;
    ViSession vi_ = VI_NULL;
};

TEST_F(SerialSession, OpensRawAt9600EightNoneOne) {
    // Holds only the 16-bit attributes, so one GetU16 loop can check them. The baud rate and the
    // time-out are 32 bits wide and are read separately below.
    struct Case {
        const char* name;
        ViAttr attr;
        ViUInt16 expected;
    } cases[] = {
        {"INTF_TYPE", VI_ATTR_INTF_TYPE, VI_INTF_ASRL},
        {"INTF_NUM", VI_ATTR_INTF_NUM, 0},
        {"DATA_BITS", VI_ATTR_ASRL_DATA_BITS, 8},
        {"PARITY", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
        {"STOP_BITS", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
        {"FLOW", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
        {"END_IN", VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
        {"END_OUT", VI_ATTR_ASRL_END_OUT, VI_ASRL_END_NONE},
        {"TERMCHAR_EN", VI_ATTR_TERMCHAR_EN, VI_FALSE},
        {"SEND_END_EN", VI_ATTR_SEND_END_EN, VI_TRUE},
    };
    for (const auto& c : cases) EXPECT_EQ(visatest::GetU16(vi_, c.attr), c.expected) << c.name;
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_ASRL_BAUD), 9600u);
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_TMO_VALUE), 2000u);
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_CLASS), "INSTR");
    EXPECT_EQ(visatest::GetString(vi_, VI_ATTR_RSRC_NAME), pty_.Resource());
    // Up to here the library was asked for its own view; from here on the tty itself is, so a
    // default that is reported but never applied would show.
    const termios t = Line();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // No parity, one stop bit and no hardware flow control are all expressed by cleared flags, so
    // one mask checks the three.
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);  // raw: no line editing, no echo
    // CLOCAL makes the tty ignore the modem control lines, so the session does not depend on a
    // carrier signal.
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
}

// Data bits and parity: Linux pseudo-terminals force CS8 without parity, so there the
// library must refuse the change and keep reporting what the line really holds.
TEST_F(SerialSession, LineSettingsReachTheTtyAndReadBack) {
    struct Case {
        const char* name;
        ViAttr attr;
        ViAttrState value;
        // True for the settings a pseudo-terminal may reject: 7 and 5 data bits and the four kinds
        // of parity. Anywhere else a refusal fails the test.
        bool lineMayRefuse;
        // Judges the tty's own flags, independently of what the attribute reads back. It is used
        // both ways: true after success, false after a refusal.
        bool (*onLine)(const termios&);
    } cases[] = {
        {"baud 115200", VI_ATTR_ASRL_BAUD, 115200, false, [](const termios& t) { return cfgetospeed(&t) == B115200; }},
        {"baud 4800", VI_ATTR_ASRL_BAUD, 4800, false, [](const termios& t) { return cfgetospeed(&t) == B4800; }},
        {"two stop bits", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO, false,
         [](const termios& t) { return (t.c_cflag & CSTOPB) != 0; }},
        {"one stop bit", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE, false,
         [](const termios& t) { return (t.c_cflag & CSTOPB) == 0; }},
        {"rts/cts", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_RTS_CTS, false,
         [](const termios& t) { return (t.c_cflag & CRTSCTS) != 0 && (t.c_iflag & IXON) == 0; }},
        {"xon/xoff", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF, false,
         [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF); }},
        {"both flows", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF | VI_ASRL_FLOW_RTS_CTS, false,
         [](const termios& t) { return (t.c_cflag & CRTSCTS) != 0 && (t.c_iflag & IXON) != 0; }},
        {"no flow", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE, false,
         [](const termios& t) { return (t.c_cflag & CRTSCTS) == 0 && (t.c_iflag & IXON) == 0; }},
        {"7 data bits", VI_ATTR_ASRL_DATA_BITS, 7, true, [](const termios& t) { return (t.c_cflag & CSIZE) == CS7; }},
        {"5 data bits", VI_ATTR_ASRL_DATA_BITS, 5, true, [](const termios& t) { return (t.c_cflag & CSIZE) == CS5; }},
        {"8 data bits", VI_ATTR_ASRL_DATA_BITS, 8, false, [](const termios& t) { return (t.c_cflag & CSIZE) == CS8; }},
        {"odd parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD, true,
         [](const termios& t) { return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | PARODD); }},
        {"even parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_EVEN, true,
         [](const termios& t) { return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == PARENB; }},
        {"mark parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_MARK, true,
         [](const termios& t) { return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | PARODD | CMSPAR); }},
        {"space parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_SPACE, true,
         [](const termios& t) { return (t.c_cflag & (PARENB | PARODD | CMSPAR)) == (PARENB | CMSPAR); }},
        {"no parity", VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE, false,
         [](const termios& t) { return (t.c_cflag & PARENB) == 0; }},
    };
    // The rows share one session and run in order, each starting from the line the previous one
    // left. "one stop bit" therefore really has to clear CSTOPB, and "no flow" has to undo both
    // kinds of flow control.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for every row, since earlier rows have changed the line.
        const termios before = Line();
        const ViStatus st = viSetAttribute(vi_, c.attr, c.value);
        // The baud rate is a 32-bit attribute and the others here are 16-bit, so each must be read
        // with its own width.
        const ViAttrState back =
            c.attr == VI_ATTR_ASRL_BAUD ? visatest::GetU32(vi_, c.attr) : visatest::GetU16(vi_, c.attr);
        // Either outcome is accepted, but status, tty and attribute must agree on it.
        if (st == VI_SUCCESS) {
            EXPECT_TRUE(c.onLine(Line()));
            EXPECT_EQ(back, c.value);
        } else {
            // For example, 7 data bits on a line that stays at CS8: the status must be
            // VI_ERROR_NSUP_ATTR_STATE, c_cflag must equal its earlier value, and the attribute
            // must not read 7.
            EXPECT_TRUE(c.lineMayRefuse) << st;
            EXPECT_EQ(st, VI_ERROR_NSUP_ATTR_STATE);
            // A refusal is wrong if the tty took the setting after all.
            EXPECT_FALSE(c.onLine(Line()));
            EXPECT_EQ(Line().c_cflag, before.c_cflag);
            EXPECT_NE(back, c.value);
        }
    }
}

TEST_F(SerialSession, UnsupportedLineSettingsAreRefusedAndLeaveTheLineAlone) {
    // Three kinds of refusal are told apart: a value the line cannot have, an attribute that can
    // only be read, and one that does not belong to a serial session.
    const visatest::SetAttributeCase cases[] = {
        {"odd baud", VI_ATTR_ASRL_BAUD, 12345, VI_ERROR_NSUP_ATTR_STATE},
        {"zero baud", VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE},
        {"9 data bits", VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
        {"4 data bits", VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
        {"1.5 stop bits", VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5, VI_ERROR_NSUP_ATTR_STATE},
        {"parity 5", VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
        {"dtr/dsr", VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR, VI_ERROR_NSUP_ATTR_STATE},
        {"end in break", VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK, VI_ERROR_NSUP_ATTR_STATE},
        {"end out 4", VI_ATTR_ASRL_END_OUT, 4, VI_ERROR_NSUP_ATTR_STATE},
        {"bytes waiting", VI_ATTR_ASRL_AVAIL_NUM, 0, VI_ERROR_ATTR_READONLY},
        {"socket only", VI_ATTR_TCPIP_NODELAY, VI_TRUE, VI_ERROR_NSUP_ATTR},
    };
    for (const auto& c : cases) EXPECT_EQ(viSetAttribute(vi_, c.attr, c.value), c.expected) << c.name;
    // Checked once after all rows, so a change made by any of them to speed, data bits or END_IN
    // and left in place would be seen here.
    const termios t = Line();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(visatest::GetU16(vi_, VI_ATTR_ASRL_END_IN), VI_ASRL_END_TERMCHAR);
}

// One read: the two settings that govern its end, the bytes the device sends, and what the call
// must return. The end mark stays in the data, so data equals sent in each case.
struct EndInCase {
    const char* name;
    ViUInt16 endIn;
    bool termcharEnabled;
    std::string sent;
    // A count of 10 is more than any row sends, so such a read has to end for another reason. The
    // row with 4 asks for exactly the bytes sent, and its first newline must pass without ending
    // the read.
    size_t count;
    ViStatus status;
    std::string data;
};

TEST_F(SerialSession, EndInDecidesWhatEndsARead) {
    // In the last-bit row, 'c' is 0x63 and becomes 0xE3 with the top bit set. The cast to char
    // keeps it a single byte in the string.
    const EndInCase cases[] = {
        {"termchar mode ignores TERMCHAR_EN", VI_ASRL_END_TERMCHAR, false, "1\n", 10, VI_SUCCESS_TERM_CHAR, "1\n"},
        {"no END, termchar off: only the count", VI_ASRL_END_NONE, false, "1\n2\n", 4, VI_SUCCESS_MAX_CNT, "1\n2\n"},
        {"no END, termchar on", VI_ASRL_END_NONE, true, "3\n", 10, VI_SUCCESS_TERM_CHAR, "3\n"},
        {"last bit marks END", VI_ASRL_END_LAST_BIT, false, std::string("ab") + static_cast<char>('c' | 0x80), 10,
         VI_SUCCESS, std::string("ab") + static_cast<char>('c' | 0x80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both attributes are set in every row because the session is shared; otherwise a row
        // would inherit the settings of the one before.
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_IN, c.endIn), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TERMCHAR_EN, c.termcharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
        // Each row must read all it sends, or the leftover would begin the next row's data.
        MasterSends(c.sent);
        std::string got;
        EXPECT_EQ(Read(c.count, &got), c.status);
        EXPECT_EQ(got, c.data);
    }
}

TEST_F(SerialSession, EndOutMarksTheEndOfEachWrite) {
    // The same "ab" is written each time, and only the mark added at its end differs. With the
    // last-bit mark nothing is appended: 'b' changes from 0x62 to 0xE2, so the length stays two.
    struct Case {
        const char* name;
        ViUInt16 endOut;
        // Switches the end mark off without touching END_OUT: the third row still selects the
        // termination character, yet only "ab" goes out.
        ViBoolean sendEnd;
        std::string expected;
    } cases[] = {
        {"none", VI_ASRL_END_NONE, VI_TRUE, "ab"},
        {"termchar", VI_ASRL_END_TERMCHAR, VI_TRUE, "ab\n"},
        {"termchar without SEND_END_EN", VI_ASRL_END_TERMCHAR, VI_FALSE, "ab"},
        {"last bit", VI_ASRL_END_LAST_BIT, VI_TRUE, std::string("a") + static_cast<char>('b' | 0x80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_ASRL_END_OUT, c.endOut), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS);
        ASSERT_EQ(Write("ab"), VI_SUCCESS);
        // Only the expected number of bytes is taken, so a surplus byte appears in the next row: a
        // newline wrongly added by "none" would make that row begin with "\n".
        EXPECT_EQ(visatest::ReceiveCount(pty_.Master(), c.expected.size()), c.expected);
    }
}

// The bytes waiting count the library's buffer and the tty's queue; a discard empties both.
TEST_F(SerialSession, BytesWaitingCountTheLineAndADiscardEmptiesIt) {
    MasterSends("stale\n");
    // Bounded wait until the line has the bytes (no timing assertion: just a deadline).
    for (int i = 0; i < 2000 && visatest::GetU32(vi_, VI_ATTR_ASRL_AVAIL_NUM) < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop also ends when its 2000 passes run out, so the count has to be checked again before
    // the test relies on it.
    ASSERT_EQ(visatest::GetU32(vi_, VI_ATTR_ASRL_AVAIL_NUM), 6u);
    std::string got;
    ASSERT_EQ(Read(2, &got), VI_SUCCESS_MAX_CNT);
    // Of six bytes two were read, so four remain, wherever they are. If the library had already
    // moved all six into its buffer, counting the tty's queue alone would give 0.
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_ASRL_AVAIL_NUM), 4u);
    EXPECT_EQ(viFlush(vi_, VI_READ_BUF_DISCARD), VI_SUCCESS);
    EXPECT_EQ(visatest::GetU32(vi_, VI_ATTR_ASRL_AVAIL_NUM), 0u);
}

// A line has one session at a time: a second open, from this process or another, is refused
// and does not disturb the first session's pending input; once the first closes, the line is free.
TEST_F(SerialSession, SecondOpenOfTheLineIsBusyAndLeavesTheFirstAlone) {
    // The input must be waiting before the second open is tried; bytes arriving later could not
    // show whether that open flushed the line.
    MasterSends("mine\n");
    for (int i = 0; i < 2000 && visatest::GetU32(vi_, VI_ATTR_ASRL_AVAIL_NUM) < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ViSession second = VI_NULL;
    EXPECT_EQ(viOpen(rm_, pty_.Resource().c_str(), VI_NO_LOCK, 2000, &second), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(second, VI_NULL);
    // Another process sees the line taken (the child only makes system calls after fork).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    if (child == 0) {
        // A fresh open is needed, because a descriptor inherited through fork shares the parent's
        // lock and would not conflict with it. O_NOCTTY keeps the tty from becoming the child's
        // controlling terminal, and O_NONBLOCK keeps the open from waiting for a carrier.
        const int fd = ::open(pty_.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        // Only EWOULDBLOCK proves that someone else holds the lock; a failed open or another error
        // ends as "not busy" and fails the test.
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(busy ? 0 : 1);
    }
    int childStatus = 0;
    // Reaps the child and also makes sure its attempt is over before the pending input is read.
    ASSERT_EQ(::waitpid(child, &childStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << "the other process could lock the line";

    std::string got;
    // Read after both attempts, so the whole line "mine\n" must have survived each of them.
    EXPECT_EQ(Read(64, &got), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(got, "mine\n");
    ASSERT_EQ(viClose(vi_), VI_SUCCESS);
    // The new session goes into vi_ under the same resource manager, so TearDown closes it as
    // usual.
    EXPECT_EQ(viOpen(rm_, pty_.Resource().c_str(), VI_NO_LOCK, 2000, &vi_), VI_SUCCESS);
}

}  // namespace
