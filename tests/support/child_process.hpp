// A program run as a child with its output captured; every wait has a deadline, and a child
// still running when its owner goes is killed.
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

// Where the child's standard error goes: captured, or the test's own (for diagnostics of a
// long-running peer that nobody reads).
enum class StdErr { Capture, Inherit };

class ChildProcess {
public:
    // argv[0] is the program's path; unsetEnv: variables removed from the child's environment.
    explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv = {},
                          StdErr stdErr = StdErr::Capture);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads stdout until it holds text (true) or the deadline passes / the child closes it.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds deadline);
    // Sends SIGTERM; does not wait.
    void Terminate();
    // The exit status (128 + signal when killed by one), or -1 when the child still runs at the
    // deadline (it is left running).
    int WaitForExit(std::chrono::milliseconds deadline);
    // Collects the rest of the output and the exit status; kills the child at the deadline.
    ProcessResult Finish(std::chrono::milliseconds deadline);
    const std::string& out() const { return out_; }

private:
    bool Pump(std::chrono::steady_clock::time_point until);
    void Kill();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;  // once reaped: the raw wait status
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
};

// Runs argv to the end (10 s at most).
ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv = {});

}  // namespace zxtest
