// The key ordering of every name-keyed session table, and the tables themselves.
#pragma once

#include <map>
#include <string>

#include "nrt/text.hpp"
#include "vi_types.h"

namespace nrt {

// Orders names by their "C"-locale upper-cased characters, compared as signed 8-bit values;
// a prefix orders first. Two names that differ only in ASCII letter case are the same key.
// The host process's locale never enters: the upper-casing is our own.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i) {
            const auto x = static_cast<signed char>(AsciiUpper(a[i]));
            const auto y = static_cast<signed char>(AsciiUpper(b[i]));
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

template <typename Value>
using NameTable = std::map<std::string, Value, CaseInsensitiveLess>;

using TextTable = NameTable<std::string>;

}  // namespace nrt
