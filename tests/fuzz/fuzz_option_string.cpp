// A simulated session opened with arbitrary option text, and the three scanners of that text
// compared with std::regex on short inputs: any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "ZX4127.h"
#include "call_log.hpp"
#include "nrt/option_patterns.hpp"

namespace {

// Longer texts make std::regex slow (it backtracks) without reaching new scanner states.
constexpr std::size_t kDifferentialLimit = 64;

// Common form for a regex group, held as iterators, and a scanner result, held as a view, so that
// the two can be compared by offset and length.
struct Span {
    std::size_t pos = 0;
    std::size_t len = 0;
    bool operator!=(const Span& o) const { return pos != o.pos || len != o.len; }
};

// The index counts the matches that agreed before this one; for the single DriverSetup search it
// is 0.
[[noreturn]] void Mismatch(const char* pattern, const std::string& text, std::size_t index) {
    std::fprintf(stderr, "scanner %s differs from std::regex at match %zu on %zu bytes\n", pattern, index, text.size());
    std::abort();
}

Span Of(const std::string& text, const std::ssub_match& group) {
    return {static_cast<std::size_t>(group.first - text.begin()), static_cast<std::size_t>(group.length())};
}

// The part must be a view into text itself, even when empty: the offset comes from subtracting
// pointers, which has no meaning across two buffers.
Span Of(std::string_view text, std::string_view part) {
    return {static_cast<std::size_t>(part.data() - text.data()), part.size()};
}

// In "A=1, DriverSetup=X:2" the whole match starts at the space, offset 4, and ends at 20; the
// value is at 17 with length 3. The scanner must report the same spans, leading space included.
void CheckDriverSetupPart(const std::string& text) {
    static const std::regex re(R"(\s*DriverSetup\s*=(.*))",
                               std::regex::ECMAScript | std::regex::optimize | std::regex::icase);
    std::smatch m;
    const bool expected = std::regex_search(text, m, re);
    const auto actual = nrt::FindDriverSetupPart(text);
    // Once both agree that there is a match, actual can be dereferenced below.
    if (expected != actual.has_value()) Mismatch("DriverSetupPart", text, 0);
    if (!expected) return;
    if (Of(text, m[0]) != Span{actual->begin, actual->end - actual->begin}) Mismatch("DriverSetupPart", text, 0);
    if (Of(text, m[1]) != Of(text, actual->value)) Mismatch("DriverSetupPart", text, 0);
}

using NextFn = bool (*)(std::string_view, std::size_t, nrt::PatternMatch&) noexcept;

// The regex iterator sets the expected sequence and the scanner resumes from its own last end. For
// "a=1,b=2" the option pattern matches 0 to 4, comma included, then 4 to 7.
void CheckIterated(const char* name, const std::regex& re, NextFn next, const std::string& text) {
    std::size_t from = 0;
    std::size_t index = 0;
    nrt::PatternMatch m{};
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it, ++index) {
        if (!next(text, from, m)) Mismatch(name, text, index);
        if (Of(text, (*it)[0]) != Span{m.begin, m.end - m.begin}) Mismatch(name, text, index);
        if (Of(text, (*it)[1]) != Of(text, m.first)) Mismatch(name, text, index);
        if (Of(text, (*it)[2]) != Of(text, m.second)) Mismatch(name, text, index);
        from = m.end;
    }
    // The scanner must also stop where the regex does, so an extra match counts as a difference.
    if (next(text, from, m)) Mismatch(name, text, index);
}

void Differential(const std::string& text) {
    constexpr auto flags = std::regex::ECMAScript | std::regex::optimize;
    // Static, so that the costly compilation happens once and not for each input.
    static const std::regex inherent(R"(\s*(\w+)\s*=\s*(\w+)\s*,?)", flags);
    static const std::regex entry(R"(([\w+_]+)\s*(?:=|:)\s*([^,]+))", flags);
    CheckDriverSetupPart(text);
    CheckIterated("InherentOption", inherent, nrt::NextInherentOption, text);
    CheckIterated("DriverSetupEntry", entry, nrt::NextDriverSetupEntry, text);
}

void OpenAndClose(const std::string& options) {
    doubles::Reset();  // keeps the doubles' call log from growing over the run
    ViSession vi = 0;
    char resource[] = "ZX4127-SIM";
    const ViStatus status = ZX4127_InitWithOptions(resource, VI_TRUE, VI_FALSE, options.c_str(), &vi);
    if (status < VI_SUCCESS && vi != 0) {
        std::fprintf(stderr, "a failed open returned session %u\n", static_cast<unsigned>(vi));
        std::abort();
    }
    // Option text that the driver rejects is a normal outcome, provided no session came back.
    if (vi == 0) return;
    ViChar text[256];
    ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_DRIVER_SETUP, sizeof text, text);
    ZX4127_GetAttributeViString(vi, "", ZX4127_ATTR_INSTRUMENT_MODEL, sizeof text, text);
    ViReal64 reading = 0;
    ZX4127_Read(vi, 0, &reading);
    if (ZX4127_close(vi) != VI_SUCCESS) {
        std::fprintf(stderr, "closing an opened session failed\n");
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The length is kept, so the scanners see bytes beyond a NUL that the open does not: "a\0b" is
    // compared as three bytes but opened as "Simulate=1, a".
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (size <= kDifferentialLimit) Differential(text);
    // The option string is a C string: it ends at the first NUL.
    OpenAndClose("Simulate=1, " + std::string(text.c_str()));
    return 0;
}
