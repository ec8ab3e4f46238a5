// A program run as a child with its stdout and stderr captured; every wait has a deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zxtest {

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally (or was killed at the deadline)
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    // unsetEnv: variables removed from the child's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads stdout until it holds text (true) or the deadline passes / the child closes it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline);
    // Collects the rest of the output and the exit status; kills the child at the deadline.
    ProcessResult Finish(std::chrono::milliseconds deadline);
    const std::string& out() const { return out_; }

private:
    bool Pump(std::chrono::steady_clock::time_point until);
    void Kill();

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs argv to the end (10 s at most).
ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv = {});

}  // namespace zxtest
