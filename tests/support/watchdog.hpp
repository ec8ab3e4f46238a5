// A watchdog against deadlocks in thread tests: a hang must fail the run, not stall it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zxtest {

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

}  // namespace zxtest
