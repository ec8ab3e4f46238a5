#include "visa_test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace visatest {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        Reset();
        fd_ = o.Release();
    }
    return *this;
}

void Fd::Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

TcpListener::TcpListener(int family, int backlog) {
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
    }
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd.Get(), backlog) != 0) return;
    len = sizeof ss;
    if (::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    fd_ = std::move(fd);
}

std::string TcpListener::SocketResource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

Fd TcpListener::Accept(int timeoutMs) {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return Fd();
    return Fd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            const ssize_t w = ::write(fd, data.data() + done, data.size() - done);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
            continue;
        }
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {
template <typename Done>
std::string ReceiveWhile(int fd, int timeoutMs, Done done) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    while (!done(got)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MsLeft(end)) != 1) break;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}
}  // namespace

std::string ReceiveCount(int fd, size_t count, int timeoutMs) {
    return ReceiveWhile(fd, timeoutMs, [count](const std::string& s) { return s.size() >= count; });
}

std::string ReceiveUntil(int fd, const std::string& suffix, int timeoutMs) {
    return ReceiveWhile(fd, timeoutMs, [&](const std::string& s) {
        return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    });
}

bool NothingPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

bool WaitDelivered(int fd, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int unacked = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacked) != 0) return false;
        if (unacked == 0) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CloseWithReset(Fd& fd) {
    linger l{1, 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.Reset();
}

PtyPair::PtyPair() {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.Get() < 0 || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return;
    char name[128] = {};
    if (::ptsname_r(master.Get(), name, sizeof name) != 0) return;
    slavePath_ = name;
    master_ = std::move(master);
}

OpenSession::OpenSession(const std::string& resource, ViUInt32 openTimeout) {
    status = viOpenDefaultRM(&rm);
    if (status < 0) return;
    status = viOpen(rm, resource.c_str(), VI_NO_LOCK, openTimeout, &vi);
}

OpenSession::~OpenSession() {
    if (rm != VI_NULL) viClose(rm);
}

size_t CountOpenFds() {
    size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;  // the directory stream's own descriptor
}

ViUInt32 GetU32(ViSession vi, ViAttr attr) {
    ViUInt32 v = 0xDEADBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

ViUInt16 GetU16(ViSession vi, ViAttr attr) {
    ViUInt16 v = 0xBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

std::string GetString(ViSession vi, ViAttr attr) {
    char buf[256] = {};
    if (viGetAttribute(vi, attr, buf) < 0) return "<error>";
    return buf;
}

}  // namespace visatest
