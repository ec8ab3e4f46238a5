// viFindRsrc's expressions: a pattern in VISA's regular-expression language (? * + [] [^] | ()
// and \ escapes, matched case-insensitively against the whole name), optionally followed by an
// attribute filter in braces, such as {VI_ATTR_INTF_NUM == 0 && VI_ATTR_RSRC_CLASS != "SOCKET"}.
// Matching runs as a set of automaton states, so its time is linear in the name's length.
#pragma once

#include <bitset>
#include <memory>
#include <string>
#include <vector>

#include "names/resource_info.hpp"
#include "vi_types.h"

namespace zxvisa {

class NamePattern {
public:
    // VI_ERROR_INV_EXPR for a malformed pattern.
    ViStatus Compile(const std::string& pattern);
    bool Matches(const std::string& text) const;
    // True when some name that starts with prefix could match: discovery asks this before
    // it spends time looking for resources of one interface type.
    bool CanMatchPrefix(const std::string& prefix) const;

private:
    struct Op {
        enum Kind { kSet, kSplit, kJump, kMatch } kind;
        int set = 0;  // index into sets_
        int x = 0;
        int y = 0;
    };
    void Close(std::vector<int>& states, std::vector<char>& seen, int pc) const;
    std::vector<int> Start() const;
    std::vector<int> Step(const std::vector<int>& states, unsigned char c) const;

    friend class PatternCompiler;
    std::vector<Op> program_;
    std::vector<std::bitset<256>> sets_;
};

struct FilterNode;

// The brace part of an expression.
class AttributeFilter {
public:
    AttributeFilter();
    ~AttributeFilter();
    // text is what lies between the braces. VI_ERROR_INV_EXPR for bad syntax or an attribute
    // name the filter does not know.
    ViStatus Compile(const std::string& text);
    // A comparison of an attribute the resource does not have is false.
    bool Accepts(const ResourceInfo& info) const;

private:
    std::unique_ptr<FilterNode> root_;
};

// A whole viFindRsrc expression: the pattern and its optional filter.
struct FindExpression {
    NamePattern pattern;
    AttributeFilter filter;
    bool hasFilter = false;
    ViStatus Compile(const std::string& text);
    bool Accepts(const ResourceInfo& info) const {
        return pattern.Matches(info.canonical) && (!hasFilter || filter.Accepts(info));
    }
};

}  // namespace zxvisa
