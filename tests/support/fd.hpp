// A test's own side of a link: a descriptor owner, byte I/O with deadlines, and a count of the
// process's descriptors for leak checks.
#pragma once

#include <cstddef>
#include <string>

namespace zxtest {

// Owns one descriptor; closes it when the owner goes or is reset.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }

    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset();

private:
    int fd_ = -1;
};

// Writes everything (socket or not); false on failure.
bool SendAll(int fd, const std::string& data);
// Reads until `count` bytes arrived, the peer closed or the deadline passed; returns what arrived.
std::string ReceiveCount(int fd, std::size_t count, int timeoutMs = 2000);
// Reads until the data ends with `suffix`, the peer closed or the deadline passed.
std::string ReceiveUntil(int fd, const std::string& suffix, int timeoutMs = 2000);
// True when nothing is readable right now.
bool NothingPending(int fd);

// The descriptors this process has open now; compare two counts to find a leak.
std::size_t CountOpenFds();

}  // namespace zxtest
