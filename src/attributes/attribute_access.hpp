// The logic of the eight typed attribute entry points: look the id up, check its type and
// accessor, apply the string-buffer rules, hand over to the accessor. No lock is taken here;
// the accessors run the accessor frame themselves.
#pragma once

#include "vi_types.h"

namespace attributes {

// The size a string read asks for when the value filled the buffer, and the size a string
// getter is given when the caller's size is negative.
constexpr ViInt32 kStringBufferSize = 4096;

ViStatus GetBoolean(ViSession vi, ViConstString channelName, ViAttr id, ViBoolean* value);
ViStatus GetInt32(ViSession vi, ViConstString channelName, ViAttr id, ViInt32* value);
ViStatus GetReal64(ViSession vi, ViConstString channelName, ViAttr id, ViReal64* value);
ViStatus GetString(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 bufferSize, ViChar* value);

ViStatus SetBoolean(ViSession vi, ViConstString channelName, ViAttr id, ViBoolean value);
ViStatus SetInt32(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 value);
ViStatus SetReal64(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value);
ViStatus SetString(ViSession vi, ViConstString channelName, ViAttr id, ViConstString value);

}  // namespace attributes
