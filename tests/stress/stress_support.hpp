// Shared by the thread and leak checks: the statuses a call may give while another thread
// closes its session, and the resident set size.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZX4127.h"

namespace stress {

// A call on a number that another thread may be closing: it ran, or it found no session.
inline bool IsRaceStatus(ViStatus status) {
    return status >= VI_SUCCESS || status == IVI_ERROR_INVALID_SESSION_HANDLE || status == VI_ERROR_INV_OBJECT ||
           status == VI_ERROR_INV_PARAMETER;
}

// Resident set size in KiB (VmRSS of /proc/self/status), 0 when unknown.
inline long ResidentKiB() {
    long kib = 0;
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(file);
    }
    return kib;
}

}  // namespace stress
