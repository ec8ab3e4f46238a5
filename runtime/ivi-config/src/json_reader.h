// A small JSON reader made for store files: strict RFC 8259 syntax, positions on every value
// (so messages can point at the line an editor must fix), and several times the speed of a
// general-purpose DOM, which matters because the driver loads the store for every session.
#ifndef IVI_CONFIG_JSON_READER_H
#define IVI_CONFIG_JSON_READER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ivicfg::json {

enum class Type { Null, Boolean, Number, String, Array, Object };

// One value of a parsed document. Strings and keys are views into the document's text, or
// into the document's own copies for strings that had escapes: valid while the Document lives.
struct Value {
    Type type = Type::Null;
    bool boolean = false;
    // Numbers: `text` is the number as written; `integral` when it has no fraction or exponent,
    // and then `fitsInt64` tells whether `integer` holds it.
    bool integral = false;
    bool fitsInt64 = false;
    std::size_t offset = 0;  // byte offset of the value's first character in the text
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view text;      // strings (unescaped) and numbers (as written)
    std::string_view key;       // the field name, for a member of an object
    std::vector<Value> children;  // array elements, or object members in file order (keys unique)

    const Value* Find(std::string_view name) const;  // object members only
};

const char* TypeName(Type type);

struct TextPosition {
    std::size_t line;    // 1-based
    std::size_t column;  // 1-based, in bytes
};
TextPosition PositionOf(std::string_view text, std::size_t offset);

class Document {
public:
    // Parses the whole text as one JSON value; `text` must outlive the document. On failure
    // returns false with `error` set to "line L, column C: <what was expected and found>".
    bool Parse(std::string_view text, std::string& error);
    const Value& root() const { return root_; }

private:
    Value root_;
    std::deque<std::string> unescaped_;  // a deque, so views into its strings stay valid
};

}  // namespace ivicfg::json

#endif
