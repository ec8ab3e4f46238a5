// The option string, its DriverSetup part, and the name ordering of the session tables.
#include <clocale>
#include <memory>

#include "nrt/name_table.hpp"
#include "support/driver_fixture.hpp"

namespace {

using zxtest::DriverTest;
using zxtest::RecordedCode;
using zxtest::RecordedDescription;

// Builds a driver session straight on a new session number, without ZX4127_init, so the tests can
// call the parsers with no instrument opened and no initialization run. Tests with a table of
// cases call SetUp again before each row, so the number and the object are replaced several times
// within one test.
class OptionTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        // Leaves SetUp before an object is built on a number that was not handed out.
        ASSERT_EQ(IviSession_New(&vi_), VI_SUCCESS);
        // On a repeated SetUp the new object is complete before the assignment destroys the
        // previous one.
        session_ = std::make_unique<zx4127::ZX4127DriverSession>(vi_);
    }
    ViSession vi_ = 0;
    std::unique_ptr<zx4127::ZX4127DriverSession> session_;
};

struct FlagCase {
    const char* options;
    ViStatus status;
    // What the session holds after the call, on failing rows too: options applied before the
    // failing one stay applied.
    nrt::SessionOptionFlags flags;
    const char* description;  // recorded on failure
};

// The six bools go in by position, so swapping two of them still compiles and silently changes
// what a row expects.
nrt::SessionOptionFlags Flags(bool cache, bool interchange, bool queryStatus, bool rangeCheck, bool coercions,
                              bool simulate) {
    return nrt::SessionOptionFlags{cache, interchange, queryStatus, rangeCheck, coercions, simulate};
}

// Options apply from left to right until one fails. "RangeCheck=0, Foo=1, Simulate=1" leaves the
// range check off, stops at Foo and leaves simulation off. A repeated name fails only after its
// second value is in place: "Cache=1, cache=0" ends with the cache off. A fault within DriverSetup
// leaves even the options written before it at their defaults.
TEST_F(OptionTest, InherentOptions) {
    // Cache and range check start on, the other four off. A row that fails on its first option
    // mostly expects these values back; "Simulate=1.5" does not, because its leading "1" has
    // already switched simulation on when ".5" is refused.
    const auto defaults = Flags(true, false, false, true, false, false);
    const FlagCase cases[] = {
        {"", VI_SUCCESS, defaults, nullptr},
        {"Simulate=True, RangeCheck=0", VI_SUCCESS, Flags(true, false, false, false, false, true), nullptr},
        {" simulate = VI_TRUE ,cache=vi_false", VI_SUCCESS, Flags(false, false, false, true, false, true), nullptr},
        {"Simulate=1 RangeCheck=0", VI_SUCCESS, Flags(true, false, false, false, false, true), nullptr},
        {"Simulate=1.5", IVI_ERROR_BAD_OPTION_VALUE, Flags(true, false, false, true, false, true),
         "  The option string holds 'Simulate=1.5', which is no option=value pair (options take True, False, 1, 0, "
         "VI_TRUE or VI_FALSE)."},
        {"Simulate", IVI_ERROR_BAD_OPTION_VALUE, defaults,
         "  The option string holds 'Simulate', which is no option=value pair (options take True, False, 1, 0, VI_TRUE "
         "or VI_FALSE)."},
        {"Simulate=-1", IVI_ERROR_BAD_OPTION_VALUE, defaults,
         "  The option string holds 'Simulate=-1', which is no option=value pair (options take True, False, 1, 0, "
         "VI_TRUE or VI_FALSE)."},
        {"QueryInstrStatus=1,RecordCoercions=TRUE,InterchangeCheck=vi_true", VI_SUCCESS,
         Flags(true, true, true, true, true, false), nullptr},
        {"Simulate=Yes", IVI_ERROR_BAD_OPTION_VALUE, defaults,
         "  Option 'Simulate' has the value 'Yes'; it takes True, False, 1, 0, VI_TRUE or VI_FALSE."},
        {"Bogus=1", IVI_ERROR_BAD_OPTION_NAME, defaults,
         "  Unknown option 'Bogus'. The options are Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, "
         "RecordCoercions, Simulate and DriverSetup."},
        {"RangeCheck=0, Foo=1, Simulate=1", IVI_ERROR_BAD_OPTION_NAME, Flags(true, false, false, false, false, false),
         "  Unknown option 'Foo'. The options are Cache, InterchangeCheck, QueryInstrStatus, RangeCheck, "
         "RecordCoercions, Simulate and DriverSetup."},
        {"Cache=1, cache=0", IVI_ERROR_CANNOT_RECOVER, Flags(false, false, false, true, false, false),
         "  Inherent option 'cache' appears more than once."},
        {"Cache=0, DriverSetup=Model:ZX4127E, Simulate=1", VI_SUCCESS, Flags(false, false, false, true, false, false),
         nullptr},
        {"Simulate=1, DriverSetup=Model:A, model:B", IVI_ERROR_CANNOT_RECOVER, defaults,
         "  DriverSetup option 'model' appears more than once."},
    };
    for (const auto& c : cases) {
        // A fresh session for each row: flags set by one row would otherwise be the starting state
        // of the next.
        SetUp();
        EXPECT_EQ(session_->ParseOptionString(c.options), c.status) << c.options;
        const auto& f = session_->CurrentFlags();
        EXPECT_EQ(f.cache, c.flags.cache) << c.options;
        EXPECT_EQ(f.interchangeCheck, c.flags.interchangeCheck) << c.options;
        EXPECT_EQ(f.queryInstrStatus, c.flags.queryInstrStatus) << c.options;
        EXPECT_EQ(f.rangeCheck, c.flags.rangeCheck) << c.options;
        EXPECT_EQ(f.recordCoercions, c.flags.recordCoercions) << c.options;
        EXPECT_EQ(f.simulate, c.flags.simulate) << c.options;
        // Null marks the rows that succeed, where there is no recorded error to compare.
        if (c.description != nullptr) {
            EXPECT_EQ(RecordedCode(vi_), c.status) << c.options;
            EXPECT_EQ(RecordedDescription(vi_), c.description) << c.options;
        }
    }
}

// DriverSetup swallows the commas behind it as well, so "Simulate=1" after it is a driver setup
// entry and does not switch simulation on.
TEST_F(OptionTest, TheDriverSetupPartIsTheRestOfTheLine) {
    EXPECT_EQ(session_->ParseOptionString("Cache=0, DriverSetup=Model:ZX4127E, Simulate=1"), VI_SUCCESS);
    EXPECT_EQ(session_->DriverSetup(), "Model:ZX4127E, Simulate=1");
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127E");
    std::string value;
    // The key is passed in lower case and still finds the entry written as "Simulate".
    EXPECT_TRUE(session_->FindDriverSetupOption("simulate", value));
    EXPECT_EQ(value, "1");

    // Options after the line break would be lost: refused.
    SetUp();
    // The line feed ends the DriverSetup part. "Simulate=1" behind it belongs to neither part, so
    // the whole string is refused, and the flag checked below stays off.
    EXPECT_EQ(session_->ParseOptionString("driversetup=Model:ZX4127E\nSimulate=1"), IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(RecordedDescription(vi_),
              "  The option string goes on after its DriverSetup line: 'Simulate=1'. DriverSetup must come last.");
    EXPECT_FALSE(session_->GetSimulate());
    SetUp();
    // Blanks, commas and line ends may still follow the DriverSetup line. The carriage return is
    // not taken into the model either, or the comparison below would fail.
    EXPECT_EQ(session_->ParseOptionString("Cache=0, DriverSetup=Model:ZX4127E\r\n , \n"), VI_SUCCESS);
    EXPECT_EQ(session_->InstrumentModel(), "ZX4127E");
}

// Text between the options that is neither blanks, commas nor an option=value pair fails the
// parse; the description quotes it. It starts with an option name or continues a value: a bad
// value; anything else: a bad name.
TEST_F(OptionTest, MalformedOptionStrings) {
    // The row with the byte E9 is written as two adjacent literals because the following 0 would
    // otherwise be read as a further hex digit of the escape.
    const struct {
        std::string options;
        ViStatus status;
        const char* quoted;  // the fragment as the description shows it; null: accepted
    } cases[] = {
        {"Simulate=\"1\"", IVI_ERROR_BAD_OPTION_VALUE, "Simulate=\"1\""},
        {"Cache==0", IVI_ERROR_BAD_OPTION_VALUE, "Cache==0"},
        {"Cache", IVI_ERROR_BAD_OPTION_VALUE, "Cache"},
        {"Cache=", IVI_ERROR_BAD_OPTION_VALUE, "Cache="},
        {"Cache=1 Simulate", IVI_ERROR_BAD_OPTION_VALUE, "Simulate"},
        {"Simulate=1; Cache=0", IVI_ERROR_BAD_OPTION_VALUE, "Simulate=1;"},
        {"Cache=0x", IVI_ERROR_BAD_OPTION_VALUE, nullptr},  // one word: a bad value of its own
        {std::string("Cache\x01=0"), IVI_ERROR_BAD_OPTION_NAME, "Cache\\x01=0"},
        {"Cache\xff=0", IVI_ERROR_BAD_OPTION_NAME, "Cache\\xFF=0"},
        {"Cache=\xe9"
         "0",
         IVI_ERROR_BAD_OPTION_VALUE, "Cache=\\xE90"},
        {"Simulate=1, \x80", IVI_ERROR_BAD_OPTION_NAME, "\\x80"},
        {"Foo", IVI_ERROR_BAD_OPTION_NAME, "Foo"},
        {"=1", IVI_ERROR_BAD_OPTION_NAME, "=1"},
        {"Simulate=1, -", IVI_ERROR_BAD_OPTION_NAME, "-"},
        {std::string(100, 'x'), IVI_ERROR_BAD_OPTION_NAME, nullptr},
        // What the grammar accepts stays accepted.
        {"Simulate=1,, ,Cache=0", VI_SUCCESS, nullptr},
        {" ,Simulate=1,\t\r\n", VI_SUCCESS, nullptr},
        {"Simulate = 1 Cache=0", VI_SUCCESS, nullptr},
        {",,,", VI_SUCCESS, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        SetUp();
        EXPECT_EQ(session_->ParseOptionString(c.options), c.status);
        // Null skips the description check, on some refused rows too: "Cache=0x" gets the message
        // for a bad value instead of this one, and the quote of the 100 letters is cut, which is
        // checked after the loop.
        if (c.quoted != nullptr) {
            EXPECT_EQ(RecordedCode(vi_), c.status);
            // Bytes outside printable ASCII are quoted as \x and two capital hex digits. The byte
            // E9 followed by the character 0 therefore reads \xE90.
            EXPECT_EQ(RecordedDescription(vi_), std::string("  The option string holds '") + c.quoted +
                                                    "', which is no option=value pair (options take True, False, 1, "
                                                    "0, VI_TRUE or VI_FALSE).");
        }
    }
    // A long fragment is cut in the description.
    SetUp();
    EXPECT_EQ(session_->ParseOptionString("Simulate=1, " + std::string(100, 'x')), IVI_ERROR_BAD_OPTION_NAME);
    // Of the 100 letters the first 64 are quoted, then three dots. The valid "Simulate=1, " in
    // front is not part of the quote.
    EXPECT_NE(RecordedDescription(vi_).find("'" + std::string(64, 'x') + "...'"), std::string::npos);
}

// The table keeps each value as its text and finds names in any case, so "SIMULATE" reaches the
// entry written as "Simulate".
TEST_F(OptionTest, RepeatedOptionNamesAreFoundInTheTable) {
    EXPECT_EQ(session_->ParseOptionString("Simulate=1, Cache=0"), VI_SUCCESS);
    const auto& table = session_->InherentOptionTable();
    // Stops here on a wrong size, because at() below throws when a name is missing.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("SIMULATE"), "1");
    EXPECT_EQ(table.at("cache"), "0");
}

struct SetupCase {
    const char* text;
    ViStatus status;
    const char* model;  // expected instrument model
    // Keys as spelled in the text; the loop lowers them for the lookup.
    std::vector<std::pair<std::string, std::string>> entries;
};

// The first ':' or '=' splits a pair and the value runs to the next comma, so "Path=C:\x,y" gives
// "C:\x". Blanks around the separator are dropped, but one before the comma stays in the value:
// "ZX4127E ". A piece without a separator, such as "Model" or the "y" above, adds no entry and is
// no error. On a repeated key the table keeps the first value while the instrument model takes the
// second.
TEST_F(OptionTest, DriverSetupText) {
    const SetupCase cases[] = {
        {"Model:ZX4127E", VI_SUCCESS, "ZX4127E", {{"Model", "ZX4127E"}}},
        {"Model=ZX4127E", VI_SUCCESS, "ZX4127E", {{"Model", "ZX4127E"}}},
        {"model : ZX4127E", VI_SUCCESS, "ZX4127E", {{"model", "ZX4127E"}}},
        {"Model:ZX4127E ,Baud:9600", VI_SUCCESS, "ZX4127E ", {{"Model", "ZX4127E "}, {"Baud", "9600"}}},
        {"Model:ZX4127, MODEL:ZX4127E", IVI_ERROR_CANNOT_RECOVER, "ZX4127E", {{"Model", "ZX4127"}}},
        {"Foo:1, Bar=2", VI_SUCCESS, "", {{"Foo", "1"}, {"Bar", "2"}}},
        {"Path=C:\\x,y", VI_SUCCESS, "", {{"Path", "C:\\x"}}},
        {"a+b=1", VI_SUCCESS, "", {{"a+b", "1"}}},
        {"", VI_SUCCESS, "", {}},
        {"Model", VI_SUCCESS, "", {}},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(session_->ParseDriverSetup(c.text), c.status) << c.text;
        // The full text is kept even when the parse fails, as in the row with the repeated model.
        EXPECT_EQ(session_->DriverSetup(), c.text);
        EXPECT_EQ(session_->InstrumentModel(), c.model) << c.text;
        const auto& table = session_->DriverSetupTable();
        // The size together with the lookups below shows that the table holds these entries and no
        // others.
        EXPECT_EQ(table.size(), c.entries.size()) << c.text;
        for (const auto& [key, value] : c.entries) {
            std::string found;
            EXPECT_TRUE(session_->FindDriverSetupOption(nrt::AsciiLowerCopy(key), found)) << key;
            EXPECT_EQ(found, value) << key;
        }
    }
    EXPECT_EQ(RecordedDescription(vi_), "");  // the last case recorded nothing new on a fresh number
}

// The message quotes the name as written at the repeat, "MODEL", not the key "Model" already in
// the table.
TEST_F(OptionTest, DuplicateDriverSetupKeyNamesTheSecondSpelling) {
    EXPECT_EQ(session_->ParseDriverSetup("Model:ZX4127, MODEL:ZX4127E"), IVI_ERROR_CANNOT_RECOVER);
    EXPECT_EQ(RecordedDescription(vi_), "  DriverSetup option 'MODEL' appears more than once.");
}

// A miss returns false and leaves the output argument alone, so a caller can load a default before
// the lookup.
TEST_F(OptionTest, LookupsMissLeaveTheValue) {
    std::string text = "kept";
    ViInt32 number = 7;
    EXPECT_FALSE(session_->FindDriverSetupOption("nothing", text));
    EXPECT_FALSE(session_->FindInitialInteger("nothing", number));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 7);
}

// Names compare by their "C"-locale capitals even when the process runs in a locale whose case
// mapping differs (the Turkish dotless i) or uses a decimal comma.
TEST(CaseInsensitiveLessTest, IgnoresTheProcessLocale) {
    const char* locales[] = {"tr_TR.ISO-8859-9", "tr_TR.UTF-8", "de_DE.UTF-8"};
    int tried = 0;
    for (const char* name : locales) {
        // setlocale returns null for a locale the machine lacks. Such a name is passed over and
        // does not count as tried.
        if (std::setlocale(LC_ALL, name) == nullptr) continue;
        ++tried;
        nrt::TextTable table;
        table["file"] = "1";
        // Meets the entry made by "file" and overwrites its value, so the lookup below must give
        // "2". With the dotless i entry the table has two, not three.
        table["FILE"] = "2";
        table["Fıle"] = "3";  // a non-ASCII letter stays itself
        EXPECT_EQ(table.size(), 2u) << name;
        EXPECT_EQ(table.at("fIlE"), "2") << name;
        const nrt::CaseInsensitiveLess less;
        EXPECT_TRUE(less("ab", "abc"));
        // Names that differ only in case are less in neither direction, which is what makes the
        // map treat them as one key.
        EXPECT_FALSE(less("ABC", "abc"));
        EXPECT_FALSE(less("a_", "ab"));  // capitals compare: '_' (0x5F) orders after 'B' (0x42)
    }
    // The locale belongs to the whole process, so it goes back to "C" before the skip can leave
    // the test; later tests would otherwise run in the last locale set.
    std::setlocale(LC_ALL, "C");
    if (tried == 0) GTEST_SKIP() << "no other locale installed";
}

}  // namespace

namespace {

// Texts of a mebibyte in the shapes that make a backtracking matcher recurse or go quadratic.
TEST_F(OptionTest, MebibyteOptionStringsParse) {
    const std::size_t n = 1 << 20;
    const struct {
        std::string text;
        ViStatus status;
    } cases[] = {
        {std::string(n, 'a'), IVI_ERROR_BAD_OPTION_NAME},  // no option=value pair: refused, quickly
        {std::string(n, ' '), VI_SUCCESS},
        {std::string(n, ','), VI_SUCCESS},
        {"Simulate=1, DriverSetup=Model:" + std::string(n, 'x'), VI_SUCCESS},
        {std::string(n / 2, ' ') + "cache=0" + std::string(n / 2, ' '), VI_SUCCESS},
        {"DriverSetup=" + std::string(n, ':'), VI_SUCCESS},
    };
    for (const auto& c : cases) {
        SetUp();
        // No text is attached to a failure here, unlike in the other tables: it would print a
        // mebibyte.
        EXPECT_EQ(session_->ParseOptionString(c.text), c.status);
    }
    // Looks at the session of the last row, "DriverSetup=" and colons: DriverSetup itself is not
    // entered in the table of inherent options.
    EXPECT_EQ(session_->InherentOptionTable().size(), 0u);
    SetUp();
    ASSERT_EQ(session_->ParseOptionString("Simulate=1, DriverSetup=Model:" + std::string(n, 'x')), VI_SUCCESS);
    EXPECT_TRUE(session_->GetSimulate());
    // Only the length is compared, so a failure prints two numbers and not the whole model.
    EXPECT_EQ(session_->InstrumentModel().size(), n);
}

}  // namespace
