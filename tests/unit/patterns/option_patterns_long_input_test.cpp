// Texts of 1 MiB, which exhaust the stack of a recursive regex engine: the scanners must give
// the right results for the shapes that are hardest for them (long runs that nearly match).
#include <gtest/gtest.h>

#include <string>

#include "nrt/option_patterns.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::string Repeat(const std::string& unit, std::size_t totalSize) {
    std::string text;
    text.reserve(totalSize + unit.size());
    while (text.size() < totalSize) text += unit;
    return text;
}

using NextFunction = bool (*)(std::string_view, std::size_t, nrt::PatternMatch&) noexcept;

struct Walk {
    std::size_t count = 0;
    nrt::PatternMatch last{};
};

Walk WalkAll(NextFunction next, std::string_view text) {
    Walk walk;
    nrt::PatternMatch m{};
    for (std::size_t from = 0; next(text, from, m); from = m.end) {
        ++walk.count;
        walk.last = m;
    }
    return walk;
}

struct LongCase {
    const char* name;
    std::string text;
    bool hasDriverSetupPart;
    std::size_t inherentOptions;
    std::size_t driverSetupEntries;
};

class LongTexts : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongTexts, GiveExpectedMatchCounts) {
    const LongCase& c = GetParam();
    EXPECT_EQ(nrt::FindDriverSetupPart(c.text).has_value(), c.hasDriverSetupPart);
    EXPECT_EQ(WalkAll(nrt::NextInherentOption, c.text).count, c.inherentOptions);
    EXPECT_EQ(WalkAll(nrt::NextDriverSetupEntry, c.text).count, c.driverSetupEntries);
}

INSTANTIATE_TEST_SUITE_P(
    OneMiB, LongTexts,
    ::testing::Values(LongCase{"Letters", std::string(kMiB, 'a'), false, 0, 0},
                      LongCase{"Blanks", Repeat(" \t\r\n", kMiB), false, 0, 0},
                      LongCase{"Commas", std::string(kMiB, ','), false, 0, 0},
                      // "a=a" then "=a=a" ...: every second pair is a name=value option; one entry takes all.
                      LongCase{"Pairs", Repeat("a=", kMiB), false, kMiB / 4, 1},
                      // Each keyword nearly matches; the blanks before "=" are a different character.
                      LongCase{"KeywordsWithoutSign", Repeat("DriverSetup  ", kMiB), false, 0, 0},
                      LongCase{"WordsWithoutSign", Repeat("name   ", kMiB), false, 0, 0},
                      LongCase{"SignsWithoutValue", Repeat("name = ,", kMiB), false, 0,
                               Repeat("name = ,", kMiB).size() / 8},
                      LongCase{"Options", Repeat("cache=0, ", kMiB), false, Repeat("cache=0, ", kMiB).size() / 9,
                               Repeat("cache=0, ", kMiB).size() / 9}),
    [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

TEST(LongTexts, DriverSetupPartWithLongValue) {
    const std::string value = Repeat("Model:ZX4127E,", kMiB);
    const std::string text = "Cache=0, DriverSetup=" + value + "\nignored";
    const auto part = nrt::FindDriverSetupPart(text);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->begin, 8u);
    EXPECT_EQ(part->value, value);
    EXPECT_EQ(WalkAll(nrt::NextDriverSetupEntry, part->value).count, value.size() / 14);
}

TEST(LongTexts, MatchBeginsAtFirstBlankOfLongRun) {
    const std::string blanks(kMiB, ' ');
    const std::string options = blanks + "x" + blanks + "driverSETUP =v";
    const auto part = nrt::FindDriverSetupPart(options);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->begin, kMiB + 1);
    EXPECT_EQ(part->value, "v");

    nrt::PatternMatch m{};
    const std::string inherent = blanks + "x" + blanks + "name=1";
    ASSERT_TRUE(nrt::NextInherentOption(inherent, 0, m));
    EXPECT_EQ(m.begin, kMiB + 1);
    EXPECT_EQ(m.first, "name");
}

TEST(LongTexts, LongKeyAndLongValue) {
    const std::string word(kMiB, 'k');
    const std::string text = word + " = " + word;
    nrt::PatternMatch m{};
    ASSERT_TRUE(nrt::NextInherentOption(text, 0, m));
    EXPECT_EQ(m.first.size(), kMiB);
    EXPECT_EQ(m.second.size(), kMiB);
    ASSERT_TRUE(nrt::NextDriverSetupEntry(text, 0, m));
    EXPECT_EQ(m.first.size(), kMiB);
    EXPECT_EQ(m.end, text.size());
}

TEST(LongTexts, MixedShapes) {
    // A long value with line breaks, blanks and signs between short options.
    const std::string unit = "rangecheck = 1 ,x.y=\n, +k: v=1 : \r, ";
    const std::string text = Repeat(unit, kMiB);
    const std::size_t units = text.size() / unit.size();
    // Per unit: " rangecheck = 1 ," and " v=1 "; "y=" is followed by no word.
    EXPECT_EQ(WalkAll(nrt::NextInherentOption, text).count, 2 * units);
    // Per unit: "rangecheck = 1 ", "y=\n" (the value is the line break), "+k: v=1 : \r".
    EXPECT_EQ(WalkAll(nrt::NextDriverSetupEntry, text).count, 3 * units);
    EXPECT_FALSE(nrt::FindDriverSetupPart(text).has_value());
}

}  // namespace
