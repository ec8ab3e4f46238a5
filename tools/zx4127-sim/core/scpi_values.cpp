/*
 * Turns the text of SCPI parameters into numbers, choices and booleans, and formats values for
 * replies. Each parser refuses a quoted parameter before it looks at the text. Where numbers and
 * words are both allowed, the first character decides: numeric-looking text must pass the strict
 * decimal grammar, and other text is matched against keywords. Errors come back as negative codes,
 * which leaves zero or a choice index free to mean success.
 */
#include "core/scpi_values.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/command_table.hpp"
#include "core/error_queue.hpp"

namespace zxsim {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Only the first character counts, so "-abc" is taken for a number and ends as a syntax error, not
// as an unknown word.
bool LooksNumeric(std::string_view text) {
    return !text.empty() && (IsDigit(text[0]) || text[0] == '+' || text[0] == '-' || text[0] == '.');
}

}  // namespace

// The grammar is walked by hand because strtod alone would also take leading blanks, hexadecimal,
// "inf" and trailing text. On failure `value` is left untouched.
bool ParseDecimal(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
    }
    // One count covers both sides of the point, so "5." and ".5" pass while "." alone fails.
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && IsDigit(text[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    if (i != text.size()) return false;
    // strtod needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    const double parsed = std::strtod(copy.c_str(), nullptr);
    // Well-formed text can still overflow: "1E999" becomes infinity and is refused here.
    if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

int ParseNumeric(const Parameter& parameter, bool allowAuto, NumericValue& out) {
    if (parameter.quoted) return kDataTypeError;
    const std::string& text = parameter.text;
    if (LooksNumeric(text)) {
        double number = 0.0;
        if (!ParseDecimal(text, number)) return kSyntaxError;
        out.kind = NumericValue::kNumber;
        out.number = number;
        return 0;
    }
    if (KeywordMatches(text, "MINimum")) {
        out.kind = NumericValue::kMin;
    } else if (KeywordMatches(text, "MAXimum")) {
        out.kind = NumericValue::kMax;
    } else if (KeywordMatches(text, "DEFault")) {
        out.kind = NumericValue::kDefault;
    } else if (allowAuto && KeywordMatches(text, "AUTO")) {
        out.kind = NumericValue::kAuto;
    } else {
        return kIllegalParameterValue;
    }
    return 0;
}

int ParseChoice(const Parameter& parameter, std::initializer_list<std::string_view> choices) {
    if (parameter.quoted) return kDataTypeError;
    int index = 0;
    for (std::string_view choice : choices) {
        if (KeywordMatches(parameter.text, choice)) return index;
        ++index;
    }
    return kIllegalParameterValue;
}

int ParseBoolean(const Parameter& parameter, bool& out) {
    if (parameter.quoted) return kDataTypeError;
    double number = 0.0;
    if (LooksNumeric(parameter.text)) {
        if (!ParseDecimal(parameter.text, number)) return kSyntaxError;
        // Rounded before the test, halves away from zero: 0.4 gives OFF, 0.5 and -1 give ON.
        out = std::lround(number) != 0;
        return 0;
    }
    const int choice = ParseChoice(parameter, {"OFF", "ON"});
    if (choice < 0) return choice;
    // Index 1 is "ON" only because of the list order above; swapping the words would invert the
    // result.
    out = choice == 1;
    return 0;
}

std::string FormatReal(double value) {
    // The longest finite result has 16 characters, such as "-1.23456789E-300", so 40 bytes leave
    // ample room.
    char text[40];
    std::snprintf(text, sizeof text, "%+.8E", value);
    return text;
}

std::string FormatInteger(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace zxsim
