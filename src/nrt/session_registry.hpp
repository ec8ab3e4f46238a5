// The session objects this driver made, by session number. The session services are shared by
// every driver in the process, so a number may carry another driver's data pointer: the frame
// asks here before it treats a pointer as one of ours, and never dereferences one it does not know.
#pragma once

#include "vi_types.h"

namespace nrt {

class DriverSession;

// Registers our object for a number; may throw std::bad_alloc.
void RegisterSession(ViSession vi, const DriverSession* session);
void UnregisterSession(ViSession vi);
// True when `data` is the object this driver registered for `vi`.
bool IsOwnSession(ViSession vi, const void* data);

}  // namespace nrt
