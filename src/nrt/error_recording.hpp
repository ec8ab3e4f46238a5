// The driver's error texts and the recording of code + description on a session number.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "vi_types.h"

namespace nrt {

// Message arguments of a description template, already as text.
using MessageArgs = std::initializer_list<std::string_view>;

// The longest description recorded, without its NUL.
constexpr std::size_t kMaxDescription = 1023;

// The table text of a code, or the empty text for a code without one.
std::string_view ErrorMessageText(ViStatus code);
bool HasErrorMessageText(ViStatus code);

// The table text, then two spaces and the detail when there is one, used as a printf-style
// template for the arguments; cut to 1023 characters. Templates are always the driver's own
// texts: caller and instrument text only ever arrive as arguments.
std::string ComposeDescription(ViStatus code, std::string_view detail, MessageArgs args);

// Record on `vi` (VI_NULL included) and return the code, or the session services' failure.
ViStatus RecordSessionError(ViSession vi, ViStatus code, MessageArgs args = {});
ViStatus RecordSessionErrorWithDetail(ViSession vi, ViStatus code, std::string_view detail, MessageArgs args = {});

// A null output pointer: records IVI_ERROR_NULL_POINTER naming the function and the parameter
// found at the 1-based `position` of the comma-separated `parameterList`.
ViStatus RecordNullPointer(ViSession vi, std::string_view functionName, std::string_view parameterList,
                           int position = 1);

// The body of ZX4127_error_message.
ViStatus ErrorMessage(ViSession vi, ViStatus errorCode, ViChar* errorMessage);

// Decimal renderings used as message arguments.
std::string SignedDecimal(long long value);
std::string UnsignedDecimal(unsigned long long value);

}  // namespace nrt
