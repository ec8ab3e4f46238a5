// The option string: the six inherent options, and the split at its DriverSetup part.
#include "ZX4127.h"
#include "nrt/driver_session.hpp"
#include "nrt/option_patterns.hpp"
#include "nrt/text.hpp"

namespace nrt {
namespace {

constexpr std::size_t kQuotedFragment = 64;
// Message text only. The values really accepted are listed in ParseBooleanOption, so the two must
// change together.
constexpr const char* kBooleanValues = "True, False, 1, 0, VI_TRUE or VI_FALSE";

// The same characters the option scanner takes as a name or value, so a word character just before
// a skipped fragment can be the end of a scanned value.
bool IsWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Blanks and commas separate options; nothing else may be left between them.
bool IsSeparatorsOnly(std::string_view text) {
    for (char c : text)
        if (c != ',' && c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
    // Empty text passes too, which is the normal case between adjacent options.
    return true;
}

// Must list the same lower-case names as the comparisons in ParseInherentOptions; a name missing
// here would have its malformed value reported as a bad name.
bool IsInherentOptionName(std::string_view name) {
    for (const char* known :
         {"cache", "interchangecheck", "queryinstrstatus", "rangecheck", "recordcoercions", "simulate"})
        if (AsciiEqualIgnoreCase(name, known)) return true;
    return false;
}

}  // namespace

// Handles DriverSetup first, so a failure there returns before the inherent options of this text
// are applied. In "Simulate=1, DriverSetup=X" the match begins at offset 11, the blank, leaving
// "Simulate=1," for ParseInherentOptions, whose scanner takes the trailing comma as part of the
// option.
ViStatus DriverSession::ParseOptionString(const std::string& text) {
    std::string_view inherent = text;
    if (const auto part = FindDriverSetupPart(text)) {
        const ViStatus status = ParseDriverSetup(std::string(part->value));
        if (status < VI_SUCCESS) return status;
        // The DriverSetup value ends at a line break: options after it would be lost unseen.
        const std::string_view after = std::string_view(text).substr(part->end);
        if (!IsSeparatorsOnly(after)) {
            return RecordErrorWithDetail(IVI_ERROR_BAD_OPTION_VALUE,
                                         "The option string goes on after its DriverSetup line: '%s'. DriverSetup "
                                         "must come last.",
                                         {PrintableExcerpt(StripBlanks(after), kQuotedFragment)});
        }
        // The match starts at the blanks before the keyword, so the comma before it stays.
        inherent = inherent.substr(0, part->begin);
    }
    return ParseInherentOptions(std::string(inherent));
}

// Text the scanner skipped between options. A fragment that starts with an option's name, or
// continues the value before it ("Simulate=1.5"), is a bad value; anything else a bad name.
ViStatus DriverSession::RecordSkippedOptionText(const std::string& text, std::size_t begin, std::size_t end,
                                                std::size_t optionBegin) {
    const std::string_view fragment = std::string_view(text).substr(begin, end - begin);
    // For "Simulate=1.5" the scanner matches "Simulate=1" and skips ".5". The character before the
    // fragment is the "1", so the quote is widened back to optionBegin and shows the whole
    // "Simulate=1.5". After a comma the test fails and the fragment is judged alone.
    const bool continuesValue = optionBegin < begin && begin > 0 && IsWordChar(text[begin - 1]);
    std::string_view quoted = continuesValue ? std::string_view(text).substr(optionBegin, end - optionBegin) : fragment;
    quoted = StripBlanks(quoted);
    while (!quoted.empty() && quoted.front() == ',') quoted = StripBlanks(quoted.substr(1));
    // Without a "=" the whole fragment is the name. "Cache=, Simulate=1" leaves "Cache=," before
    // its first match; the name is then "Cache", which makes this a bad value.
    std::string_view name = StripBlanks(fragment.substr(0, fragment.find('=')));
    while (!name.empty() && name.front() == ',') name = StripBlanks(name.substr(1));
    const bool badValue = continuesValue || IsInherentOptionName(name);
    return RecordErrorWithDetail(badValue ? IVI_ERROR_BAD_OPTION_VALUE : IVI_ERROR_BAD_OPTION_NAME,
                                 "The option string holds '%s', which is no option=value pair (options take %s).",
                                 {PrintableExcerpt(quoted, kQuotedFragment), kBooleanValues});
}

// Applies the options in order, so a failure leaves the earlier ones set in current. Scanning runs
// on a lower-cased copy, whose offsets are also used on the original text; lowering must therefore
// keep each character at its position. Empty text succeeds and changes nothing.
ViStatus DriverSession::ParseInherentOptions(const std::string& text) {
    const std::string lowered = AsciiLowerCopy(text);
    ViStatus last = VI_SUCCESS;
    PatternMatch match;
    std::size_t from = 0;
    std::size_t previousBegin = 0;
    for (; NextInherentOption(lowered, from, match); from = match.end) {
        // The scanner silently steps over text it cannot match, so the gap before each match is
        // checked before that match is applied.
        if (!IsSeparatorsOnly(std::string_view(lowered).substr(from, match.begin - from)))
            return RecordSkippedOptionText(text, from, match.begin, previousBegin);
        previousBegin = match.begin;
        const std::string name(match.first);
        const std::string value(match.second);
        // The caller's spelling, for the description.
        const std::string spelledName =
            text.substr(static_cast<std::size_t>(match.first.data() - lowered.data()), match.first.size());
        const std::string spelledValue =
            text.substr(static_cast<std::size_t>(match.second.data() - lowered.data()), match.second.size());

        // Stays null for an unknown name, which is how the branch below tells it from a known
        // option.
        bool* flag = nullptr;
        if (name == "cache")
            flag = &current.cache;
        else if (name == "interchangecheck")
            flag = &current.interchangeCheck;
        else if (name == "queryinstrstatus")
            flag = &current.queryInstrStatus;
        else if (name == "rangecheck")
            flag = &current.rangeCheck;
        else if (name == "recordcoercions")
            flag = &current.recordCoercions;
        else if (name == "simulate")
            flag = &current.simulate;

        if (flag == nullptr) {
            last = RecordErrorWithDetail(IVI_ERROR_BAD_OPTION_NAME,
                                         "Unknown option '%s'. The options are Cache, InterchangeCheck, "
                                         "QueryInstrStatus, RangeCheck, RecordCoercions, Simulate and DriverSetup.",
                                         {PrintableExcerpt(spelledName, kQuotedFragment)});
        } else {
            last = ParseBooleanOption(spelledName, spelledValue, *flag);
        }

        // A repeated option has been applied above; it is reported now.
        if (inherentOptionTable.count(name) != 0)
            return RecordErrorWithDetail(IVI_ERROR_CANNOT_RECOVER, "Inherent option '%s' appears more than once.",
                                         {name});
        // Entered even when the option has just failed, with name and value in lower case. The
        // duplicate check above comes first, so a repeated option with a bad value is reported as
        // a duplicate.
        inherentOptionTable[name] = value;
        if (last < VI_SUCCESS) return last;
    }
    // Checks the tail after the last match, or the whole text when nothing matched: a bare
    // "Simulate" ends here as a bad value.
    if (!IsSeparatorsOnly(std::string_view(lowered).substr(std::min(from, lowered.size()))))
        return RecordSkippedOptionText(text, from, text.size(), previousBegin);
    return last;
}

// Accepts the listed spellings in any letter case. Other values, such as "yes" or "01", record an
// error and leave flag as it was.
ViStatus DriverSession::ParseBooleanOption(const std::string& name, const std::string& value, bool& flag) {
    for (const char* yes : {"true", "vi_true", "1"}) {
        if (AsciiEqualIgnoreCase(value, yes)) {
            flag = true;
            return VI_SUCCESS;
        }
    }
    for (const char* no : {"false", "vi_false", "0"}) {
        if (AsciiEqualIgnoreCase(value, no)) {
            flag = false;
            return VI_SUCCESS;
        }
    }
    return RecordErrorWithDetail(
        IVI_ERROR_BAD_OPTION_VALUE, "Option '%s' has the value '%s'; it takes %s.",
        {PrintableExcerpt(name, kQuotedFragment), PrintableExcerpt(value, kQuotedFragment), kBooleanValues});
}

}  // namespace nrt
