// The calling thread's pending error: set by every failing call, read by IviConfig_GetError,
// cleared by IviConfig_ClearError. Per thread, so stores used on different threads stay apart.
#pragma once

#include <string>

#include "vi_types.h"

namespace ivicfg {

// Records `code` with `description` and returns `code`, so failures read `return Fail(...)`.
// Never throws: if the text cannot be stored, the code is still recorded.
ViStatus Fail(ViStatus code, const std::string& description) noexcept;
ViStatus Fail(ViStatus code, const char* description) noexcept;

ViStatus PendingCode() noexcept;
const std::string& PendingDescription() noexcept;
void ClearPending() noexcept;

}  // namespace ivicfg
