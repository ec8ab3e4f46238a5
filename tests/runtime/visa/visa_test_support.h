// Peers for the VISA library's tests: a loopback TCP listener on an ephemeral port and a
// pseudo-terminal pair whose master side the test drives. Every wait has a deadline.
#ifndef ZX_VISA_TEST_SUPPORT_H
#define ZX_VISA_TEST_SUPPORT_H

#include <cstdint>
#include <string>

#include "vi_visa.h"

namespace visatest {

// Owns a descriptor of the test's side.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept;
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

class TcpListener {
public:
    // Binds the loopback address of the family (AF_INET or AF_INET6) on port 0.
    explicit TcpListener(int family = 2 /* AF_INET */, int backlog = 64);
    bool Ok() const { return fd_.Get() >= 0; }
    void Close() { fd_.Reset(); }
    uint16_t Port() const { return port_; }
    std::string SocketResource() const;  // TCPIP0::127.0.0.1::<port>::SOCKET
    Fd Accept(int timeoutMs = 2000);

private:
    Fd fd_;
    uint16_t port_ = 0;
};

// Writes everything; false on failure.
bool SendAll(int fd, const std::string& data);
// Reads until `count` bytes arrived or the deadline passed; returns what arrived.
std::string ReceiveCount(int fd, size_t count, int timeoutMs = 2000);
// Reads until the data ends with `suffix` or the deadline passed.
std::string ReceiveUntil(int fd, const std::string& suffix, int timeoutMs = 2000);
// True when nothing is readable right now.
bool NothingPending(int fd);
// Waits until the peer has acknowledged everything sent on fd, so it is readable there.
bool WaitDelivered(int fd, int timeoutMs = 2000);
// Closes with a reset instead of an orderly shutdown.
void CloseWithReset(Fd& fd);

class PtyPair {
public:
    PtyPair();
    bool Ok() const { return master_.Get() >= 0; }
    int Master() const { return master_.Get(); }
    const std::string& SlavePath() const { return slavePath_; }
    std::string Resource() const { return "ASRL" + slavePath_ + "::INSTR"; }
    void CloseMaster() { master_.Reset(); }

private:
    Fd master_;
    std::string slavePath_;
};

// One resource manager and one session, closed at the end of the scope.
struct OpenSession {
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    ViStatus status = VI_SUCCESS;
    explicit OpenSession(const std::string& resource, ViUInt32 openTimeout = 2000);
    ~OpenSession();
    OpenSession(const OpenSession&) = delete;
    OpenSession& operator=(const OpenSession&) = delete;
};

size_t CountOpenFds();

// Typed attribute reads.
ViUInt32 GetU32(ViSession vi, ViAttr attr);
ViUInt16 GetU16(ViSession vi, ViAttr attr);
std::string GetString(ViSession vi, ViAttr attr);

}  // namespace visatest

#endif
