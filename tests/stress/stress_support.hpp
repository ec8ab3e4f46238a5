// Shared by the thread and leak checks: a watchdog against deadlocks, the statuses a call may
// give while another thread closes its session, and the resident set size.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "ZX4127.h"

namespace stress {

// Aborts the program when the guarded scope outlives its deadline: a deadlock must fail the
// run, not stall it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds deadline)
        : thread_([this, deadline] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_cv_.wait_for(lock, deadline, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: no progress within %lld s (deadlock?)\n",
                               static_cast<long long>(deadline.count()));
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread thread_;
};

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
