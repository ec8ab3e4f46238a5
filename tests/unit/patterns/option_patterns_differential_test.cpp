// The scanners against std::regex with the very patterns they stand for, on many short texts:
// same matches, in the same order, at the same offsets, with the same groups.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "nrt/option_patterns.hpp"

namespace {

enum class Pattern { DriverSetupPart, InherentOption, DriverSetupEntry };

std::string PatternName(Pattern pattern) {
    switch (pattern) {
        case Pattern::DriverSetupPart:
            return "DriverSetupPart";
        case Pattern::InherentOption:
            return "InherentOption";
        case Pattern::DriverSetupEntry:
            break;
    }
    return "DriverSetupEntry";
}

void PrintTo(Pattern pattern, std::ostream* out) { *out << PatternName(pattern); }

struct Span {
    std::size_t pos;
    std::size_t len;
    bool operator==(const Span& other) const { return pos == other.pos && len == other.len; }
};

struct Found {
    Span whole;
    Span first;
    Span second;  // unused (0, 0) for the DriverSetup part, which has one group
    bool operator==(const Found& other) const {
        return whole == other.whole && first == other.first && second == other.second;
    }
};

using Matches = std::vector<Found>;

std::string Escape(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        }
    }
    return out + "\"";
}

std::string Describe(const Matches& matches) {
    std::string out = "[";
    for (const Found& m : matches) {
        out += " {" + std::to_string(m.whole.pos) + "+" + std::to_string(m.whole.len) + " g1 " +
               std::to_string(m.first.pos) + "+" + std::to_string(m.first.len) + " g2 " + std::to_string(m.second.pos) +
               "+" + std::to_string(m.second.len) + "}";
    }
    return out + " ]";
}

const std::regex& RegexFor(Pattern pattern) {
    constexpr auto flags = std::regex::ECMAScript | std::regex::optimize;
    static const std::regex driverSetupPart(R"(\s*DriverSetup\s*=(.*))", flags | std::regex::icase);
    static const std::regex inherentOption(R"(\s*(\w+)\s*=\s*(\w+)\s*,?)", flags);
    static const std::regex driverSetupEntry(R"(([\w+_]+)\s*(?:=|:)\s*([^,]+))", flags);
    switch (pattern) {
        case Pattern::DriverSetupPart:
            return driverSetupPart;
        case Pattern::InherentOption:
            return inherentOption;
        case Pattern::DriverSetupEntry:
            break;
    }
    return driverSetupEntry;
}

Span RegexSpan(const std::string& text, const std::ssub_match& group) {
    return Span{static_cast<std::size_t>(group.first - text.begin()), static_cast<std::size_t>(group.length())};
}

Span ViewSpan(std::string_view text, std::string_view part) {
    return Span{static_cast<std::size_t>(part.data() - text.data()), part.size()};
}

// The DriverSetup part is searched once from the start; the other two iterate from `from`.
Matches WithRegex(Pattern pattern, const std::string& text, std::size_t from) {
    Matches out;
    const std::regex& re = RegexFor(pattern);
    if (pattern == Pattern::DriverSetupPart) {
        std::smatch m;
        if (std::regex_search(text, m, re)) out.push_back({RegexSpan(text, m[0]), RegexSpan(text, m[1]), {0, 0}});
        return out;
    }
    const auto flags = from == 0 ? std::regex_constants::match_default : std::regex_constants::match_prev_avail;
    for (std::sregex_iterator it(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), re, flags), end;
         it != end; ++it) {
        out.push_back({RegexSpan(text, (*it)[0]), RegexSpan(text, (*it)[1]), RegexSpan(text, (*it)[2])});
    }
    return out;
}

Matches WithScanner(Pattern pattern, std::string_view text, std::size_t from) {
    Matches out;
    if (pattern == Pattern::DriverSetupPart) {
        if (const auto m = nrt::FindDriverSetupPart(text)) {
            out.push_back({{m->begin, m->end - m->begin}, ViewSpan(text, m->value), {0, 0}});
        }
        return out;
    }
    const auto next = pattern == Pattern::InherentOption ? nrt::NextInherentOption : nrt::NextDriverSetupEntry;
    nrt::PatternMatch m{};
    // Every match is at least two characters long, so this loop is bounded by the text.
    while (next(text, from, m)) {
        out.push_back({{m.begin, m.end - m.begin}, ViewSpan(text, m.first), ViewSpan(text, m.second)});
        from = m.end;
    }
    return out;
}

// Compares both sides on one text, reports a mismatch with the text escaped, and stops the
// run after a few mismatches so that one fault does not flood the log.
class Differential {
public:
    explicit Differential(Pattern pattern) : pattern_(pattern) {}

    void Check(const std::string& text, std::size_t from = 0) {
        const Matches expected = WithRegex(pattern_, text, from);
        const Matches actual = WithScanner(pattern_, text, from);
        if (!expected.empty()) ++textsWithMatch_;
        if (expected == actual) return;
        ++mismatches_;
        ADD_FAILURE() << "text " << Escape(text) << " from " << from << "\n  std::regex " << Describe(expected)
                      << "\n  scanner    " << Describe(actual);
    }

    bool Enough() const { return mismatches_ >= 5; }
    std::size_t TextsWithMatch() const { return textsWithMatch_; }

private:
    Pattern pattern_;
    std::size_t mismatches_ = 0;
    std::size_t textsWithMatch_ = 0;
};

// Single characters that reach every branch of the three patterns, and keyword fragments in
// mixed letter case and short option shapes, so that generated texts also hold whole and
// cut-off keywords and options.
const std::vector<std::string>& Pieces() {
    static const std::vector<std::string> pieces = {
        "a",
        "Z",
        "e",
        "S",
        "r",
        "7",
        "0",
        "_",
        "+",
        "=",
        ":",
        ",",
        " ",
        "\t",
        "\n",
        "\r",
        "\v",
        "\f",
        ".",
        "-",
        "\\",
        "\xC3",
        std::string(1, '\0'),
        "DriverSetup",
        "driversetup",
        "DRIVERSETUP",
        "dRiVeRsEtUp",
        "Setup",
        "Driver",
        "DriverSetup=",
        " driverSETUP =",
        "a=1",
        " ab = c ,",
        "k+1:v",
    };
    return pieces;
}

std::string RandomText(std::mt19937& rng) {
    std::uniform_int_distribution<std::size_t> lengthDist(0, 24);
    std::uniform_int_distribution<std::size_t> pieceDist(0, Pieces().size() - 1);
    const std::size_t length = lengthDist(rng);
    std::string text;
    while (text.size() < length) text += Pieces()[pieceDist(rng)];
    text.resize(length);
    return text;
}

class RandomTexts : public ::testing::TestWithParam<Pattern> {};

TEST_P(RandomTexts, MatchStdRegex) {
    constexpr std::size_t kTexts = 100000;
    std::mt19937 rng(20240611u + static_cast<unsigned>(GetParam()));
    Differential check(GetParam());
    for (std::size_t i = 0; i < kTexts && !check.Enough(); ++i) check.Check(RandomText(rng));
    // Guards the generator: a mix that rarely matches would prove little.
    EXPECT_GT(check.TextsWithMatch(), kTexts / 20);
}

INSTANTIATE_TEST_SUITE_P(AllPatterns, RandomTexts,
                         ::testing::Values(Pattern::DriverSetupPart, Pattern::InherentOption,
                                           Pattern::DriverSetupEntry),
                         [](const ::testing::TestParamInfo<Pattern>& info) { return PatternName(info.param); });

// Calls `visit` with every sequence of up to `maxPieces` pieces.
template <typename Visit>
void ForEachSequence(const std::vector<std::string>& pieces, std::size_t maxPieces, Visit visit) {
    std::vector<std::size_t> index;
    for (;;) {
        std::string text;
        for (std::size_t i : index) text += pieces[i];
        if (!visit(text)) return;
        // Next sequence: count up in base pieces.size(), growing the length on overflow.
        std::size_t pos = 0;
        while (pos < index.size() && ++index[pos] == pieces.size()) index[pos++] = 0;
        if (pos == index.size()) {
            if (index.size() == maxPieces) return;
            index.push_back(0);
        }
    }
}

struct ExhaustiveCase {
    const char* name;
    Pattern pattern;
    std::vector<std::string> pieces;
};

void PrintTo(const ExhaustiveCase& c, std::ostream* out) { *out << c.name; }

class ExhaustiveTexts : public ::testing::TestWithParam<ExhaustiveCase> {};

// All short texts over a reduced alphabet, and for the iterated patterns every start offset.
TEST_P(ExhaustiveTexts, MatchStdRegexFromEveryOffset) {
    const ExhaustiveCase& c = GetParam();
    Differential check(c.pattern);
    ForEachSequence(c.pieces, 5, [&](const std::string& text) {
        const std::size_t lastFrom = c.pattern == Pattern::DriverSetupPart ? 0 : text.size();
        for (std::size_t from = 0; from <= lastFrom; ++from) check.Check(text, from);
        return !check.Enough();
    });
}

INSTANTIATE_TEST_SUITE_P(
    AllPatterns, ExhaustiveTexts,
    ::testing::Values(
        ExhaustiveCase{
            "DriverSetupPart", Pattern::DriverSetupPart, {"DriverSetup", "dRIVERsETUP", " ", "\n", "\r", "=", "x"}},
        ExhaustiveCase{"InherentOption", Pattern::InherentOption, {"a", "_", " ", "\t", "=", ",", "."}},
        ExhaustiveCase{"DriverSetupEntry", Pattern::DriverSetupEntry, {"a", "+", " ", "\n", "=", ":", ","}}),
    [](const ::testing::TestParamInfo<ExhaustiveCase>& info) { return std::string(info.param.name); });

}  // namespace
