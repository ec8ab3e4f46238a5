/*
 * Starts a command with its standard output and standard error captured through two pipes, and
 * collects the text and exit code under a deadline. The constructor forks and executes;
 * WaitForOutput and Finish then loop over Pump, which moves whatever is ready into out_ and err_.
 * Both pipes are polled together, so a child that fills one cannot stall while the other is being
 * read. A descriptor set to -1 marks a closed pipe, and a pid_ of -1 means there is no child left
 * to signal or reap.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zxtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv) {
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps the original pipe ends out of the executed program; the copies dup2
    // makes on 1 and 2 do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    // The first element must be a path, since execve does not search PATH.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment is built before fork: the child only calls exec.
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool keep = true;
        // Matching the name together with "=" removes whole names only: unsetting "PATH" keeps
        // "PATH_X=1".
        for (const std::string& name : unsetEnv) keep = keep && entry.compare(0, name.size() + 1, name + "=") != 0;
        if (keep) envText.push_back(entry);
    }
    std::vector<char*> env;
    // Pointers are taken only once envText is complete, because growing it could move the strings.
    for (std::string& entry : envText) env.push_back(entry.data());
    env.push_back(nullptr);
    pid_ = ::fork();
    // A failed execve shows up as exit code 127; _exit skips the exit handlers and stdio buffers
    // inherited from the parent.
    if (pid_ == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // The parent's write ends must be closed by now, or the reads in Pump would never see end of
    // file.
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        Kill();
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

// Needs a positive pid_: kill with -1 would signal every process the caller may signal. Waiting
// reaps the child, and resetting pid_ keeps a reused number from being signalled later.
void ChildProcess::Kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// One round of reading whatever is ready; false once both pipes are closed or time is up.
bool ChildProcess::Pump(std::chrono::steady_clock::time_point until) {
    using namespace std::chrono;
    std::vector<pollfd> fds;
    if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    if (fds.empty()) return false;
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    // The cast truncates, so less than a millisecond left counts as time up. A negative value
    // would make poll wait without limit.
    if (left <= 0) return false;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left));
    if (ready < 0) return errno == EINTR;
    for (const pollfd& p : fds) {
        // A hang-up without data also goes on to read, whose 0 result closes the descriptor.
        if (p.revents == 0) continue;
        char buffer[4096];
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

// Searches everything captured since the start and consumes nothing, so text that arrived earlier
// matches at once.
bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (out_.find(text) == std::string::npos) {
        if (!Pump(until)) return out_.find(text) != std::string::npos;
    }
    return true;
}

// One deadline covers both draining the pipes and waiting for the exit. exitCode keeps its initial
// value when the child is killed here or ended by a signal.
ProcessResult ChildProcess::Finish(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (outFd_ >= 0 || errFd_ >= 0) {
        if (!Pump(until)) break;
    }
    ProcessResult result;
    if (pid_ > 0) {
        int status = 0;
        pid_t done = 0;
        // waitpid has no time-out, so the exit is polled; it is tried at least once even when the
        // deadline has passed.
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
            ::usleep(2000);
        }
        if (done == pid_) {
            pid_ = -1;
            if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
        } else {
            Kill();
        }
    }
    result.out = out_;
    result.err = err_;
    return result;
}

ProcessResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& unsetEnv) {
    ChildProcess child(argv, unsetEnv);
    return child.Finish(std::chrono::seconds(10));
}

}  // namespace zxtest
