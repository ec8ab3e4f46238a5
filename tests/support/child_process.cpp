/*
 * Runs a program with its output on pipes, collects what it writes and reaps it. The constructor
 * forks and execs; WaitForOutput and Finish both read through Pump, which fills out_ and err_ and
 * sets a descriptor to -1 at end of file. pid_ is positive only while a child is left to reap:
 * Kill and WaitForExit set it to -1 together with reaped_, and status_ means something only after
 * that.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace zxtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv,
                           StdErr stdErr) {
    int outPipe[2];
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs the process starts; dup2 clears the
    // flag on 1 and 2. An early return leaves pid_ at -1, so started() is false.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (stdErr == StdErr::Capture && ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is built before fork: the child only calls exec.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        // The "=" is part of the comparison, so the name PATH drops PATH=/bin but keeps PATHEXT=x.
        for (const std::string& name : unsetEnv) keep = keep && entry.compare(0, name.size() + 1, name + "=") != 0;
        if (keep) envText.push_back(entry);
    }
    // Pointers are taken only once envText is complete, since growing the vector could move its
    // strings.
    std::vector<char*> env;
    for (std::string& entry : envText) env.push_back(entry.data());
    env.push_back(nullptr);
    // The parent closes its write ends after this, or its reads would never see end of file.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(outPipe[1], 1);
        if (errPipe[1] >= 0) ::dup2(errPipe[1], 2);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    outFd_ = outPipe[0];
    if (errPipe[1] >= 0) ::close(errPipe[1]);
    errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) Kill();
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

void ChildProcess::Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    pid_ = -1;
}

void ChildProcess::Terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

// One round of reading whatever is ready; false once both pipes are closed or time is up.
bool ChildProcess::Pump(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    std::vector<pollfd> fds;
    if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    if (fds.empty()) return false;
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    if (left <= 0) return false;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0) return errno == EINTR;
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        char buffer[4096];
        // One read for each ready descriptor, which cannot block after poll reported data or a
        // hang-up. Zero and an error both retire the descriptor.
        const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
        std::string& sink = p.fd == outFd_ ? out_ : err_;
        if (got > 0) {
            sink.append(buffer, static_cast<std::size_t>(got));
        } else {
            ::close(p.fd);
            (p.fd == outFd_ ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // All of out_ is searched each time, so text split over two reads, or read by an earlier call,
    // is found.
    while (out_.find(text) == std::string::npos) {
        if (!Pump(until)) return out_.find(text) != std::string::npos;
    }
    return true;
}

int ChildProcess::WaitForExit(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // Skipped once the child is reaped, so a repeated call returns the same status. A deadline of
    // zero still checks once.
    while (pid_ > 0) {
        const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            pid_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!reaped_) return -1;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // A child ended by SIGTERM (15) gives 143.
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : -1;
}

ProcessResult ChildProcess::Finish(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    // The pipes are drained before the wait, because a child blocked on a full pipe could not
    // exit.
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (!Pump(until)) break;
    }
    ProcessResult result;
    if (pid_ > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Draining may have used up the time; a negative rest becomes zero, which leaves one check
        // before the kill.
        if (WaitForExit(std::max(left, std::chrono::milliseconds(0))) < 0) Kill();
    }
    if (reaped_ && WIFEXITED(status_)) result.exitCode = WEXITSTATUS(status_);
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv) {
    ChildProcess child(argv, unsetEnv);
    return child.Finish(std::chrono::seconds(10));
}

}  // namespace zxtest
