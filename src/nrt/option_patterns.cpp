#include "nrt/option_patterns.hpp"

#include "nrt/text.hpp"

namespace nrt {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The patterns' blanks are a regular expression's \s (with \v and \f): more than StripBlanks strips.
bool IsRegexSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsWordChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsKeyChar(char c) noexcept { return IsWordChar(c) || c == '+'; }

template <typename Predicate>
std::size_t SkipWhile(std::string_view text, std::size_t pos, Predicate predicate) noexcept {
    while (pos < text.size() && predicate(text[pos])) ++pos;
    return pos;
}

std::size_t SkipBlanks(std::string_view text, std::size_t pos) noexcept { return SkipWhile(text, pos, IsRegexSpace); }

bool KeywordAt(std::string_view text, std::size_t pos, std::string_view lowerKeyword) noexcept {
    if (text.size() - pos < lowerKeyword.size()) return false;
    for (std::size_t i = 0; i < lowerKeyword.size(); ++i) {
        if (AsciiLower(text[pos + i]) != lowerKeyword[i]) return false;
    }
    return true;
}

}  // namespace

// A start inside the blank run before the keyword succeeds exactly when the keyword's own
// position does, so the match begins at the first blank of that run. The keyword cannot overlap
// itself, and each blank run is scanned at most twice: linear.
std::optional<DriverSetupMatch> FindDriverSetupPart(std::string_view text) noexcept {
    constexpr std::string_view keyword = "driversetup";
    std::size_t blankRunBegin = kNone;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (IsRegexSpace(text[pos])) {
            if (blankRunBegin == kNone) blankRunBegin = pos;
            continue;
        }
        if (KeywordAt(text, pos, keyword)) {
            const std::size_t sign = SkipBlanks(text, pos + keyword.size());
            if (sign < text.size() && text[sign] == '=') {
                const std::size_t valueBegin = sign + 1;
                const std::size_t valueEnd = SkipWhile(text, valueBegin, [](char c) { return c != '\n' && c != '\r'; });
                return DriverSetupMatch{blankRunBegin == kNone ? pos : blankRunBegin, valueEnd,
                                        text.substr(valueBegin, valueEnd - valueBegin)};
            }
        }
        blankRunBegin = kNone;
    }
    return std::nullopt;
}

// Every start in one blank run plus the word run after it meets the same rest of the text
// (\w+ always takes the word to its end, and giving characters back cannot produce "\s" or "="),
// so the run is decided once and skipped whole when it fails.
bool NextInherentOption(std::string_view text, std::size_t from, PatternMatch& match) noexcept {
    std::size_t pos = from;
    while (pos < text.size()) {
        const std::size_t nameBegin = SkipBlanks(text, pos);
        const std::size_t nameEnd = SkipWhile(text, nameBegin, IsWordChar);
        if (nameEnd == nameBegin) {
            // Neither the blanks nor the character after them can begin a match.
            pos = nameBegin + 1;
            continue;
        }
        const std::size_t sign = SkipBlanks(text, nameEnd);
        if (sign < text.size() && text[sign] == '=') {
            const std::size_t valueBegin = SkipBlanks(text, sign + 1);
            const std::size_t valueEnd = SkipWhile(text, valueBegin, IsWordChar);
            if (valueEnd > valueBegin) {
                std::size_t end = SkipBlanks(text, valueEnd);
                if (end < text.size() && text[end] == ',') ++end;
                match = PatternMatch{pos, end, text.substr(nameBegin, nameEnd - nameBegin),
                                     text.substr(valueBegin, valueEnd - valueBegin)};
                return true;
            }
        }
        pos = nameEnd;
    }
    return false;
}

// As above, every start inside one run of key characters shares the outcome. When the value
// would begin at a comma or the end, the regex gives back one blank of "\s*" to "[^,]+", so the
// value is that single blank; without such a blank the start fails.
bool NextDriverSetupEntry(std::string_view text, std::size_t from, PatternMatch& match) noexcept {
    std::size_t pos = from;
    while (pos < text.size()) {
        if (!IsKeyChar(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t keyEnd = SkipWhile(text, pos, IsKeyChar);
        const std::size_t separator = SkipBlanks(text, keyEnd);
        if (separator < text.size() && (text[separator] == '=' || text[separator] == ':')) {
            const std::size_t afterSeparator = separator + 1;
            std::size_t valueBegin = SkipBlanks(text, afterSeparator);
            std::size_t valueEnd = kNone;
            if (valueBegin < text.size() && text[valueBegin] != ',') {
                valueEnd = SkipWhile(text, valueBegin, [](char c) { return c != ','; });
            } else if (valueBegin > afterSeparator) {
                valueEnd = valueBegin;
                --valueBegin;
            }
            if (valueEnd != kNone) {
                match = PatternMatch{pos, valueEnd, text.substr(pos, keyEnd - pos),
                                     text.substr(valueBegin, valueEnd - valueBegin)};
                return true;
            }
        }
        pos = keyEnd;
    }
    return false;
}

}  // namespace nrt
