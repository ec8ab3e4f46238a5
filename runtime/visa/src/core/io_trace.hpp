// The I/O trace: ZXVISA_TRACE=<file> (appended to) or ZXVISA_TRACE=stderr makes every exported
// call write one line: time, thread, operation, session, arguments, the bytes written and read,
// status and duration. The variable is read once, when the library loads; without it a call
// pays one test of a flag that never changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vi_types.h"

namespace zxvisa {

namespace trace_detail {
extern bool enabled;  // set once while the library loads
}

inline bool TraceEnabled() { return __builtin_expect(trace_detail::enabled, false); }

// One trace line, built while the call runs and written whole when it ends.
class TraceLine {
public:
    // Bytes of a buffer shown per argument; the rest is counted ("...+N bytes").
    static constexpr size_t kMaxShownBytes = 96;

    TraceLine(const char* operation, ViObject object);
    void Number(const char* name, uint64_t value);
    void Hex(const char* name, uint64_t value);
    void Text(const char* name, const char* text);  // null shows as NULL
    // count bytes of data, escaped (\n, \r, \t, \\, \", \xNN) and cut at kMaxShownBytes.
    void Bytes(const char* name, const void* data, size_t count);
    // Writes the line with the status and the time since construction.
    void Finish(ViStatus status);

private:
    void Name(const char* name);

    std::chrono::steady_clock::time_point start_;
    std::string line_;
    bool firstArgument_ = true;
};

}  // namespace zxvisa
