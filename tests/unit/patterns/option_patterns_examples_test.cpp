// The documented option strings and DriverSetup texts, with the exact spans each pattern takes.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "nrt/option_patterns.hpp"

namespace {

using NextFunction = bool (*)(std::string_view, std::size_t, nrt::PatternMatch&) noexcept;

// Owns copies of the matched text, so expected and actual entries are compared by content. Offsets
// are not kept, so a right text taken from a wrong position would go unnoticed here.
struct Entry {
    std::string whole;
    std::string first;
    std::string second;
    bool operator==(const Entry& other) const {
        return whole == other.whole && first == other.first && second == other.second;
    }
};

// Lets a failed comparison of entry vectors print each entry's three texts. The quotes make
// leading and trailing blanks visible, which matter in several examples.
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << "{whole '" << e.whole << "' first '" << e.first << "' second '" << e.second << "'}";
}

// Runs a scanner over the whole text by restarting each search at the end of the previous match.
// The loop ends only when the scanner returns false, so it needs every match to move `from`
// forward. The whole match is cut out by offsets, while the two groups are copied from the views
// in `m`.
std::vector<Entry> Collect(NextFunction next, std::string_view text) {
    std::vector<Entry> out;
    nrt::PatternMatch m{};
    for (std::size_t from = 0; next(text, from, m); from = m.end) {
        out.push_back(
            {std::string(text.substr(m.begin, m.end - m.begin)), std::string(m.first), std::string(m.second)});
    }
    return out;
}

// One text with its expected result. When `begin` is empty the test returns before it reads
// `value`.
struct PartCase {
    std::string text;
    std::optional<std::size_t> begin;  // none: no DriverSetup part
    std::string value;
};

// GoogleTest calls this to show the parameter; PrintToString escapes control characters such as
// the tab and line breaks in these texts.
void PrintTo(const PartCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class DriverSetupPart : public ::testing::TestWithParam<PartCase> {};

TEST_P(DriverSetupPart, FindsLeftmostPartUpToLineBreak) {
    const PartCase& c = GetParam();
    const auto m = nrt::FindDriverSetupPart(c.text);
    // Must be fatal: past this line both optionals are either set or empty, so the single check of
    // `m` also covers `*c.begin`.
    ASSERT_EQ(m.has_value(), c.begin.has_value()) << c.text;
    if (!m) return;
    EXPECT_EQ(m->begin, *c.begin);
    EXPECT_EQ(m->value, c.value);
    // The value has to be a view into `c.text`, since its offset comes from pointer subtraction.
    // This holds for an empty value too: for "  DriverSetup=" the view starts at 14 with length 0,
    // so `end` is 14.
    EXPECT_EQ(m->end, static_cast<std::size_t>(m->value.data() - c.text.data()) + m->value.size());
}

// `begin` counts the white space before the keyword as part of the match: in "Cache=0,
// DriverSetup=..." the comma is at 7 and the blank at 8, so 8 is expected. The keyword needs no
// word boundary, hence 2 for "MyDriverSetup=1", but only white space may stand between it and the
// equals sign, so "DriverSetupX=1" is passed over.
INSTANTIATE_TEST_SUITE_P(
    Examples, DriverSetupPart,
    ::testing::Values(PartCase{"", std::nullopt, ""},
                      PartCase{"Cache=0, DriverSetup=Model:ZX4127E, Simulate=1", 8, "Model:ZX4127E, Simulate=1"},
                      PartCase{"driversetup=Model:ZX4127E", 0, "Model:ZX4127E"},
                      PartCase{"DriverSetup = Model:ZX4127E\nSimulate=1", 0, " Model:ZX4127E"},
                      PartCase{"Simulate=1,\t DRIVERSETUP=a\rb", 11, "a"}, PartCase{"  DriverSetup=", 0, ""},
                      PartCase{"MyDriverSetup=1", 2, "1"},
                      PartCase{"DriverSetup=a, DriverSetup=b", 0, "a, DriverSetup=b"},
                      PartCase{"DriverSetupX=1 DriverSetup=2", 14, "2"},
                      PartCase{"DriverSetup Model", std::nullopt, ""}, PartCase{"DriverSet=1", std::nullopt, ""},
                      PartCase{"Simulate=1", std::nullopt, ""}));

// An empty `expected` means that the very first call must return false.
struct IteratedCase {
    std::string text;
    std::vector<Entry> expected;
};

void PrintTo(const IteratedCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.text); }

class InherentOptions : public ::testing::TestWithParam<IteratedCase> {};

// A match takes the blanks around it and at most one comma. Text that cannot start a match is
// skipped: after "a=b" in "a=b=c" the rest "=c" has no name, so the list ends there.
TEST_P(InherentOptions, YieldSuccessiveMatches) {
    EXPECT_EQ(Collect(nrt::NextInherentOption, GetParam().text), GetParam().expected) << GetParam().text;
}

// The texts are lower-case, as the option parser hands them over.
INSTANTIATE_TEST_SUITE_P(
    Examples, InherentOptions,
    ::testing::Values(IteratedCase{"", {}},
                      IteratedCase{
                          " simulate = vi_true ,cache=vi_false",
                          {{" simulate = vi_true ,", "simulate", "vi_true"}, {"cache=vi_false", "cache", "vi_false"}}},
                      IteratedCase{"simulate=1 rangecheck=0",
                                   {{"simulate=1 ", "simulate", "1"}, {"rangecheck=0", "rangecheck", "0"}}},
                      IteratedCase{"simulate=1.5", {{"simulate=1", "simulate", "1"}}}, IteratedCase{"simulate=-1", {}},
                      IteratedCase{"simulate", {}}, IteratedCase{"cache=0,", {{"cache=0,", "cache", "0"}}},
                      IteratedCase{"foo.bar=1", {{"bar=1", "bar", "1"}}}, IteratedCase{"x y=1", {{" y=1", "y", "1"}}},
                      IteratedCase{"a=b=c", {{"a=b", "a", "b"}}},
                      IteratedCase{"bogus=1 ,, cache=0", {{"bogus=1 ,", "bogus", "1"}, {" cache=0", "cache", "0"}}}));

class DriverSetupEntries : public ::testing::TestWithParam<IteratedCase> {};

// A value runs to the next comma, so it keeps trailing blanks, line breaks and further separators:
// "Trace=a=b:c" gives the value "a=b:c". It needs at least one character, so in "a=,b=2" the first
// name yields nothing.
TEST_P(DriverSetupEntries, YieldSuccessiveMatches) {
    EXPECT_EQ(Collect(nrt::NextDriverSetupEntry, GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, DriverSetupEntries,
    ::testing::Values(IteratedCase{"", {}}, IteratedCase{"Model:ZX4127E", {{"Model:ZX4127E", "Model", "ZX4127E"}}},
                      IteratedCase{"Model=ZX4127E", {{"Model=ZX4127E", "Model", "ZX4127E"}}},
                      IteratedCase{"model : ZX4127E", {{"model : ZX4127E", "model", "ZX4127E"}}},
                      IteratedCase{"Model:ZX4127E ,Baud:9600",
                                   {{"Model:ZX4127E ", "Model", "ZX4127E "}, {"Baud:9600", "Baud", "9600"}}},
                      IteratedCase{"Model:ZX4127, MODEL:ZX4127E",
                                   {{"Model:ZX4127", "Model", "ZX4127"}, {"MODEL:ZX4127E", "MODEL", "ZX4127E"}}},
                      IteratedCase{"Foo:1, Bar=2", {{"Foo:1", "Foo", "1"}, {"Bar=2", "Bar", "2"}}},
                      IteratedCase{"Path=C:\\x,y", {{"Path=C:\\x", "Path", "C:\\x"}}},
                      IteratedCase{"a+b=1", {{"a+b=1", "a+b", "1"}}}, IteratedCase{"Model", {}},
                      // "\s*" gives one blank back so that the value has its one character.
                      IteratedCase{"a= ,b", {{"a= ", "a", " "}}}, IteratedCase{"a=   ", {{"a=   ", "a", " "}}},
                      IteratedCase{"a=,b=2", {{"b=2", "b", "2"}}},
                      IteratedCase{"k = v\nw=x", {{"k = v\nw=x", "k", "v\nw=x"}}},
                      IteratedCase{"x.y:z", {{"y:z", "y", "z"}}},
                      IteratedCase{"Trace=a=b:c", {{"Trace=a=b:c", "Trace", "a=b:c"}}}));

// The documented split: the inherent text before the part keeps its comma, the part goes whole
// to the DriverSetup scanner.
TEST(OptionStringSplit, InherentTextBeforePartAndEntriesInPart) {
    const std::string options = "Cache=0, DriverSetup=Model:ZX4127E, Simulate=1";
    const auto part = nrt::FindDriverSetupPart(options);
    ASSERT_TRUE(part.has_value());
    // `begin` is 8, the blank before the keyword, so the first eight characters, "Cache=0,",
    // remain.
    std::string inherent = options.substr(0, part->begin);
    EXPECT_EQ(inherent, "Cache=0,");
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast to unsigned char.
    for (char& c : inherent) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(Collect(nrt::NextInherentOption, inherent), (std::vector<Entry>{{"cache=0,", "cache", "0"}}));
    // The part was not lower-cased, so "Model" keeps its case. "Simulate=1" lands here because the
    // part extends to the end of the line, not to the next comma.
    EXPECT_EQ(Collect(nrt::NextDriverSetupEntry, part->value),
              (std::vector<Entry>{{"Model:ZX4127E", "Model", "ZX4127E"}, {"Simulate=1", "Simulate", "1"}}));
}

// The text has three characters, so 4 is the first offset beyond its end position, and npos is the
// largest offset possible, where adding to it would wrap round.
TEST(IteratedPatterns, StartPastTheEndFindsNothing) {
    nrt::PatternMatch m{};
    EXPECT_FALSE(nrt::NextInherentOption("a=1", 4, m));
    EXPECT_FALSE(nrt::NextDriverSetupEntry("a=1", 4, m));
    EXPECT_FALSE(nrt::NextInherentOption("a=1", std::string_view::npos, m));
    EXPECT_FALSE(nrt::NextDriverSetupEntry("a=1", std::string_view::npos, m));
}

}  // namespace
