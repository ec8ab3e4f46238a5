/*
 * Keeps one code and description for each thread in a function-local thread_local, which the
 * functions below write, read and reset.
 */
#include "pending_error.hpp"

namespace ivicfg {
namespace {

struct PendingError {
    ViStatus code = VI_SUCCESS;
    std::string description;
};

PendingError& ThisThread() noexcept {
    thread_local PendingError pending;
    return pending;
}

}  // namespace

ViStatus Fail(ViStatus code, const char* description) noexcept {
    PendingError& pending = ThisThread();
    pending.code = code;
    try {
        pending.description = description;
    } catch (...) {
        // A failed assignment could leave the previous failure's text beside the new code; clear()
        // cannot throw.
        pending.description.clear();
    }
    return code;
}

ViStatus Fail(ViStatus code, const std::string& description) noexcept { return Fail(code, description.c_str()); }

ViStatus PendingCode() noexcept { return ThisThread().code; }

const std::string& PendingDescription() noexcept { return ThisThread().description; }

void ClearPending() noexcept {
    PendingError& pending = ThisThread();
    pending.code = VI_SUCCESS;
    pending.description.clear();
}

}  // namespace ivicfg
