/*
 * Turns SIGINT and SIGTERM into a flag that callers poll and a pipe byte that cuts sleeps short.
 * The flag and descriptor are process-wide because a signal handler gets no object, so only one
 * watch should exist at a time.
 */
#include "common/interrupt_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zxcli {

namespace {

volatile sig_atomic_t g_stopSignal = 0;
volatile sig_atomic_t g_wakeFd = -1;

void OnStopSignal(int signal) {
    // Set before the write, so whoever the byte wakes already finds the flag. The pipe is
    // non-blocking, so the handler cannot hang on it.
    g_stopSignal = signal;
    const int fd = g_wakeFd;
    if (fd >= 0) {
        // The handler may interrupt code that is about to read errno.
        const int savedErrno = errno;
        const char byte = 1;
        const ssize_t ignored = ::write(fd, &byte, 1);
        (void)ignored;
        errno = savedErrno;
    }
}

void SetHandler(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        readFd_ = fds[0];
        writeFd_ = fds[1];
    }
    // Both globals are set before the handlers go in; the other way round, an early signal could
    // be erased.
    g_stopSignal = 0;
    g_wakeFd = writeFd_;
    // SA_RESTART keeps the driver's I/O going; SA_RESETHAND lets a second signal end the process.
    SetHandler(SIGINT, OnStopSignal, SA_RESTART | SA_RESETHAND);
    SetHandler(SIGTERM, OnStopSignal, SA_RESTART | SA_RESETHAND);
}

InterruptWatch::~InterruptWatch() {
    // Handlers go first, or a late signal could write to a closed or reused descriptor.
    SetHandler(SIGINT, SIG_DFL, 0);
    SetHandler(SIGTERM, SIG_DFL, 0);
    g_wakeFd = -1;
    if (readFd_ >= 0) ::close(readFd_);
    if (writeFd_ >= 0) ::close(writeFd_);
}

bool InterruptWatch::Requested() const { return g_stopSignal != 0; }

int InterruptWatch::Signal() const { return g_stopSignal; }

bool InterruptWatch::SleepFor(std::chrono::steady_clock::duration duration) const {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration;
    // A signal landing between this check and poll leaves its byte in the pipe, so poll returns at
    // once. A 2500 ms sleep takes waits of about 1000, 1000 and 500 ms.
    while (!Requested()) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) break;
        pollfd fd{readFd_, POLLIN, 0};
        // Without a pipe, poll with no descriptor still sleeps and a signal still cuts it short.
        const int ready =
            ::poll(readFd_ >= 0 ? &fd : nullptr, readFd_ >= 0 ? 1 : 0, static_cast<int>(left > 1000 ? 1000 : left));
        if (ready < 0 && errno != EINTR) break;
    }
    return Requested();
}

}  // namespace zxcli
