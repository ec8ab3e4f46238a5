// Parsing layers of the simulator: program messages, keywords, numbers, framing, escaping.

#include <gtest/gtest.h>
#include <termios.h>

#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/error_queue.hpp"
#include "core/line_settings.hpp"
#include "core/message_framer.hpp"
#include "core/scpi_parser.hpp"
#include "core/scpi_values.hpp"
#include "core/wire_log.hpp"

namespace zxsim {
namespace {

// Feeds each parsing layer by hand and checks what it hands on, without an instrument. Input bytes
// become messages in the framer, messages become units of mnemonics and parameters, mnemonics are
// matched against keyword patterns, and parameters become numbers or keywords. The remaining tests
// cover the way out: number format, error queue, wire log and line settings. Rows for the message
// parser describe the first unit in full and the last one by its syntax error, because parsing
// ends at the first faulty unit.
struct UnitCase {
    const char* message;
    std::size_t units;
    int syntaxError;                     // of the last unit
    bool query;                          // of the first unit
    std::vector<std::string> mnemonics;  // of the first unit
    std::vector<std::string> params;     // of the first unit
};

TEST(ProgramMessage, SplitsUnitsHeadersAndParameters) {
    // "*CLS;;*CLS" gives two units, not three: the empty one carries the error and the rest is not
    // parsed. A single trailing semicolon adds no unit. Inside quotes, semicolons and question
    // marks are plain text, and a doubled quote stands for one.
    const UnitCase cases[] = {
        {"*IDN?", 1, 0, true, {"IDN"}, {}},
        {"  *idn?  ", 1, 0, true, {"IDN"}, {}},
        {"conf:volt:dc 10,1e-05", 1, 0, false, {"CONF", "VOLT", "DC"}, {"10", "1e-05"}},
        {":SYST:ERR:NEXT?", 1, 0, true, {"SYST", "ERR", "NEXT"}, {}},
        {"CONF:VOLT:DC\t 10 ,  AUTO ", 1, 0, false, {"CONF", "VOLT", "DC"}, {"10", "AUTO"}},
        {"TRIG:SOUR BUS;COUN 3;*TRG", 3, 0, false, {"TRIG", "SOUR"}, {"BUS"}},
        {"*CLS;", 1, 0, false, {"CLS"}, {}},
        {"SIM:DROP \"READ?;x\"", 1, 0, false, {"SIM", "DROP"}, {"READ?;x"}},
        {"SIM:DROP 'it''s'", 1, 0, false, {"SIM", "DROP"}, {"it's"}},
        {"*CLS;;*CLS", 2, kSyntaxError, false, {"CLS"}, {}},
        {"CONF:", 1, kSyntaxError, false, {"CONF"}, {}},
        {"*IDN?X", 1, kSyntaxError, true, {"IDN"}, {}},
        {"CONF:VOLT 10,,1", 1, kSyntaxError, false, {"CONF", "VOLT"}, {}},
        {"CONF:VOLT 1 0", 1, kSyntaxError, false, {"CONF", "VOLT"}, {}},
        {"SIM:DROP \"open", 1, kSyntaxError, false, {"SIM", "DROP"}, {}},
        {"FOO;BAR", 2, 0, false, {"FOO"}, {}},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.message);
        const std::vector<ProgramUnit> units = ParseProgramMessage(c.message);
        ASSERT_EQ(units.size(), c.units);
        EXPECT_EQ(units.back().syntaxError, c.syntaxError);
        EXPECT_EQ(units.front().query, c.query);
        EXPECT_EQ(units.front().mnemonics, c.mnemonics);
        // A faulty first unit still has its mnemonics checked, but not its parameters, so the
        // empty lists in those rows say nothing about what the parser collected.
        if (units.front().syntaxError == 0) {
            std::vector<std::string> params;
            for (const Parameter& p : units.front().params) params.push_back(p.text);
            EXPECT_EQ(params, c.params);
        }
    }
    EXPECT_TRUE(ParseProgramMessage("   ").empty());
}

TEST(Keywords, ShortAndLongFormsOnly) {
    struct Case {
        const char* input;
        const char* pattern;
        bool match;
    };
    // The capitals of a pattern are its short form and the whole word its long form. CONFIG lies
    // between the two and CON is too short, so both fail. Case in the input does not matter.
    const Case cases[] = {
        {"CONF", "CONFigure", true}, {"configure", "CONFigure", true}, {"CONFIG", "CONFigure", false},
        {"CON", "CONFigure", false}, {"FRES", "FRESistance", true},    {"RES", "FRESistance", false},
        {"TC", "TCouple", true},     {"NEXT", "NEXT", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeywordMatches(c.input, c.pattern), c.match) << c.input << " vs " << c.pattern;
    }
}

TEST(HeaderPatterns, OptionalNodes) {
    // A node in brackets may be left out or given once; a second NEXT has nothing left to match.
    const HeaderPattern pattern("SYSTem:ERRor[:NEXT]");
    EXPECT_TRUE(pattern.Matches({"SYST", "ERR"}));
    EXPECT_TRUE(pattern.Matches({"SYSTEM", "ERROR", "NEXT"}));
    EXPECT_FALSE(pattern.Matches({"SYST"}));
    EXPECT_FALSE(pattern.Matches({"SYST", "ERR", "NEXT", "NEXT"}));
    const HeaderPattern middle("CONFigure:VOLTage[:DC]");
    EXPECT_TRUE(middle.Matches({"CONF", "VOLT"}));
    EXPECT_FALSE(middle.Matches({"CONF", "DC"}));
}

TEST(Numbers, StrictDecimalsAndKeywords) {
    struct Case {
        const char* text;
        int error;
        NumericValue::Kind kind;
        double value;
    };
    // Digits may be missing on one side of the point, but not on both. 1e999 is well formed yet
    // too large for a double, and counts as a syntax error. In the rows with an error, kind and
    // value are fillers that are not compared.
    const Case cases[] = {
        {"10", 0, NumericValue::kNumber, 10},
        {"+1.5E-3", 0, NumericValue::kNumber, 1.5e-3},
        {"-.5", 0, NumericValue::kNumber, -0.5},
        {"1.", 0, NumericValue::kNumber, 1},
        {"1e", kSyntaxError, {}, 0},
        {"1.2.3", kSyntaxError, {}, 0},
        {"+", kSyntaxError, {}, 0},
        {"1e999", kSyntaxError, {}, 0},
        {"10V", kSyntaxError, {}, 0},
        {"max", 0, NumericValue::kMax, 0},
        {"MINIMUM", 0, NumericValue::kMin, 0},
        {"DEF", 0, NumericValue::kDefault, 0},
        {"AUTO", 0, NumericValue::kAuto, 0},
        {"HIGH", kIllegalParameterValue, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumericValue value;
        ASSERT_EQ(ParseNumeric(Parameter{c.text, false}, true, value), c.error);
        if (c.error == 0) {
            EXPECT_EQ(value.kind, c.kind);
            if (c.kind == NumericValue::kNumber) {
                EXPECT_DOUBLE_EQ(value.number, c.value);
            }
        }
    }
    NumericValue value;
    // The third argument says whether AUTO is acceptable; without it the word is refused like an
    // unknown one.
    EXPECT_EQ(ParseNumeric(Parameter{"AUTO", false}, false, value), kIllegalParameterValue);
    // The second member of Parameter marks quoted text, which is not taken as a number even when
    // it reads as one.
    EXPECT_EQ(ParseNumeric(Parameter{"10", true}, true, value), kDataTypeError);
}

TEST(Numbers, ReplyFormat) {
    // Replies have an explicit sign, eight decimals and an exponent of at least two digits.
    EXPECT_EQ(FormatReal(1.23456789), "+1.23456789E+00");
    EXPECT_EQ(FormatReal(-0.00123), "-1.23000000E-03");
    EXPECT_EQ(FormatReal(9.9e37), "+9.90000000E+37");
}

TEST(ErrorQueueBounds, OverflowKeepsTheOldestAndMarksTheLast) {
    ErrorQueue queue;
    // Pushes -101 to -125 into 20 places. The first nineteen, -101 to -119, survive in order; the
    // overflow mark takes the place of -120, and the later codes are dropped.
    for (int i = 1; i <= 25; ++i) queue.Push(-100 - i);
    ASSERT_EQ(queue.Size(), ErrorQueue::kCapacity);
    for (int i = 1; i < 20; ++i) EXPECT_EQ(queue.Pop().code, -100 - i);
    const ErrorEntry last = queue.Pop();
    EXPECT_EQ(last.code, kQueueOverflow);
    EXPECT_EQ(FormatErrorEntry(last), "-350,\"Queue overflow\"");
    EXPECT_EQ(FormatErrorEntry(queue.Pop()), "+0,\"No error\"");
}

TEST(Framing, TerminatorsChunksAndOverrun) {
    MessageFramer framer(16);
    std::string message;
    std::string raw;
    // The message loses its line ending while raw keeps it. The incomplete "*CL" stays buffered
    // until the next chunk brings the rest.
    framer.Append("*IDN?\r\n*CL");
    ASSERT_TRUE(framer.Next(message, raw));
    EXPECT_EQ(message, "*IDN?");
    EXPECT_EQ(raw, "*IDN?\r\n");
    EXPECT_FALSE(framer.Next(message, raw));
    framer.Append("S\n");
    ASSERT_TRUE(framer.Next(message, raw));
    EXPECT_EQ(message, "*CLS");

    // Forty bytes without a terminator exceed the limit of 16 given to the framer.
    framer.Append(std::string(40, 'A'));
    EXPECT_TRUE(framer.TakeOverrun());
    framer.Append("AAAA\n*RST\n");  // the tail of the oversized message is dropped too
    ASSERT_TRUE(framer.Next(message, raw));
    EXPECT_EQ(message, "*RST");
    // Taking the overrun clears it, and dropping the tail did not raise it again.
    EXPECT_FALSE(framer.TakeOverrun());
    framer.Append("*ID");
    EXPECT_EQ(framer.TakePartial(), "*ID");
}

TEST(WireLogFormat, EscapesEveryByteOntoOneLine) {
    // The length of 9 is needed because of the embedded zero byte, at which a plain C string would
    // end after six.
    EXPECT_EQ(EscapeBytes(std::string("a\\b\r\n\t\0\x7f\xff", 9)), "a\\\\b\\r\\n\\t\\x00\\x7F\\xFF");
}

TEST(LineSettingsText, DescribesBaudFramingAndFlow) {
    struct termios settings {};
    settings.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS;
    cfsetospeed(&settings, B4800);  // the speed lives in c_cflag on Linux: set it last
    EXPECT_EQ(DescribeLineSettings(settings), "4800,7,EVEN,2,RTSCTS");
    // Assigning c_cflag also wipes the speed stored in it, so the speed is set again afterwards.
    // PARODD turns parity from even to odd, and without CSTOPB there is one stop bit.
    settings.c_cflag = CS8 | PARENB | PARODD;
    settings.c_iflag = IXON;
    cfsetospeed(&settings, B9600);
    EXPECT_EQ(DescribeLineSettings(settings), "9600,8,ODD,1,XONXOFF");
}

}  // namespace
}  // namespace zxsim
