/*
 * Records the calls made to the doubles and hands out the failures that tests have ordered. A
 * double reports through Enter, which logs and counts the call and returns a status if one was
 * injected with FailAt or FailAlways. Tests read the record through the query functions. All of
 * them share one log guarded by one mutex, and Reset empties it together with the doubles' own
 * state.
 */
#include "call_log.hpp"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>

#include "doubles_internal.hpp"

namespace doubles {
namespace {

struct Injection {
    std::map<int, ViStatus> atOccurrence;
    std::optional<ViStatus> always;
};

struct Log {
    std::mutex mutex;
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    std::map<std::string, Injection> injections;
};

// Built on first use, so it is ready even for calls made during static initialisation.
Log& TheLog() {
    static Log log;
    return log;
}

}  // namespace

std::vector<Call> Calls() {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    return log.calls;
}

std::vector<Call> CallsOf(const std::string& function) {
    std::vector<Call> result;
    // Works on the copy Calls returned, so moving elements out leaves the log intact.
    for (Call& call : Calls()) {
        if (call.function == function) result.push_back(std::move(call));
    }
    return result;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (Call& call : Calls()) names.push_back(std::move(call.function));
    return names;
}

int CountOf(const std::string& function) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    auto it = log.counts.find(function);
    return it == log.counts.end() ? 0 : it->second;
}

void Reset() {
    {
        // The inner block releases the mutex before the doubles are reset; it is not recursive, so
        // a reset that logged a call would otherwise deadlock.
        Log& log = TheLog();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.calls.clear();
        log.counts.clear();
        log.injections.clear();
    }
    session::detail::ResetState();
    config::detail::ResetState();
    visa::detail::ResetState();
}

void FailAt(const std::string& function, int occurrence, ViStatus status) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    // Counts from Reset, not from here: after two calls, occurrence 3 is the next one.
    log.injections[function].atOccurrence[occurrence] = status;
}

void FailAlways(const std::string& function, ViStatus status) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.injections[function].always = status;
}

std::string Hex(ViUInt32 value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string PointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(p));
    return text;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string("<null>"); }

namespace detail {

std::optional<ViStatus> Enter(const char* function, std::vector<std::string> args) {
    Log& log = TheLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.calls.push_back(Call{function, std::move(args)});
    // Counted before the lookup, so the first call is 1, and failed calls count too.
    const int occurrence = ++log.counts[function];
    auto it = log.injections.find(function);
    if (it == log.injections.end()) return std::nullopt;
    auto at = it->second.atOccurrence.find(occurrence);
    // A status for this exact occurrence wins over the permanent one, which may be empty.
    if (at != it->second.atOccurrence.end()) return at->second;
    return it->second.always;
}

}  // namespace detail
}  // namespace doubles
