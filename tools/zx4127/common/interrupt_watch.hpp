// Turns SIGINT and SIGTERM into a request to stop: a flag checked between readings and a
// byte on a pipe, so that the sleep between readings wakes at once. A second Ctrl-C is not
// caught: it ends a run stuck inside the driver the usual way.
#pragma once

#include <chrono>

namespace zxcli {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Requested() const;
    // Sleeps for the duration or until a stop is requested; true when stopped.
    bool SleepFor(std::chrono::steady_clock::duration duration) const;
    // The signal that asked to stop (0 when none).
    int Signal() const;

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace zxcli
