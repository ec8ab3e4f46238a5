/*
 * Splits a message at semicolons into units, and each unit into header mnemonics and
 * comma-separated parameters. ParseProgramMessage drives the work, ParseUnit walks the header, and
 * ParseParameter checks each value. Errors are stored in the unit instead of being thrown, and
 * parsing stops at the first one, so only the last unit returned can carry an error. Whether a
 * command exists is not checked here.
 */
#include "core/scpi_parser.hpp"

#include <cctype>

#include "core/error_queue.hpp"

namespace zxsim {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// The cast matters: the cctype functions are undefined for negative values, which bytes above 127
// have where char is signed.
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Splits at `separator` outside single or double quotes (a doubled quote stays inside).
std::vector<std::string_view> SplitOutsideQuotes(std::string_view text, char separator) {
    // The pieces are views into `text` and are valid only as long as its characters are.
    std::vector<std::string_view> pieces;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;  // a doubled quote closes and reopens: same effect
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is added even when empty, so the parameters "1," give "1" and "", and the
    // empty one is then rejected.
    pieces.push_back(text.substr(start));
    return pieces;
}

bool IsUnquotedParameterChar(char c) { return IsAlnum(c) || c == '+' || c == '-' || c == '.' || c == '_' || c == '#'; }

// Returns 0 or the SCPI error number; `out` is written only on success.
int ParseParameter(std::string_view raw, Parameter& out) {
    const std::string_view text = Trim(raw);
    if (text.empty()) return kSyntaxError;
    if (text.front() == '"' || text.front() == '\'') {
        const char quote = text.front();
        std::string contents;
        std::size_t i = 1;
        for (;; ++i) {
            if (i >= text.size()) return kSyntaxError;  // unterminated string
            // A doubled quote stands for one quote character: "a""b" yields a"b. A single one ends
            // the string.
            if (text[i] == quote) {
                if (i + 1 < text.size() && text[i + 1] == quote) {
                    contents.push_back(quote);
                    ++i;
                    continue;
                }
                break;
            }
            contents.push_back(text[i]);
        }
        if (i + 1 != text.size()) return kSyntaxError;  // text after the closing quote
        out.text = contents;
        out.quoted = true;
        return 0;
    }
    for (char c : text) {
        if (!IsUnquotedParameterChar(c)) return kSyntaxError;
    }
    out.text = std::string(text);
    out.quoted = false;
    return 0;
}

// The index i only moves forward. On an error the unit keeps what was parsed so far, but `header`
// is still empty if the header itself was malformed. For example, "conf:volt:dc 10,0.001" gives
// the mnemonics CONF, VOLT and DC and two parameters.
ProgramUnit ParseUnit(std::string_view text) {
    ProgramUnit unit;
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    const std::size_t headerStart = i;

    if (i < text.size() && text[i] == '*') {
        unit.common = true;
        ++i;
        const std::size_t start = i;
        while (i < text.size() && IsAlpha(text[i])) ++i;
        if (i == start) {
            unit.syntaxError = kSyntaxError;
            return unit;
        }
        unit.mnemonics.push_back(Upper(text.substr(start, i - start)));
    } else {
        if (i < text.size() && text[i] == ':') {
            unit.absolute = true;
            ++i;
        }
        for (;;) {
            const std::size_t start = i;
            // A mnemonic must begin with a letter; digits and underscores are accepted only after
            // it.
            if (i >= text.size() || !IsAlpha(text[i])) {
                unit.syntaxError = kSyntaxError;  // empty mnemonic, e.g. "CONF:" or "::"
                return unit;
            }
            while (i < text.size() && (IsAlnum(text[i]) || text[i] == '_')) ++i;
            unit.mnemonics.push_back(Upper(text.substr(start, i - start)));
            if (i < text.size() && text[i] == ':') {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i < text.size() && text[i] == '?') {
        unit.query = true;
        ++i;
    }
    // Keeps the sender's case, a leading '*' or ':' and the question mark, unlike the mnemonics.
    unit.header = std::string(text.substr(headerStart, i - headerStart));

    if (i == text.size()) return unit;
    // Parameters need white space before them, so "READ?5" fails here, as does "*RST1", whose
    // letters end before the digit.
    if (!IsSpace(text[i])) {
        unit.syntaxError = kSyntaxError;  // header glued to something else
        return unit;
    }
    const std::string_view rest = Trim(text.substr(i));
    if (rest.empty()) return unit;
    for (std::string_view piece : SplitOutsideQuotes(rest, ',')) {
        Parameter parameter;
        if (const int error = ParseParameter(piece, parameter)) {
            unit.syntaxError = error;
            return unit;
        }
        unit.params.push_back(std::move(parameter));
    }
    return unit;
}

}  // namespace

std::vector<ProgramUnit> ParseProgramMessage(std::string_view message) {
    std::vector<ProgramUnit> units;
    if (Trim(message).empty()) return units;
    const std::vector<std::string_view> pieces = SplitOutsideQuotes(message, ';');
    for (std::size_t n = 0; n < pieces.size(); ++n) {
        if (Trim(pieces[n]).empty()) {
            // "*RST;" gives one unit, while "*RST;;" gives *RST followed by a unit with a syntax
            // error, because its first empty piece is not the last one.
            if (n + 1 == pieces.size()) break;  // trailing ';'
            ProgramUnit empty;
            empty.syntaxError = kSyntaxError;
            units.push_back(empty);
            break;
        }
        units.push_back(ParseUnit(pieces[n]));
        // The failed unit is kept as the final element, so the caller gets the valid units before
        // it and then the error.
        if (units.back().syntaxError != 0) break;  // the rest of the message is not parsed
    }
    return units;
}

}  // namespace zxsim
