// Opening and closing sessions must not leak descriptors, and none may survive an exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <string>

#include "visa_test_support.hpp"

namespace {

using visatest::CountOpenFds;

// Finds open descriptors by asking for the flags of each number below 4096: F_GETFD fails on a
// closed one. The probe opens nothing, so it cannot add to its own result.
std::set<int> OpenFds() {
    std::set<int> fds;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
    return fds;
}

TEST(Descriptors, AThousandSocketSessionsLeaveNoneBehind) {
    visatest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string name = listener.SocketResource();
    // Counted once the listener and the resource manager are open; both stay open until the second
    // count, so only the loop can make a difference.
    const size_t before = CountOpenFds();
    for (int i = 0; i < 1000; ++i) {
        ViSession vi = VI_NULL;
        ASSERT_EQ(viOpen(rm, name.c_str(), VI_NO_LOCK, 2000, &vi), VI_SUCCESS) << i;
        visatest::Fd peer = listener.Accept();
        ASSERT_GE(peer.Get(), 0) << i;
        ASSERT_EQ(viClose(vi), VI_SUCCESS) << i;
    }
    EXPECT_EQ(CountOpenFds(), before);
    viClose(rm);
}

TEST(Descriptors, SerialSessionsAndResourceManagerCloseLeaveNoneBehind) {
    visatest::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    // Taken before any resource manager exists, so whatever viOpenDefaultRM opens must be gone
    // again as well.
    const size_t before = CountOpenFds();
    for (int i = 0; i < 200; ++i) {
        ViSession rm = VI_NULL, vi = VI_NULL;
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, pty.Resource().c_str(), VI_NO_LOCK, 0, &vi), VI_SUCCESS) << i;
        ASSERT_EQ(viClose(rm), VI_SUCCESS) << i;  // closes vi with it
    }
    // Failed opens release what they took, too.
    for (int i = 0; i < 100; ++i) {
        // /dev/null can be opened but is no terminal, so the failure may come after a descriptor
        // was already taken.
        visatest::OpenSession s("ASRL/dev/null::INSTR");
        ASSERT_EQ(s.status, VI_ERROR_RSRC_NFOUND);
    }
    EXPECT_EQ(CountOpenFds(), before);
}

TEST(Descriptors, AreClosedOnExec) {
    visatest::TcpListener listener;
    visatest::PtyPair pty;
    ASSERT_TRUE(listener.Ok());
    ASSERT_TRUE(pty.Ok());
    const std::set<int> before = OpenFds();
    visatest::OpenSession socket(listener.SocketResource());
    visatest::OpenSession serial(pty.Resource());
    ASSERT_EQ(socket.status, VI_SUCCESS);
    ASSERT_EQ(serial.status, VI_SUCCESS);
    visatest::Fd peer = listener.Accept();
    int added = 0;
    for (int fd : OpenFds()) {
        // The accepted peer is the test's own descriptor, not one of the library's, so its flags
        // do not matter here.
        if (before.count(fd) || fd == peer.Get()) continue;
        ++added;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
    }
    // At least one for each of the two sessions; without this the loop could pass by finding
    // nothing to check.
    EXPECT_GE(added, 2);
}

// Lowers the process's descriptor limit to the lowest free number, so that the next descriptor
// of any kind fails with EMFILE, and puts the limit back on destruction.
class NoDescriptorLeft {
public:
    NoDescriptorLeft() {
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowestFree < 0 || ::getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        active_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoDescriptorLeft() {
        if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool Active() const { return active_; }

private:
    rlimit saved_{};
    bool active_ = false;
};

// A LAN open that cannot make a socket says the system failed it, not that the instrument is
// absent; nothing is opened on the way (names on loopback, so no traffic leaves the host).
// HiSLIP is not among them: its session object, made before it connects, fails earlier for the
// same reason (and the sanitizers' own checks of a new object need a descriptor).
TEST(Descriptors, LanConnectWithoutADescriptorLeftIsASystemError) {
    visatest::TcpListener listener;
    ASSERT_TRUE(listener.Ok());
    const std::string names[] = {listener.SocketResource(), "TCPIP::127.0.0.1::inst0::INSTR"};
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    for (const std::string& name : names) {
        ViStatus st = VI_SUCCESS;
        ViSession vi = VI_NULL;
        {
            NoDescriptorLeft limit;
            ASSERT_TRUE(limit.Active());
            st = viOpen(rm, name.c_str(), VI_NO_LOCK, 2000, &vi);
        }
        EXPECT_EQ(st, VI_ERROR_SYSTEM_ERROR) << name;
        EXPECT_EQ(vi, VI_NULL) << name;
        if (vi != VI_NULL) viClose(vi);
    }
    viClose(rm);
}

}  // namespace
