/*
 * Compiles VISA find expressions, a name pattern with an optional attribute filter in braces, and
 * tests resources against them. FindExpression::Compile splits the text at the brace and gives one
 * half to NamePattern, the other to AttributeFilter. A pattern is parsed into a tree, emitted as a
 * small program of set, split, jump and match operations, and run by following all its possible
 * states at once. A filter is parsed into a tree of comparisons and evaluated on a ResourceInfo,
 * with quoted strings compiled as patterns too. Compile has to succeed before matching; until then
 * nothing matches.
 */
#include "names/resource_pattern.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vi_visa.h"

namespace zxvisa {

namespace {

// Checked both for a whole find expression and for each pattern, so the patterns quoted inside a
// filter are bounded as well.
constexpr size_t kMaxExpression = 1024;

// The pattern as a tree first; the automaton is emitted from it.
struct PatternNode {
    // A literal uses only set, the bytes it accepts. The other kinds use only parts: one child for
    // kStar and kPlus, at least one for kConcat and at least two for kAlternation.
    enum Kind { kLiteral, kConcat, kAlternation, kStar, kPlus } kind;
    std::bitset<256> set;
    std::vector<std::unique_ptr<PatternNode>> parts;
};

// Case is folded here, when the pattern is compiled, so matching is a plain bit test on the raw
// byte.
std::bitset<256> FoldedChar(unsigned char c) {
    std::bitset<256> s;
    s.set(c);
    s.set(static_cast<unsigned char>(std::tolower(c)));
    s.set(static_cast<unsigned char>(std::toupper(c)));
    return s;
}

}  // namespace

// Recursive descent over the pattern, from loosest to tightest: Alternation, Concat, then Atom
// with its repeats. A null node means a syntax error and is passed up unchanged. Parse must
// succeed before its tree goes to Emit.
class PatternCompiler {
public:
    explicit PatternCompiler(const std::string& text) : text_(text) {}

    bool Parse(std::unique_ptr<PatternNode>* root) {
        *root = Alternation(0);
        // Text left over means a ")" without its "(", as in "a)b", where parsing stops at index 1.
        return *root && pos_ == text_.size();
    }

    // Appends the code for a node so that, when the node has matched, control arrives at the
    // operation right after it. That is why concatenation just emits its parts in turn.
    void Emit(const PatternNode& n, NamePattern* p) {
        using Op = NamePattern::Op;
        switch (n.kind) {
            case PatternNode::kLiteral:
                p->sets_.push_back(n.set);
                p->program_.push_back(Op{Op::kSet, static_cast<int>(p->sets_.size() - 1)});
                break;
            case PatternNode::kConcat:
                for (const auto& part : n.parts) Emit(*part, p);
                break;
            case PatternNode::kAlternation: {
                std::vector<size_t> jumps;
                for (size_t i = 0; i + 1 < n.parts.size(); ++i) {
                    // Operations are patched by index, not through a reference, because the nested
                    // Emit grows program_ and may move its storage. "a|b" becomes 0: split to 1 or
                    // 3, 1: set a, 2: jump to 4, 3: set b, with 4 the operation that follows.
                    const size_t split = p->program_.size();
                    p->program_.push_back(Op{Op::kSplit});
                    p->program_[split].x = static_cast<int>(split + 1);
                    Emit(*n.parts[i], p);
                    jumps.push_back(p->program_.size());
                    p->program_.push_back(Op{Op::kJump});
                    p->program_[split].y = static_cast<int>(p->program_.size());
                }
                Emit(*n.parts.back(), p);
                for (size_t j : jumps) p->program_[j].x = static_cast<int>(p->program_.size());
                break;
            }
            case PatternNode::kStar: {
                // "a*" becomes 0: split to 1 or 3, 1: set a, 2: jump to 0. The split comes first,
                // so zero repeats are possible.
                const size_t split = p->program_.size();
                p->program_.push_back(Op{Op::kSplit});
                p->program_[split].x = static_cast<int>(split + 1);
                Emit(*n.parts[0], p);
                p->program_.push_back(Op{Op::kJump, 0, static_cast<int>(split)});
                p->program_[split].y = static_cast<int>(p->program_.size());
                break;
            }
            case PatternNode::kPlus: {
                // "a+" becomes 0: set a, 1: split to 0 or 2. The body comes before the split, so
                // it has to match once.
                const size_t start = p->program_.size();
                Emit(*n.parts[0], p);
                const int next = static_cast<int>(p->program_.size() + 1);
                p->program_.push_back(Op{Op::kSplit, 0, static_cast<int>(start), next});
                break;
            }
        }
    }

private:
    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return text_[pos_]; }

    // Nesting is bounded by the expression's length limit, so recursion depth is too.
    std::unique_ptr<PatternNode> Alternation(int depth) {
        // depth counts open parentheses: 64 nested groups are accepted and one more makes the
        // expression invalid.
        if (depth > 64) return nullptr;
        auto alt = std::make_unique<PatternNode>();
        alt->kind = PatternNode::kAlternation;
        for (;;) {
            auto branch = Concat(depth);
            if (!branch) return nullptr;
            alt->parts.push_back(std::move(branch));
            if (AtEnd() || Peek() != '|') break;
            ++pos_;
        }
        // A single branch needs no split, so its own node stands in for the alternation.
        if (alt->parts.size() == 1) return std::move(alt->parts[0]);
        return alt;
    }

    std::unique_ptr<PatternNode> Concat(int depth) {
        auto cat = std::make_unique<PatternNode>();
        cat->kind = PatternNode::kConcat;
        while (!AtEnd() && Peek() != '|' && Peek() != ')') {
            auto atom = Atom(depth);
            if (!atom) return nullptr;
            // Wraps only the atom just read, so "ab*" repeats b alone. Further operators wrap the
            // result again: "a*+" is a plus around a star.
            while (!AtEnd() && (Peek() == '*' || Peek() == '+')) {
                auto rep = std::make_unique<PatternNode>();
                rep->kind = Peek() == '*' ? PatternNode::kStar : PatternNode::kPlus;
                rep->parts.push_back(std::move(atom));
                atom = std::move(rep);
                ++pos_;
            }
            cat->parts.push_back(std::move(atom));
        }
        if (cat->parts.empty()) return nullptr;  // an empty branch: "", "a|", "()"
        return cat;
    }

    // Concat calls this only with a character left that is neither "|" nor ")", so Peek is in
    // range here.
    std::unique_ptr<PatternNode> Atom(int depth) {
        const char c = Peek();
        if (c == '*' || c == '+' || c == ']') return nullptr;  // nothing to repeat / stray bracket
        auto lit = std::make_unique<PatternNode>();
        lit->kind = PatternNode::kLiteral;
        if (c == '(') {
            ++pos_;
            auto inner = Alternation(depth + 1);
            if (!inner || AtEnd() || Peek() != ')') return nullptr;
            ++pos_;
            // Parentheses leave no node of their own; the group is simply the tree inside them.
            return inner;
        }
        if (c == '?') {
            ++pos_;
            // Accepts any one byte, so "any text" is written "?*".
            lit->set.set();
            return lit;
        }
        if (c == '[') return Bracket();
        if (c == '\\') {
            // A backslash makes the next character literal, so "\?" matches a question mark; at
            // the end of the pattern it has nothing to escape and is an error.
            if (++pos_ >= text_.size()) return nullptr;
        }
        lit->set = FoldedChar(static_cast<unsigned char>(text_[pos_++]));
        return lit;
    }

    // [list] and [^list], with ranges a-z and \ escapes; letters match in either case.
    std::unique_ptr<PatternNode> Bracket() {
        ++pos_;
        bool negate = false;
        // Negates only in first place; later in the list "^" is an ordinary member.
        if (!AtEnd() && Peek() == '^') {
            negate = true;
            ++pos_;
        }
        std::bitset<256> set;
        // Stays false for "[]" and "[^]", which are refused. The first unescaped "]" closes the
        // list, so a literal one has to be written "\]".
        bool any = false;
        while (!AtEnd() && Peek() != ']') {
            unsigned char lo = static_cast<unsigned char>(text_[pos_++]);
            if (lo == '\\') {
                if (AtEnd()) return nullptr;
                lo = static_cast<unsigned char>(text_[pos_++]);
            }
            unsigned char hi = lo;
            // A "-" makes a range only with an end point after it: "[a-]" holds a and the dash,
            // and in "[-a]" the dash has already been read as lo.
            if (pos_ + 1 < text_.size() && Peek() == '-' && text_[pos_ + 1] != ']') {
                hi = static_cast<unsigned char>(text_[pos_ + 1]);
                pos_ += 2;
                if (hi == '\\') {
                    if (AtEnd()) return nullptr;
                    hi = static_cast<unsigned char>(text_[pos_++]);
                }
                // A reversed range such as "[z-a]" is an error, not an empty set.
                if (hi < lo) return nullptr;
            }
            // The counter is wider than a byte on purpose: an unsigned char would wrap from 255 to
            // 0 and never pass a hi of 255.
            for (unsigned v = lo; v <= hi; ++v) set |= FoldedChar(static_cast<unsigned char>(v));
            any = true;
        }
        if (AtEnd() || !any) return nullptr;
        ++pos_;
        auto lit = std::make_unique<PatternNode>();
        lit->kind = PatternNode::kLiteral;
        // Inverting after the folding is what makes "[^a]" refuse both a and A.
        lit->set = negate ? ~set : set;
        return lit;
    }

    // A reference, so the pattern string must outlive the compiler; NamePattern::Compile keeps
    // both within one call.
    const std::string& text_;
    size_t pos_ = 0;
};

ViStatus NamePattern::Compile(const std::string& pattern) {
    // Cleared before any check, so a failed Compile leaves an empty program that matches nothing
    // instead of the previous pattern.
    program_.clear();
    sets_.clear();
    if (pattern.empty() || pattern.size() > kMaxExpression) return VI_ERROR_INV_EXPR;
    PatternCompiler compiler(pattern);
    std::unique_ptr<PatternNode> root;
    if (!compiler.Parse(&root)) return VI_ERROR_INV_EXPR;
    compiler.Emit(*root, this);
    // Ends every program, so a set operation always has a successor and Step can use pc + 1
    // without a bounds test.
    program_.push_back(Op{Op::kMatch});
    return VI_SUCCESS;
}

// Follows jumps and splits from pc, which consume no input, and adds the set and match operations
// it reaches to states. The caller shares one seen across the calls for one character, so a state
// is listed once and the list cannot outgrow the program.
void NamePattern::Close(std::vector<int>& states, std::vector<char>& seen, int pc) const {
    // An explicit stack: a pattern such as ((a*)*)* must not recurse or loop.
    std::vector<int> stack{pc};
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        if (seen[at]) continue;
        seen[at] = 1;
        const Op& op = program_[at];
        if (op.kind == Op::kJump) {
            stack.push_back(op.x);
        } else if (op.kind == Op::kSplit) {
            stack.push_back(op.y);
            stack.push_back(op.x);
        } else {
            states.push_back(at);
        }
    }
}

std::vector<int> NamePattern::Start() const {
    std::vector<int> states;
    if (program_.empty()) return states;
    std::vector<char> seen(program_.size(), 0);
    Close(states, seen, 0);
    return states;
}

// Advances all states by one character together, so there is no backtracking and the work per
// character is bounded by the program's size. A match state has no way onward and drops out, so
// only the full text can match.
std::vector<int> NamePattern::Step(const std::vector<int>& states, unsigned char c) const {
    std::vector<int> next;
    std::vector<char> seen(program_.size(), 0);
    for (int pc : states) {
        const Op& op = program_[pc];
        if (op.kind == Op::kSet && sets_[op.set].test(c)) Close(next, seen, pc + 1);
    }
    return next;
}

// With "a+" and "aa" the states go from {0} to {0, 2} and stay {0, 2}; 2 is the match operation,
// so the result is true.
bool NamePattern::Matches(const std::string& text) const {
    std::vector<int> states = Start();
    for (char c : text) {
        if (states.empty()) return false;
        states = Step(states, static_cast<unsigned char>(c));
    }
    for (int pc : states)
        if (program_[pc].kind == Op::kMatch) return true;
    return false;
}

// Asks only whether any state survives the prefix, so a complete match counts too. For "USB?*" the
// prefix "US" gives true and "TC" gives false, which lets a caller skip names that cannot match.
bool NamePattern::CanMatchPrefix(const std::string& prefix) const {
    std::vector<int> states = Start();
    for (char c : prefix) {
        if (states.empty()) return false;
        states = Step(states, static_cast<unsigned char>(c));
    }
    return !states.empty();
}

// ---- attribute filter ----

struct FilterValue {
    // Selects which of the two members below holds the value.
    bool isText = false;
    long long number = 0;
    std::string text;
};

struct FilterNode {
    // kOr and kAnd use a and b, kNot uses a alone, and kCompare uses none of the children but the
    // members that follow them.
    enum Kind { kOr, kAnd, kNot, kCompare } kind;
    std::unique_ptr<FilterNode> a, b;
    int attribute = 0;  // index into kFilterAttributes
    std::string op;
    FilterValue value;
    NamePattern textPattern;  // for == and != on strings
};

namespace {

// What a resource's name tells about each attribute the filter may compare.
struct FilterAttribute {
    const char* name;
    bool isText;
    // Returns false when the resource has no such attribute. What it stores must agree with
    // isText, because the parser picks the kind of operand by that flag and Evaluate goes by the
    // stored value.
    bool (*get)(const ResourceInfo&, FilterValue*);
};

bool Num(long long v, FilterValue* out) {
    // ResourceInfo marks a missing number with -1, so a negative value is reported as absent; Text
    // treats an empty string the same way.
    if (v < 0) return false;
    out->number = v;
    return true;
}
bool Text(const std::string& s, FilterValue* out) {
    if (s.empty()) return false;
    out->isText = true;
    out->text = s;
    return true;
}

// A host as a session reports it: an IPv6 address without the brackets of the name.
std::string BareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// The parser stores a position in this table in FilterNode::attribute, and Evaluate looks the
// getter up again by it.
const FilterAttribute kFilterAttributes[] = {
    {"VI_ATTR_INTF_TYPE", false, [](const ResourceInfo& i, FilterValue* v) { return Num(i.intfType, v); }},
    {"VI_ATTR_INTF_NUM", false, [](const ResourceInfo& i, FilterValue* v) { return Num(i.intfNum, v); }},
    {"VI_ATTR_RSRC_CLASS", true, [](const ResourceInfo& i, FilterValue* v) { return Text(i.rsrcClass, v); }},
    {"VI_ATTR_RSRC_NAME", true, [](const ResourceInfo& i, FilterValue* v) { return Text(i.canonical, v); }},
    {"VI_ATTR_TCPIP_ADDR", true, [](const ResourceInfo& i, FilterValue* v) { return Text(BareHost(i.host), v); }},
    {"VI_ATTR_TCPIP_HOSTNAME", true, [](const ResourceInfo& i, FilterValue* v) { return Text(BareHost(i.host), v); }},
    // SOCKET and HiSLIP entries have a port (HiSLIP's 4880 unless the name gives one).
    {"VI_ATTR_TCPIP_PORT", false, [](const ResourceInfo& i, FilterValue* v) { return i.port >= 0 && Num(i.port, v); }},
    {"VI_ATTR_TCPIP_DEVICE_NAME", true, [](const ResourceInfo& i, FilterValue* v) { return Text(i.deviceName, v); }},
    {"VI_ATTR_GPIB_PRIMARY_ADDR", false, [](const ResourceInfo& i, FilterValue* v) { return Num(i.gpibPrimary, v); }},
    {"VI_ATTR_GPIB_SECONDARY_ADDR", false,
     [](const ResourceInfo& i, FilterValue* v) {
         // A GPIB resource with a primary address always has this attribute: without a secondary
         // one it compares as VI_NO_SEC_ADDR instead of being absent.
         if (i.intfType != VI_INTF_GPIB || i.gpibPrimary < 0) return false;
         return Num(i.gpibSecondary < 0 ? VI_NO_SEC_ADDR : i.gpibSecondary, v);
     }},
    {"VI_ATTR_MANF_ID", false, [](const ResourceInfo& i, FilterValue* v) { return Num(i.usbManfId, v); }},
    {"VI_ATTR_MODEL_CODE", false, [](const ResourceInfo& i, FilterValue* v) { return Num(i.usbModelCode, v); }},
    {"VI_ATTR_USB_SERIAL_NUM", true, [](const ResourceInfo& i, FilterValue* v) { return Text(i.usbSerial, v); }},
    {"VI_ATTR_USB_INTFC_NUM", false,
     [](const ResourceInfo& i, FilterValue* v) {
         if (i.intfType != VI_INTF_USB) return false;
         // A USB name without an interface number compares as interface 0.
         return Num(i.usbInterface < 0 ? 0 : i.usbInterface, v);
     }},
};

// Recursive descent in which "||" binds loosest, then "&&", then "!" and parentheses, so "a || b
// && c" groups as "a || (b && c)". As in the pattern parser, a null node is a syntax error and
// ends the parse.
class FilterParser {
public:
    explicit FilterParser(const std::string& text) : text_(text) {}

    std::unique_ptr<FilterNode> Parse() {
        auto root = Or(0);
        Blanks();
        if (!root || pos_ != text_.size()) return nullptr;
        return root;
    }

private:
    void Blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    bool Take(const char* token) {
        // Blanks stay skipped even when the token is not there, which does no harm because they
        // mean nothing between tokens.
        Blanks();
        const size_t n = std::strlen(token);
        if (text_.compare(pos_, n, token) != 0) return false;
        pos_ += n;
        return true;
    }

    std::unique_ptr<FilterNode> Binary(FilterNode::Kind kind, std::unique_ptr<FilterNode> a,
                                       std::unique_ptr<FilterNode> b) {
        auto n = std::make_unique<FilterNode>();
        n->kind = kind;
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }

    std::unique_ptr<FilterNode> Or(int depth) {
        auto left = And(depth);
        // The loop hangs each new operand beside the tree built so far, so chains group from the
        // left. A failed left operand ends it and is returned as null.
        while (left && Take("||")) {
            auto right = And(depth);
            if (!right) return nullptr;
            left = Binary(FilterNode::kOr, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<FilterNode> And(int depth) {
        auto left = Unary(depth);
        while (left && Take("&&")) {
            auto right = Unary(depth);
            if (!right) return nullptr;
            left = Binary(FilterNode::kAnd, std::move(left), std::move(right));
        }
        return left;
    }

    std::unique_ptr<FilterNode> Unary(int depth) {
        // Both "!" and "(" add a level, so a long run of either is refused before the recursion
        // gets deep.
        if (depth > 64) return nullptr;
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == '!' && text_.compare(pos_, 2, "!=") != 0) {
            ++pos_;
            auto inner = Unary(depth + 1);
            if (!inner) return nullptr;
            return Binary(FilterNode::kNot, std::move(inner), nullptr);
        }
        if (Take("(")) {
            auto inner = Or(depth + 1);
            if (!inner || !Take(")")) return nullptr;
            return inner;
        }
        return Comparison();
    }

    // The order is fixed: attribute name, operator, value. Names are matched case-sensitively, and
    // an unknown one makes the whole filter invalid.
    std::unique_ptr<FilterNode> Comparison() {
        Blanks();
        const size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
            ++pos_;
        const std::string name = text_.substr(start, pos_ - start);
        int index = -1;
        for (size_t i = 0; i < sizeof kFilterAttributes / sizeof kFilterAttributes[0]; ++i)
            if (name == kFilterAttributes[i].name) index = static_cast<int>(i);
        if (index < 0) return nullptr;
        auto n = std::make_unique<FilterNode>();
        n->kind = FilterNode::kCompare;
        n->attribute = index;
        // The two-character operators come first; otherwise "<=" would be taken as "<" and the "="
        // left over would fail as a number.
        static const char* const kOps[] = {"==", "!=", "<=", ">=", "<", ">"};
        for (const char* op : kOps) {
            if (Take(op)) {
                n->op = op;
                break;
            }
        }
        if (n->op.empty()) return nullptr;
        Blanks();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            // The string runs to the next quote, and what lies between goes to the pattern
            // compiler as it stands. Thus "usb?*" works as a pattern in either case, and an empty
            // string is refused as an empty pattern.
            const size_t close = text_.find('"', pos_ + 1);
            if (close == std::string::npos) return nullptr;
            n->value.isText = true;
            n->value.text = text_.substr(pos_ + 1, close - pos_ - 1);
            pos_ = close + 1;
            // Strings compare with == and != only, as patterns of the same language.
            if ((n->op != "==" && n->op != "!=") || !kFilterAttributes[index].isText) return nullptr;
            if (n->textPattern.Compile(n->value.text) < 0) return nullptr;
            return n;
        }
        if (kFilterAttributes[index].isText) return nullptr;
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
        // would otherwise refuse a good number.
        errno = 0;
        // Decimal, or hexadecimal after 0x; a leading 0 is no octal prefix ("010" is ten).
        const char* digits = begin + ((*begin == '-' || *begin == '+') ? 1 : 0);
        const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
        const long long v = std::strtoll(begin, &end, base);
        if (end == begin || errno == ERANGE) return nullptr;
        n->value.number = v;
        pos_ += static_cast<size_t>(end - begin);
        return n;
    }

    const std::string& text_;
    size_t pos_ = 0;
};

bool Evaluate(const FilterNode& n, const ResourceInfo& info) {
    switch (n.kind) {
        case FilterNode::kOr:
            return Evaluate(*n.a, info) || Evaluate(*n.b, info);
        case FilterNode::kAnd:
            return Evaluate(*n.a, info) && Evaluate(*n.b, info);
        case FilterNode::kNot:
            return !Evaluate(*n.a, info);
        case FilterNode::kCompare:
            break;
    }
    FilterValue actual;
    // A missing attribute makes the comparison false whatever the operator, "!=" included.
    // Negation works on that result: for a serial port "VI_ATTR_MANF_ID != 1" is false, yet
    // "!(VI_ATTR_MANF_ID == 1)" is true.
    if (!kFilterAttributes[n.attribute].get(info, &actual)) return false;
    if (actual.isText) {
        const bool same = n.textPattern.Matches(actual.text);
        return n.op == "==" ? same : !same;
    }
    const long long a = actual.number;
    const long long b = n.value.number;
    if (n.op == "==") return a == b;
    if (n.op == "!=") return a != b;
    if (n.op == "<") return a < b;
    if (n.op == ">") return a > b;
    if (n.op == "<=") return a <= b;
    return a >= b;
}

}  // namespace

AttributeFilter::AttributeFilter() = default;
// Defined where FilterNode is complete, which the unique_ptr needs in order to delete the tree.
AttributeFilter::~AttributeFilter() = default;

ViStatus AttributeFilter::Compile(const std::string& text) {
    // Replaces any earlier tree; after a syntax error root_ is null and Accepts turns every
    // resource down.
    root_ = FilterParser(text).Parse();
    return root_ ? VI_SUCCESS : VI_ERROR_INV_EXPR;
}

// Without a filter this is false, not true, so check hasFilter before asking.
bool AttributeFilter::Accepts(const ResourceInfo& info) const { return root_ && Evaluate(*root_, info); }

ViStatus FindExpression::Compile(const std::string& text) {
    if (text.size() > kMaxExpression) return VI_ERROR_INV_EXPR;
    // The filter starts at the first brace that is neither escaped nor inside a bracket list.
    size_t brace = std::string::npos;
    // Follows the bracket rules of the pattern parser, so the brace in "[{]" or "\{" stays part of
    // the pattern.
    bool inList = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (inList) {
            inList = c != ']';
        } else if (c == '[') {
            inList = true;
        } else if (c == '{') {
            brace = i;
            break;
        }
    }
    hasFilter = brace != std::string::npos;
    // The pattern is required: text that starts with the brace leaves it empty and is refused.
    // Without a brace, substr takes the whole text.
    ViStatus st = pattern.Compile(text.substr(0, brace));
    if (st < 0 || !hasFilter) return st;
    // The closing brace must be the very last character, and the length test refuses "{}".
    if (text.back() != '}' || text.size() - brace < 3) return VI_ERROR_INV_EXPR;
    // Drops both braces: in "USB?*{VI_ATTR_MANF_ID==1}" the brace is at 5 and the length is 25,
    // leaving 18 characters of filter.
    return filter.Compile(text.substr(brace + 1, text.size() - brace - 2));
}

}  // namespace zxvisa
