/*
 * Finds the table entry for a parsed instrument command. Each pattern is split once into keywords,
 * some optional, and lookups compare those with the mnemonics of a program unit. Resolve tries the
 * unit below the path left by the previous command, then from the root, and updates that path for
 * the next unit, so units must be resolved in message order.
 */
#include "core/command_table.hpp"

#include <cctype>

namespace zxsim {

// Accepts the short or the full form, nothing between: "VOLTage" matches "volt" and "VOLTAGE" but
// not "VOLTA". Digits belong to both forms.
bool KeywordMatches(std::string_view input, std::string_view pattern) {
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    std::string shortForm;
    std::string longForm;
    for (char c : pattern) {
        if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c))) {
            shortForm.push_back(c);
        }
        longForm.push_back(upper(c));
    }
    std::string in;
    for (char c : input) in.push_back(upper(c));
    return in == shortForm || in == longForm;
}

// "A[:B]:C" becomes A, optional B, C. Brackets hold one keyword, with its colon in front of it.
HeaderPattern::HeaderPattern(std::string_view pattern) {
    if (!pattern.empty() && pattern.front() == '*') {
        common_ = true;
        nodes_.push_back(Node{std::string(pattern.substr(1)), false});
        return;
    }
    std::size_t i = 0;
    while (i < pattern.size()) {
        bool optional = false;
        if (pattern[i] == '[') {
            optional = true;
            ++i;
        }
        if (i < pattern.size() && pattern[i] == ':') ++i;
        const std::size_t start = i;
        while (i < pattern.size() && pattern[i] != ':' && pattern[i] != '[' && pattern[i] != ']') ++i;
        nodes_.push_back(Node{std::string(pattern.substr(start, i - start)), optional});
        if (i < pattern.size() && pattern[i] == ']') ++i;
    }
}

// Tries to use an optional keyword first and skips it only if the rest then fails. For "A[:B]:C",
// the input A, C fails at B, skips it and matches C.
bool HeaderPattern::MatchFrom(std::size_t node, const std::vector<std::string>& input, std::size_t at) const {
    if (node == nodes_.size()) return at == input.size();
    const Node& n = nodes_[node];
    if (at < input.size() && KeywordMatches(input[at], n.keyword) && MatchFrom(node + 1, input, at + 1)) {
        return true;
    }
    return n.optional && MatchFrom(node + 1, input, at);
}

bool HeaderPattern::Matches(const std::vector<std::string>& mnemonics) const {
    if (common_) return mnemonics.size() == 1 && KeywordMatches(mnemonics[0], nodes_[0].keyword);
    return MatchFrom(0, mnemonics, 0);
}

void CommandTable::Add(std::string_view pattern, bool query, Handler handler, bool hidden) {
    std::string name(pattern);
    if (query) name += "?";
    entries_.push_back(Entry{name, HeaderPattern(pattern), query, hidden, std::move(handler)});
}

const CommandTable::Entry* CommandTable::Find(const std::vector<std::string>& path, bool common, bool query) const {
    // The first match wins, so the order of Add calls decides between overlapping patterns.
    for (const Entry& entry : entries_) {
        if (entry.pattern.common() == common && entry.query == query && entry.pattern.Matches(path)) {
            return &entry;
        }
    }
    return nullptr;
}

const CommandTable::Entry* CommandTable::Resolve(const ProgramUnit& unit, std::vector<std::string>& prefix) const {
    if (unit.common) return Find(unit.mnemonics, true, unit.query);  // prefix stays as it was
    if (!unit.absolute && !prefix.empty()) {
        std::vector<std::string> path = prefix;
        path.insert(path.end(), unit.mnemonics.begin(), unit.mnemonics.end());
        if (const Entry* entry = Find(path, false, unit.query)) {
            // The last keyword goes, leaving its siblings' parent: after A:B:C the prefix is A:B,
            // and a following D is tried as A:B:D.
            path.pop_back();
            prefix = path;
            return entry;
        }
    }
    // Many instruments fall back to the root when the relative path fails; so do we.
    const Entry* entry = Find(unit.mnemonics, false, unit.query);
    // Changed only on success; an unknown command leaves the prefix as it was.
    if (entry != nullptr) prefix.assign(unit.mnemonics.begin(), unit.mnemonics.end() - 1);
    return entry;
}

}  // namespace zxsim
