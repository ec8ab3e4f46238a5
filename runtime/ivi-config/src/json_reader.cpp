/*
 * Parses JSON text into a tree of values in one recursive pass and reports the first error with
 * its line and column. Each parsing step starts at the current position, moves it past what it
 * accepted, and returns false after recording an error, which unwinds the whole parse. Strings and
 * numbers are views into the caller's text, except strings with escapes, which live in the
 * document's own storage; the text must therefore outlive the tree. Lookup by name and position
 * reporting work on the results afterwards.
 */
#include "json_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <system_error>
#include <unordered_set>

namespace ivicfg::json {
namespace {
// The root has depth 0, so 64 nested containers are accepted and the 65th is refused.
constexpr int kMaxDepth = 64;  // deeper text is refused before it can exhaust the stack
}  // namespace

class Parser {
public:
    // The outer vector gets its full size here and never grows, so a reference to one depth's list
    // stays valid while deeper levels are parsed.
    Parser(std::string_view text, std::deque<std::string>& unescaped, std::string& error)
        : text_(text), unescaped_(unescaped), error_(error), scratch_(kMaxDepth + 1) {}

    bool ParseDocument(Value& root) {
        // Editors on some systems start files with a UTF-8 byte-order mark; it is not content.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        SkipSpace();
        if (!ParseValue(root, 0)) return false;
        SkipSpace();
        // One document holds one value: "1 2" parses the 1 and is refused here.
        if (pos_ != text_.size()) return Fail("unexpected text after the end of the JSON document");
        return true;
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    // Reads without a bounds check, so AtEnd has to be ruled out first.
    char Peek() const { return text_[pos_]; }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    std::string Found() const {
        if (AtEnd()) return "the end of the file";
        const unsigned char c = static_cast<unsigned char>(Peek());
        // Bytes outside printable ASCII are shown in hex, so a stray byte 0xC3 reads as "0xC3" and
        // cannot garble the message. The unsigned type keeps such bytes from turning negative.
        if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", c);
            return std::string("the byte ") + hex;
        }
        return std::string("'") + static_cast<char>(c) + "'";
    }

    bool Fail(const std::string& what) { return FailAt(pos_, what); }
    // Returns false so that callers can fail in a single return statement. The line and column are
    // counted only now, which spares a successful parse that work.
    bool FailAt(std::size_t offset, const std::string& what) {
        const TextPosition p = PositionOf(text_, offset);
        error_ = "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": " + what;
        return false;
    }
    bool Expected(const char* what) { return Fail(std::string("expected ") + what + ", found " + Found()); }

    // Expects white space to have been skipped already. The depth is that of v itself; children
    // are parsed with depth + 1.
    bool ParseValue(Value& v, int depth) {
        if (AtEnd()) return Expected("a value");
        v.offset = pos_;
        switch (Peek()) {
            case '{': return ParseObject(v, depth);
            case '[': return ParseArray(v, depth);
            case '"': v.type = Type::String; return ParseString(v.text);
            case 't': return ParseWord("true", Type::Boolean, true, v);
            case 'f': return ParseWord("false", Type::Boolean, false, v);
            case 'n': return ParseWord("null", Type::Null, false, v);
            default:
                if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9')) return ParseNumber(v);
                return Expected("a value (object, array, string, number, true, false or null)");
        }
    }

    bool ParseWord(std::string_view word, Type type, bool boolean, Value& v) {
        // Only the word's own length is compared. In "truex" the word matches, and the x is then
        // refused by the caller, which wants a separator or the end.
        if (text_.substr(pos_, word.size()) != word)
            return Expected("a value (object, array, string, number, true, false or null)");
        pos_ += word.size();
        v.type = type;
        v.boolean = boolean;
        return true;
    }

    bool ParseObject(Value& v, int depth) {
        if (depth >= kMaxDepth) return Fail("the document is nested too deeply");
        v.type = Type::Object;
        ++pos_;
        SkipSpace();
        // An empty object has to be handled before the loop, which demands a field name. This is
        // also why a comma right before the brace is refused.
        if (!AtEnd() && Peek() == '}') {
            ++pos_;
            return true;
        }
        std::unordered_set<std::string_view> seenKeys;
        // The list belongs to this depth alone. Nested values use deeper lists, so members.back()
        // does not move while its value is being parsed.
        std::vector<Value>& members = scratch_[static_cast<std::size_t>(depth)];
        members.clear();
        for (;;) {
            if (AtEnd() || Peek() != '"') return Expected("a field name in double quotes");
            const std::size_t keyOffset = pos_;
            std::string_view key;
            if (!ParseString(key)) return false;
            if (IsDuplicate(members, key, seenKeys))
                return FailAt(keyOffset, "the field \"" + std::string(key) + "\" appears twice in this object");
            SkipSpace();
            if (AtEnd() || Peek() != ':') return Expected("':' after the field name");
            ++pos_;
            SkipSpace();
            members.emplace_back();
            members.back().key = key;
            if (!ParseValue(members.back(), depth + 1)) return false;
            SkipSpace();
            if (!AtEnd() && Peek() == ',') {
                ++pos_;
                SkipSpace();
                continue;
            }
            if (!AtEnd() && Peek() == '}') {
                ++pos_;
                // The children reach v only once the closing brace is seen, so a failed object
                // stays without them.
                TakeChildren(members, v);
                return true;
            }
            return Expected("',' or '}' after an object field");
        }
    }

    // Store objects have a handful of fields, so a scan is cheapest; only objects with many
    // fields pay for a set, which keeps a hostile file from costing quadratic time.
    static void TakeChildren(std::vector<Value>& parsed, Value& parent) {
        parent.children.reserve(parsed.size());
        for (Value& child : parsed) parent.children.push_back(std::move(child));
        // Clearing keeps the capacity, so the next container at this depth reuses the memory.
        parsed.clear();
    }

    static bool IsDuplicate(const std::vector<Value>& members, std::string_view key,
                            std::unordered_set<std::string_view>& seen) {
        constexpr std::size_t kScanLimit = 16;
        // With 16 fields stored, the 17th key is the first to skip the scan: the set is empty,
        // takes in the 16 earlier keys and then the new one.
        if (members.size() < kScanLimit) {
            for (const Value& member : members)
                if (member.key == key) return true;
            return false;
        }
        if (seen.empty())
            for (const Value& member : members) seen.insert(member.key);
        // The insertion both tests and records the key, so the set stays complete for the next
        // field without another fill.
        return !seen.insert(key).second;
    }

    bool ParseArray(Value& v, int depth) {
        if (depth >= kMaxDepth) return Fail("the document is nested too deeply");
        v.type = Type::Array;
        ++pos_;
        SkipSpace();
        if (!AtEnd() && Peek() == ']') {
            ++pos_;
            return true;
        }
        std::vector<Value>& items = scratch_[static_cast<std::size_t>(depth)];
        items.clear();
        for (;;) {
            // The element is added before it is parsed, so "[1,]" fails at the bracket, where a
            // value is expected.
            items.emplace_back();
            if (!ParseValue(items.back(), depth + 1)) return false;
            SkipSpace();
            if (!AtEnd() && Peek() == ',') {
                ++pos_;
                SkipSpace();
                continue;
            }
            if (!AtEnd() && Peek() == ']') {
                ++pos_;
                TakeChildren(items, v);
                return true;
            }
            return Expected("',' or ']' after an array element");
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool ParseHex4(unsigned& code) {
        code = 0;
        for (int i = 0; i < 4; ++i) {
            // The end of the text counts as a bad digit, so a cut-off escape gives an error
            // instead of a read past the end.
            const int digit = AtEnd() ? -1 : HexDigit(Peek());
            if (digit < 0) return Expected("four hexadecimal digits after \\u");
            code = code * 16 + static_cast<unsigned>(digit);
            ++pos_;
        }
        return true;
    }

    // Writes one to four bytes depending on the size of the code. For 0xE9 the first byte is 0xC0
    // | 3 = 0xC3 and the second 0x80 | 0x29 = 0xA9.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    bool ParseEscape(std::string& out) {
        // The caller has already consumed the backslash; this points back at it so that surrogate
        // errors show where the escape starts.
        const std::size_t escapeOffset = pos_ - 1;
        if (AtEnd()) return Expected("an escape character after '\\'");
        const char c = Peek();
        ++pos_;
        switch (c) {
            case '"': out += '"'; return true;
            case '\\': out += '\\'; return true;
            case '/': out += '/'; return true;
            case 'b': out += '\b'; return true;
            case 'f': out += '\f'; return true;
            case 'n': out += '\n'; return true;
            case 'r': out += '\r'; return true;
            case 't': out += '\t'; return true;
            case 'u': break;
            // Steps back so that the message points at the offending character and quotes it.
            default: --pos_; return Expected("one of \" \\ / b f n r t u after '\\'");
        }
        unsigned code = 0;
        if (!ParseHex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return FailAt(escapeOffset, "a \\u escape holds a lone low surrogate");
        if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text_.substr(pos_, 2) != "\\u") return FailAt(escapeOffset, "a \\u high surrogate is not followed by its low half");
            pos_ += 2;
            if (!ParseHex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return FailAt(escapeOffset, "a \\u high surrogate is not followed by its low half");
            // Each half carries ten bits. For D83D and DE00 this gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The largest pair gives 0x10FFFF, which still fits four bytes.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, code);
        return true;
    }

    // Most strings have no escapes: they stay views into the text. The others are unescaped
    // into a copy owned by the document.
    bool ParseString(std::string_view& out) {
        const std::size_t start = pos_;
        ++pos_;  // the opening quote
        std::string* copy = nullptr;
        for (;;) {
            std::size_t run = pos_;
            while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
                   static_cast<unsigned char>(text_[run]) >= 0x20)
                ++run;
            // Before the first escape there is no copy and nothing to append; from then on each
            // plain run has to be added to it.
            if (copy != nullptr) copy->append(text_.data() + pos_, run - pos_);
            pos_ = run;
            if (AtEnd()) return FailAt(start, "this string is not closed by a '\"'");
            const char c = Peek();
            if (c == '"') {
                // For "ab" with its opening quote at 0, the closing quote is at 3 and the view
                // takes 2 characters from position 1.
                out = copy != nullptr ? std::string_view(*copy) : text_.substr(start + 1, pos_ - start - 1);
                ++pos_;
                return true;
            }
            if (c == '\\') {
                // The first escape starts the copy with everything read since the opening quote.
                // The deque keeps its elements in place as it grows, so this pointer and views of
                // earlier copies stay valid.
                if (copy == nullptr) copy = &unescaped_.emplace_back(text_.substr(start + 1, pos_ - start - 1));
                ++pos_;
                if (!ParseEscape(*copy)) return false;
                continue;
            }
            return Fail("a control character must be escaped inside a string (found " + Found() + ")");
        }
    }

    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    bool ParseNumber(Value& v) {
        const std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        if (AtEnd() || !IsDigit(Peek())) return Expected("a digit");
        // A leading zero ends the integer part, so in "01" the 1 is left over and the caller
        // refuses it.
        if (Peek() == '0') {
            ++pos_;
        } else {
            while (!AtEnd() && IsDigit(Peek())) ++pos_;
        }
        // Judged by the spelling, not the value: 1.0 and 1e3 are whole numbers but do not count as
        // integral.
        bool integral = true;
        if (!AtEnd() && Peek() == '.') {
            integral = false;
            ++pos_;
            if (AtEnd() || !IsDigit(Peek())) return Expected("a digit after the decimal point");
            while (!AtEnd() && IsDigit(Peek())) ++pos_;
        }
        if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
            if (AtEnd() || !IsDigit(Peek())) return Expected("a digit in the exponent");
            while (!AtEnd() && IsDigit(Peek())) ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        v.type = Type::Number;
        v.text = std::string_view(first, static_cast<std::size_t>(last - first));
        v.integral = integral;
        if (integral) {
            const auto result = std::from_chars(first, last, v.integer);
            // An integer too large for v.integer is not an error here: the flag stays false, while
            // v.real and v.text still describe the number.
            v.fitsInt64 = result.ec == std::errc() && result.ptr == last;
        }
        // from_chars ignores the locale, unlike strtod: "0.5" means the same everywhere.
        const auto result = std::from_chars(first, last, v.real);
        // A number such as 1e999 is refused rather than stored as infinity.
        if (result.ec == std::errc::result_out_of_range) return FailAt(start, "the number " + std::string(v.text) + " is out of range");
        return true;
    }

    std::string_view text_;
    // Must be a container that does not move its elements when it grows, because finished values
    // hold views into these strings.
    std::deque<std::string>& unescaped_;
    std::string& error_;
    std::size_t pos_ = 0;
    // One list per depth that children are parsed into before they move, at their final count,
    // into their parent: growing each parent's vector instead costs most of the parse time.
    std::vector<std::vector<Value>> scratch_;
};

// Returns null both for a missing field and when this value is not an object; a field holding JSON
// null is returned as a value. The pointer leads into children, so it is valid only while they
// stay unchanged.
const Value* Value::Find(std::string_view name) const {
    if (type != Type::Object) return nullptr;
    for (const Value& member : children)
        if (member.key == name) return &member;
    return nullptr;
}

const char* TypeName(Type type) {
    switch (type) {
        case Type::Null: return "null";
        case Type::Boolean: return "boolean";
        case Type::Number: return "number";
        case Type::String: return "string";
        case Type::Array: return "array";
        case Type::Object: return "object";
    }
    // Reached only for a value that matches none of the cases above.
    return "unknown";
}

TextPosition PositionOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition p{1, 1};
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++p.line;
            lineStart = i + 1;
        }
    }
    p.column = offset - lineStart + 1;
    return p;
}

// Replaces whatever was parsed before, so pointers and views taken from the earlier tree must no
// longer be used. The error text is written only on failure, and the root may then be partly
// filled, so callers have to go by the result.
bool Document::Parse(std::string_view text, std::string& error) {
    root_ = Value{};
    unescaped_.clear();
    return Parser(text, unescaped_, error).ParseDocument(root_);
}

}  // namespace ivicfg::json
