// viPrintf / viScanf / viQueryf conversions, against a socket peer, including the two
// query formats the driver relies on fed with odd replies.
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>

#include "visa_test_support.hpp"

namespace {

using visatest::Fd;
using visatest::TcpListener;

// Every test gets a connected socket session in vi_ and plays the instrument through peer_. The
// time-out is cut to 200 ms, so the cases that expect VI_ERROR_TMO end quickly; it can only be set
// once the base SetUp has opened the session.
class FormattedIo : public visatest::SocketPeerTest {
protected:
    void SetUp() override {
        SocketPeerTest::SetUp();
        ASSERT_EQ(viSetAttribute(vi_, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    }
    // Whatever the session sent, ended by a marker written after it.
    std::string Sent() {
        // The marker follows whatever was printed, so the receive ends as soon as it arrives, even
        // when the format was refused and "#" is all that comes. An expected text must therefore
        // not contain "#" itself.
        ViUInt32 n = 0;
        viWrite(vi_, reinterpret_cast<ViConstBuf>("#"), 1, &n);
        std::string s = visatest::ReceiveUntil(peer_.Get(), "#");
        return s.empty() ? s : s.substr(0, s.size() - 1);
    }
    std::string NextMessage() {
        // Makes one viRead and ignores its status: the callers compare the text alone. The string
        // is built from the count, so a zero byte in the reply would not cut it short.
        char buf[512] = {};
        ViUInt32 n = 0;
        viRead(vi_, reinterpret_cast<ViPBuf>(buf), sizeof buf - 1, &n);
        return std::string(buf, n);
    }
};

// The call sits in a closure because viPrintf is variadic: the argument types under test are fixed
// only where the call is written out.
struct PrintCase {
    const char* name;
    std::function<ViStatus(ViSession)> call;
    ViStatus status;
    std::string sent;
};

TEST_F(FormattedIo, PrintfConversions) {
    // Some results worth working out: "%hd" keeps the low 16 bits, 70000 - 65536 = 4464. "%*d"
    // takes 3 as the width and 1 as the value. "%.*f" with precision 1 turns 2.25 into 2.2,
    // because 2.25 is exact in binary and the tie goes to the even digit. "%#.0f" keeps the point
    // of "2.", and the width of "%08.3f" counts sign and point, so "-001.500" is eight characters.
    const PrintCase cases[] = {
        {"integers", [](ViSession vi) { return viPrintf(vi, "%d,%i,%u,%x,%X,%o\n", -5, 7, 4000000000u, 255, 255, 8); },
         VI_SUCCESS, "-5,7,4000000000,ff,FF,10\n"},
        // 'l' is 32 bits: a following argument must not be swallowed on LP64.
        {"l is ViInt32", [](ViSession vi) { return viPrintf(vi, "%ld %d\n", static_cast<ViInt32>(-1), 42); },
         VI_SUCCESS, "-1 42\n"},
        {"ll is ViInt64",
         [](ViSession vi) { return viPrintf(vi, "%lld %llu\n", std::numeric_limits<ViInt64>::min(), ~0ull); },
         VI_SUCCESS, "-9223372036854775808 18446744073709551615\n"},
        {"h narrows", [](ViSession vi) { return viPrintf(vi, "%hd\n", 70000); }, VI_SUCCESS, "4464\n"},
        {"reals", [](ViSession vi) { return viPrintf(vi, "%f %e %g %.12g\n", 1.5, 1500.0, 0.0001, 1.0 / 3); },
         VI_SUCCESS, "1.500000 1.500000e+03 0.0001 0.333333333333\n"},
        {"flags and widths",
         [](ViSession vi) { return viPrintf(vi, "[%5.2f|%-4d|%+d|%04x|%*d|%.*f]", 3.14159, 7, 3, 10, 3, 1, 1, 2.25); },
         VI_SUCCESS, "[ 3.14|7   |+3|000a|  1|2.2]"},
        {"text", [](ViSession vi) { return viPrintf(vi, "CONF:%s %c%%\n", "VOLT", 'x'); }, VI_SUCCESS,
         "CONF:VOLT x%\n"},
        {"long string", [](ViSession vi) { return viPrintf(vi, "%s", std::string(10000, 'q').c_str()); }, VI_SUCCESS,
         std::string(10000, 'q')},
        {"alternate forms", [](ViSession vi) { return viPrintf(vi, "%#x %#o %#.0f %08.3f\n", 255, 8, 2.0, -1.5); },
         VI_SUCCESS, "0xff 010 2. -001.500\n"},
        // Flags C leaves undefined for the conversion never reach the C library.
        {"alternate text", [](ViSession vi) { return viPrintf(vi, "%#s", "x"); }, VI_ERROR_NSUP_FMT, ""},
        {"zero-padded text", [](ViSession vi) { return viPrintf(vi, "%05s", "x"); }, VI_ERROR_NSUP_FMT, ""},
        {"zero-padded char", [](ViSession vi) { return viPrintf(vi, "%02c", 'x'); }, VI_ERROR_NSUP_FMT, ""},
        {"char precision", [](ViSession vi) { return viPrintf(vi, "%.3c", 'x'); }, VI_ERROR_NSUP_FMT, ""},
        {"alternate decimal", [](ViSession vi) { return viPrintf(vi, "%#d", 1); }, VI_ERROR_NSUP_FMT, ""},
        {"binary block", [](ViSession vi) { return viPrintf(vi, "A%bB", 1); }, VI_ERROR_NSUP_FMT, ""},
        {"pointer", [](ViSession vi) { return viPrintf(vi, "%p", static_cast<void*>(nullptr)); }, VI_ERROR_NSUP_FMT,
         ""},
        {"count", [](ViSession vi) { return viPrintf(vi, "%n", static_cast<int*>(nullptr)); }, VI_ERROR_NSUP_FMT, ""},
        {"long double", [](ViSession vi) { return viPrintf(vi, "%Lf", 1.0L); }, VI_ERROR_NSUP_FMT, ""},
        {"char width", [](ViSession vi) { return viPrintf(vi, "%hhd", 1); }, VI_ERROR_NSUP_FMT, ""},
        {"wide string", [](ViSession vi) { return viPrintf(vi, "%ls", L"x"); }, VI_ERROR_NSUP_FMT, ""},
        {"dangling percent", [](ViSession vi) { return viPrintf(vi, "abc%"); }, VI_ERROR_INV_FMT, ""},
        {"null string", [](ViSession vi) { return viPrintf(vi, "%s", static_cast<const char*>(nullptr)); },
         VI_ERROR_INV_PARAMETER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(vi_), c.status);
        // For a refused format the empty string shows that the text before the bad conversion was
        // held back too: neither the "A" of "A%bB" nor the "abc" of "abc%" goes out. Reading here
        // also empties the peer for the next case.
        EXPECT_EQ(Sent(), c.sent);
    }
}

TEST_F(FormattedIo, PrintfUsesThePointWhateverTheLocale) {
    locale_t comma = ::newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (!comma) GTEST_SKIP() << "no de_DE locale installed";
    // uselocale changes the calling thread only. The old locale is put back before the new one is
    // freed, as a locale still in use must not be freed.
    const locale_t before = ::uselocale(comma);
    // Under this locale the C library would print "2,5". The checks up to the restore are EXPECTs,
    // since an ASSERT would return early and leave the thread in the German locale.
    EXPECT_EQ(viPrintf(vi_, "%.1f\n", 2.5), VI_SUCCESS);
    PeerSends("1.25\n");
    // A parser that followed the locale would stop at the point and store 1 instead of 1.25.
    double v = 0;
    EXPECT_EQ(viScanf(vi_, "%lf", &v), VI_SUCCESS);
    ::uselocale(before);
    ::freelocale(comma);
    EXPECT_EQ(Sent(), "2.5\n");
    EXPECT_EQ(v, 1.25);
}

// One reply, one closure that scans it into variables of the right types, and the text that must
// still be readable afterwards.
struct ScanCase {
    const char* name;
    std::string reply;
    std::function<void(ViSession)> check;  // scans and checks what was stored
    std::string left;                      // what the next viRead gets
};

TEST_F(FormattedIo, ScanfConversions) {
    const ScanCase cases[] = {
        {"int", "42\n",
         [](ViSession vi) {
             ViInt32 v = 0;
             // The number ends at the first character that cannot belong to it, and that character
             // is not consumed: the line feed is still there for the next read.
             EXPECT_EQ(viScanf(vi, "%d", &v), VI_SUCCESS);
             EXPECT_EQ(v, 42);
         },
         "\n"},
        {"l is ViInt32 and writes 4 bytes", "-7\n",
         [](ViSession vi) {
             // The second element is a canary: storing a 64-bit long through "%ld" would overwrite
             // it on LP64.
             ViInt32 v[2] = {0, 0x5A5A5A5A};
             // "%*T" takes the rest of the line with its line feed and stores nothing, so it needs
             // no argument and leaves nothing behind.
             EXPECT_EQ(viScanf(vi, "%ld%*T", &v[0]), VI_SUCCESS);
             EXPECT_EQ(v[0], -7);
             EXPECT_EQ(v[1], 0x5A5A5A5A);
         },
         ""},
        {"short", "-12\n",
         [](ViSession vi) {
             ViInt16 v = 0;
             EXPECT_EQ(viScanf(vi, "%hd%*T", &v), VI_SUCCESS);
             EXPECT_EQ(v, -12);
         },
         ""},
        {"int64", "-9000000000\n",
         [](ViSession vi) {
             // The value needs more than 32 bits, so a narrower store or parse would show.
             ViInt64 v = 0;
             EXPECT_EQ(viScanf(vi, "%lld%*T", &v), VI_SUCCESS);
             EXPECT_EQ(v, -9000000000LL);
         },
         ""},
        {"hex, prefixed integers, unsigned", "ff 0x1F 017 4000000000\n",
         [](ViSession vi) {
             ViInt32 h = 0, a = 0, b = 0;
             ViUInt32 u = 0;
             // "%i" takes the base from the prefix: 0x1F is 31, and 017 is octal, 1 * 8 + 7 = 15.
             // "%x" needs no prefix. 4000000000 fits only the unsigned type.
             EXPECT_EQ(viScanf(vi, "%x %i %i %u%*T", &h, &a, &b, &u), VI_SUCCESS);
             EXPECT_EQ(h, 255);
             EXPECT_EQ(a, 31);
             EXPECT_EQ(b, 15);
             EXPECT_EQ(u, 4000000000u);
         },
         ""},
        {"saturating integers", "99999999999,-70000\n",
         [](ViSession vi) {
             ViInt32 big = 0;
             ViInt16 small = 0;
             // Out-of-range values are clamped to the limits of the type, not wrapped: -70000
             // becomes -32768, where keeping the low 16 bits would give -4464.
             EXPECT_EQ(viScanf(vi, "%d,%hd%*T", &big, &small), VI_SUCCESS);
             EXPECT_EQ(big, std::numeric_limits<ViInt32>::max());
             EXPECT_EQ(small, std::numeric_limits<ViInt16>::min());
         },
         ""},
        {"reals", "+1.5E+3,-2.25,9.9E37,1e-3\n",
         [](ViSession vi) {
             double d = 0, g = 0;
             float f = 0, e = 0;
             // Only 'l' makes the target a double; plain "%f" and "%g" store a float. The
             // variables follow that, and a wrong size would write past a float or fill half a
             // double.
             EXPECT_EQ(viScanf(vi, "%lf,%f,%le,%g%*T", &d, &f, &g, &e), VI_SUCCESS);
             EXPECT_EQ(d, 1500.0);
             EXPECT_EQ(f, -2.25f);
             EXPECT_EQ(g, 9.9e37);
             EXPECT_FLOAT_EQ(e, 0.001f);
         },
         ""},
        // Just above the midpoint between 1 and the next float: read through a double it
        // rounds to the midpoint and then down to 1. Beyond float's range is infinity.
        {"float rounds once", "1.0000000596046447753906251,1e300,-1e300\n",
         [](ViSession vi) {
             float near = 0, big = 0, small = 0;
             EXPECT_EQ(viScanf(vi, "%f,%e,%g%*T", &near, &big, &small), VI_SUCCESS);
             EXPECT_EQ(near, std::nextafter(1.0f, 2.0f));
             EXPECT_EQ(big, std::numeric_limits<float>::infinity());
             EXPECT_EQ(small, -std::numeric_limits<float>::infinity());
         },
         ""},
        {"not a number text", "NaN,INF\n",
         [](ViSession vi) {
             double a = 0, b = 0;
             EXPECT_EQ(viScanf(vi, "%lf,%lf%*T", &a, &b), VI_SUCCESS);
             // NaN is the one value that differs from itself.
             EXPECT_NE(a, a);
             EXPECT_EQ(b, std::numeric_limits<double>::infinity());
         },
         ""},
        {"string stops at space", "  hello world\n",
         [](ViSession vi) {
             char s[16] = {};
             // Leading spaces are skipped and dropped, but the space that ends the word stays in
             // the buffer.
             EXPECT_EQ(viScanf(vi, "%s", s), VI_SUCCESS);
             EXPECT_STREQ(s, "hello");
         },
         " world\n"},
        {"string width", "abcdefgh\n",
         [](ViSession vi) {
             char s[8];
             // The fill shows how far the store reaches: "%5s" writes five characters and the
             // terminating zero, s[0] to s[5], so s[6] must still be '!'.
             std::memset(s, '!', sizeof s);
             EXPECT_EQ(viScanf(vi, "%5s", s), VI_SUCCESS);
             EXPECT_STREQ(s, "abcde");
             EXPECT_EQ(s[6], '!');
         },
         "fgh\n"},
        {"chars", "xyz\n",
         [](ViSession vi) {
             // "%2c" stores exactly two characters and no terminating zero, so the third element
             // survives; the comparison takes all three by length for that reason.
             char c[3] = {0, 0, '!'};
             EXPECT_EQ(viScanf(vi, "%2c", c), VI_SUCCESS);
             EXPECT_EQ(std::string(c, 3), "xy!");
         },
         "z\n"},
        {"scansets", "abc123,rest of it\n",
         [](ViSession vi) {
             char a[8] = {}, d[8] = {}, r[32] = {};
             // Each set ends at the first character outside it: "abc" at the 1, "123" at the
             // comma, which the format then matches literally. The last set excludes only the line
             // feed, so it takes the spaces as well.
             EXPECT_EQ(viScanf(vi, "%[a-z]%[0-9],%[^\n]", a, d, r), VI_SUCCESS);
             EXPECT_STREQ(a, "abc");
             EXPECT_STREQ(d, "123");
             EXPECT_STREQ(r, "rest of it");
         },
         "\n"},
        {"up to END keeps the terminator", "a b\nnext\n",
         [](ViSession vi) {
             char s[16] = {};
             // The scan ends with the message, here at the line feed, which is stored too. "next"
             // belongs to the following message and is not touched.
             EXPECT_EQ(viScanf(vi, "%t", s), VI_SUCCESS);
             EXPECT_STREQ(s, "a b\n");
         },
         "next\n"},
        {"up to line feed", "line\nrest\n",
         [](ViSession vi) {
             char s[16] = {};
             EXPECT_EQ(viScanf(vi, "%T", s), VI_SUCCESS);
             EXPECT_STREQ(s, "line\n");
         },
         "rest\n"},
        {"suppressed and literal percent", "1 2 %5\n",
         [](ViSession vi) {
             ViInt32 v = 0;
             // The first "%*d" consumes 1 without using an argument, "%d" stores 2, "%%" matches
             // the percent sign and the last "%*d" consumes 5. &v is thus the only pointer needed.
             EXPECT_EQ(viScanf(vi, "%*d%d %%%*d", &v), VI_SUCCESS);
             EXPECT_EQ(v, 2);
         },
         "\n"},
        {"unread data stays for the next call", "5 6\n",
         [](ViSession vi) {
             ViInt32 a = 0, b = 0;
             // The first call leaves " 6" and the line feed in the session's read buffer, and the
             // second continues from there without a new message from the peer.
             EXPECT_EQ(viScanf(vi, "%d", &a), VI_SUCCESS);
             EXPECT_EQ(viScanf(vi, "%d", &b), VI_SUCCESS);
             EXPECT_EQ(a, 5);
             EXPECT_EQ(b, 6);
         },
         "\n"},
        {"a scan stops at the end of its message", "5\n6\n",
         [](ViSession vi) {
             ViInt32 a = 0, b = 0;
             // The second "%d" finds only the line feed before the message ends and must not go on
             // to the 6 of the next one. What was converted before the failure stays stored, so a
             // is 5 and b is untouched.
             EXPECT_EQ(viScanf(vi, "%d%d", &a, &b), VI_ERROR_IO);
             EXPECT_EQ(a, 5);
             EXPECT_EQ(b, 0);
         },
         "6\n"},
        {"mismatch", "abc\n",
         [](ViSession vi) {
             ViInt32 v = 3;
             // A mismatch neither stores nor consumes anything: v keeps its 3 and the whole reply
             // can still be read.
             EXPECT_EQ(viScanf(vi, "%d", &v), VI_ERROR_IO);
             EXPECT_EQ(v, 3);
         },
         "abc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what an earlier case may have left, so that one failure does not spread. It has to
        // come before the peer sends, or it could discard the new reply.
        viFlush(vi_, VI_READ_BUF_DISCARD);
        PeerSends(c.reply);
        c.check(vi_);
        // An empty left means that the rest is not checked; reading here would only wait for the
        // time-out.
        if (!c.left.empty()) {
            EXPECT_EQ(NextMessage(), c.left);
        }
    }
}

TEST_F(FormattedIo, UnsupportedReadFormatsReadNothing) {
    struct Case {
        const char* format;
        ViStatus status;
    } cases[] = {
        {"%b", VI_ERROR_NSUP_FMT},   {"%y", VI_ERROR_NSUP_FMT},  {"%#s", VI_ERROR_NSUP_FMT},
        {"%Lf", VI_ERROR_NSUP_FMT},  {"%n", VI_ERROR_NSUP_FMT},  {"%lc", VI_ERROR_NSUP_FMT},
        {"%ls", VI_ERROR_NSUP_FMT},  {"%hf", VI_ERROR_NSUP_FMT}, {"%lld%p", VI_ERROR_NSUP_FMT},
        {"%[abc", VI_ERROR_INV_FMT}, {"%0d", VI_ERROR_INV_FMT},  {"%", VI_ERROR_INV_FMT},
    };
    PeerSends("payload\n");
    for (const auto& c : cases) {
        // Two pointers are passed because "%lld%p" has two conversions; the other formats ignore
        // the surplus. The buffer can stay uninitialised, as nothing is read from it.
        char sink[64];
        // The format is judged as a whole before any input is used: "%lld%p" reports the
        // unsupported "%p", not that "payload" fails to match "%lld".
        EXPECT_EQ(viScanf(vi_, c.format, sink, sink), c.status) << c.format;
    }
    // The one message sent before the loop is still complete, so none of the twelve formats took a
    // byte of it.
    EXPECT_EQ(NextMessage(), "payload\n");
    char sink[64];
    // The write format is fine here; the error comes from the read format, which has to be checked
    // before the query goes out.
    EXPECT_EQ(viQueryf(vi_, "*IDN?\n", "%b", sink), VI_ERROR_NSUP_FMT);
    EXPECT_EQ(Sent(), "");  // the query was not sent either
}

// The identity query of the driver: four comma-separated fields into 257-byte buffers.
struct IdentityCase {
    const char* name;
    std::string reply;
    ViStatus status;
    std::string fields[4];
};

TEST_F(FormattedIo, DriverIdentityQueryAgainstOddReplies) {
    const std::string longField(300, 'M');
    // The sets exclude only the comma, so a line feed counts as field text: "1.02\n" is the fourth
    // field, and "\n" alone fills the first. With "A,B,C,D,E" the fourth set stops at the comma
    // and "%*T" drops the rest. The 300-character field is cut at 256; the next character is
    // another M instead of the comma, hence VI_ERROR_IO. On a time-out the part received so far,
    // "ZX", is stored all the same.
    const IdentityCase cases[] = {
        {"well formed", "ACME,ZX4127,SN123,1.02\n", VI_SUCCESS, {"ACME", "ZX4127", "SN123", "1.02\n"}},
        {"fourth field takes the rest of the line", "A,B,C,D,E\n", VI_SUCCESS, {"A", "B", "C", "D"}},
        {"missing fields", "ACME,ZX4127\n", VI_ERROR_IO, {"ACME", "ZX4127\n", "", ""}},
        {"empty reply", "\n", VI_ERROR_IO, {"\n", "", "", ""}},
        {"overlong field", longField + ",B,C,D\n", VI_ERROR_IO, {longField.substr(0, 256), "", "", ""}},
        {"no terminator in time", "ACME,ZX", VI_ERROR_TMO, {"ACME", "ZX", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viFlush(vi_, VI_READ_BUF_DISCARD);
        // 256 characters, the terminating zero, and one more byte for the canary.
        char f[4][258];
        for (auto& field : f) {
            std::memset(field, 0, sizeof field);
            field[257] = '!';  // canary just past the 257 bytes the driver passes
        }
        // The instrument needs its own thread: viQueryf blocks until the reply comes, and the
        // reply may go out only after the query has been received.
        std::future<std::string> instrument = std::async(std::launch::async, [&] {
            const std::string q = visatest::ReceiveUntil(peer_.Get(), "\n");
            visatest::SendAll(peer_.Get(), c.reply);
            return q;
        });
        EXPECT_EQ(viQueryf(vi_, "*IDN?\n", "%256[^,],%256[^,],%256[^,],%256[^,]%*T", f[0], f[1], f[2], f[3]), c.status);
        // get() waits for the instrument to finish, so the next case does not share peer_ with a
        // thread that is still running.
        EXPECT_EQ(instrument.get(), "*IDN?\n");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(std::string(f[i]), c.fields[i]) << "field " << i;
            EXPECT_EQ(f[i][257], '!') << "field " << i;
        }
    }
}

// The event-status query of the driver: "%ld%*T" into a ViInt32.
TEST_F(FormattedIo, DriverStatusQueryAgainstOddReplies) {
    // The value starts as -1, so an expected -1 means that nothing was stored. For "1.0E+00" the
    // integer ends at the point and "%*T" takes the rest. A lone "5" is not stored, since without
    // a terminator more digits could follow; this differs from the text fields of the identity
    // query, which keep their partial data.
    struct Case {
        const char* name;
        std::string reply;
        ViStatus status;
        ViInt32 value;
    } cases[] = {
        {"plain", "32\n", VI_SUCCESS, 32},
        {"signed with trailing text", "+4;junk\n", VI_SUCCESS, 4},
        {"real", "1.0E+00\n", VI_SUCCESS, 1},
        {"huge", "123456789012345678901234567890\n", VI_SUCCESS, std::numeric_limits<ViInt32>::max()},
        {"not a number", "abc\n", VI_ERROR_IO, -1},
        {"empty", "\n", VI_ERROR_IO, -1},
        {"no reply", "", VI_ERROR_TMO, -1},
        {"no terminator", "5", VI_ERROR_TMO, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        viFlush(vi_, VI_READ_BUF_DISCARD);
        // The second element guards the four bytes after the ViInt32 that "%ld" fills.
        ViInt32 value[2] = {-1, 0x5A5A5A5A};
        std::future<void> instrument = std::async(std::launch::async, [&] {
            visatest::ReceiveUntil(peer_.Get(), "\n");
            visatest::SendAll(peer_.Get(), c.reply);
        });
        EXPECT_EQ(viQueryf(vi_, "*ESR?\n", "%ld%*T", &value[0]), c.status);
        instrument.get();
        EXPECT_EQ(value[0], c.value);
        EXPECT_EQ(value[1], 0x5A5A5A5A);
    }
}

}  // namespace
