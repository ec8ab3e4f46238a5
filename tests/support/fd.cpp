/*
 * Moves bytes over raw descriptors for tests and keeps track of who closes them. Both receive
 * functions share ReceiveWhile, which polls and reads until a predicate on the collected bytes
 * holds, and return the partial data when time runs out or the peer closes.
 */
#include "support/fd.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace zxtest {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative time-out as no limit.
int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

template <typename Done>
std::string ReceiveWhile(int fd, int timeoutMs, Done done) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    // The predicate is tested only between reads of up to 4096 bytes, so the result can hold more
    // than was asked for, and a suffix counts only when it ends the data collected so far.
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(end)) != 1) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

void Fd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool SendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    // A call may take only part of the data, so done advances by what was accepted. Empty data
    // succeeds without touching fd.
    while (done < data.size()) {
        // send() keeps a vanished peer from raising SIGPIPE; a pty needs write().
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReceiveCount(int fd, std::size_t count, int timeoutMs) {
    return ReceiveWhile(fd, timeoutMs, [count](const std::string& s) { return s.size() >= count; });
}

std::string ReceiveUntil(int fd, const std::string& suffix, int timeoutMs) {
    return ReceiveWhile(fd, timeoutMs, [&suffix](const std::string& s) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

bool NothingPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A closed peer also makes poll report the descriptor, so the answer is then false.
    return ::poll(&p, 1, 0) == 0;
}

std::size_t CountOpenFds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory stream's own descriptor
}

}  // namespace zxtest
