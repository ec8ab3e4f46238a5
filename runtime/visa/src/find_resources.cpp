/*
 * Builds the list of resource names that match a search expression and hands out such a list one
 * name at a time. FindResources gathers candidates from up to three sources, then describes,
 * filters and deduplicates them. FindList::Next moves its cursor under a lock, so concurrent
 * callers each get a different entry.
 */
#include "find_resources.hpp"

#include <cctype>
#include <unordered_set>

#include "lan_discovery.hpp"
#include "resource_info.hpp"
#include "resource_registry.hpp"
#include "rsrc_pattern.hpp"

namespace zxvisa {
namespace {

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ViStatus FindResources(const std::string& expression, std::vector<std::string>* names) {
    names->clear();
    FindExpression expr;
    const ViStatus st = expr.Compile(expression);
    if (st < 0) return st;
    std::vector<std::string> candidates;
    if (expr.pattern.CanMatchPrefix("ASRL")) candidates = SerialPortResources();
    // Discovery is given a time to run, so it is skipped when the pattern cannot match such names.
    if (expr.pattern.CanMatchPrefix("TCPIP")) {
        for (auto& n : DiscoverVxi11Instruments(DiscoveryTimeMs())) candidates.push_back(std::move(n));
    }
    for (auto& e : LoadStaticEntries()) candidates.push_back(std::move(e.canonical));
    std::unordered_set<std::string> seen;  // names in any letter case are the same resource
    for (const auto& candidate : candidates) {
        ResourceInfo info;
        // A candidate that cannot be described is dropped without failing the search.
        if (DescribeResource(candidate, &info) < 0 || !expr.Accepts(info)) continue;
        if (seen.insert(Upper(info.canonical)).second) names->push_back(info.canonical);
    }
    return VI_SUCCESS;
}

ViStatus FindList::Next(std::string* name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (next_ >= names_.size()) return VI_ERROR_RSRC_NFOUND;
    *name = names_[next_++];
    return VI_SUCCESS;
}

}  // namespace zxvisa
