// The built simulator as a child process: start-up lines, TCP, the pty, the log, shutdown.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fd.hpp"
#include "support/simulator_process.hpp"
#include "support/tcp_listener.hpp"
#include "support/temp_dir.hpp"

namespace {

using zxtest::Fd;
using zxtest::SimulatorProcess;

constexpr int kDeadlineMs = 5000;  // every wait below gives up after this

// Sends a message and reads up to a line feed; stops at EOF or the deadline.
std::string Query(const Fd& fd, const std::string& message) {
    if (!zxtest::SendAll(fd.Get(), message)) return "<write failed>";
    return zxtest::ReceiveUntil(fd.Get(), "\n", kDeadlineMs);
}

Fd Connect(int port) { return zxtest::ConnectLoopback(static_cast<uint16_t>(port)); }

TEST(SimulatorProcess, AnswersIdentityOverTcpAndLogsTheTraffic) {
    const zxtest::TempDir dir("zx4127-sim-log");
    const std::string logPath = dir.PathOf("wire.log");
    SimulatorProcess sim({"--port", "0", "--log", logPath, "--serial", "SN42"});
    ASSERT_TRUE(sim.Ready());
    ASSERT_GT(sim.Port(), 0);
    for (int round = 0; round < 2; ++round) {  // one connection after the other
        const Fd fd = Connect(sim.Port());
        ASSERT_GE(fd.Get(), 0);
        EXPECT_EQ(Query(fd, "*IDN?\n"), "Vantorix,ZX4127,SN42,1.2.0\n");
    }
    // The second connection is served only after the first closed, so this one is third.
    const Fd fd = Connect(sim.Port());
    ASSERT_GE(fd.Get(), 0);
    EXPECT_EQ(Query(fd, "SYST:ERR?\r\n"), "+0,\"No error\"\n");
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 0);

    const std::string text = zxtest::ReadFile(logPath);
    EXPECT_NE(text.find("> *IDN?\\n\n< Vantorix,ZX4127,SN42,1.2.0\\n\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> SYST:ERR?\\r\\n\n"), std::string::npos);
}

TEST(SimulatorProcess, OnceExitsAfterTheFirstConnection) {
    SimulatorProcess sim({"--port", "0", "--once"});
    ASSERT_TRUE(sim.Ready());
    Fd fd = Connect(sim.Port());
    ASSERT_GE(fd.Get(), 0);
    EXPECT_EQ(Query(fd, "*OPC?\n"), "1\n");
    fd.Reset();
    EXPECT_EQ(sim.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 0);
}

TEST(SimulatorProcess, CloseAfterFaultHangsUpMidReply) {
    SimulatorProcess sim({"--port", "0", "--close-after", "4"});
    ASSERT_TRUE(sim.Ready());
    Fd fd = Connect(sim.Port());
    ASSERT_GE(fd.Get(), 0);
    EXPECT_EQ(Query(fd, "*IDN?\n"), "Vant");  // then EOF
    fd.Reset();
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 0);
}

Fd OpenPty(const std::string& path, speed_t speed) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) return fd;
    struct termios settings {};
    ::tcgetattr(fd.Get(), &settings);
    ::cfmakeraw(&settings);
    settings.c_cflag |= CSTOPB;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ::tcsetattr(fd.Get(), TCSANOW, &settings);
    return fd;
}

TEST(SimulatorProcess, ServesThePtyAcrossReopeningAndReportsTheLine) {
    SimulatorProcess sim({"--pty"});
    ASSERT_TRUE(sim.Ready());
    ASSERT_FALSE(sim.PtyPath().empty());
    EXPECT_EQ(sim.Port(), 0);  // no TCP when only --pty is given

    Fd fd = OpenPty(sim.PtyPath(), B4800);
    ASSERT_GE(fd.Get(), 0);
    EXPECT_EQ(Query(fd, "SIM:LINE?\n"), "4800,8,NONE,2,NONE\n");

    fd = OpenPty(sim.PtyPath(), B19200);
    ASSERT_GE(fd.Get(), 0);
    EXPECT_EQ(Query(fd, "*IDN?\n"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(Query(fd, "SIM:LINE?\n"), "19200,8,NONE,2,NONE\n");
    fd.Reset();
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 0);
}

// A pty client that sends queries and never reads must not hold up a TCP client: replies it
// does not take are dropped (with a note in the log) instead of waiting for it.
TEST(SimulatorProcess, PtyClientThatNeverReadsDoesNotStallTcp) {
    const zxtest::TempDir dir("zx4127-sim-unread");
    const std::string logPath = dir.PathOf("wire.log");
    SimulatorProcess sim({"--port", "0", "--pty", "--log", logPath});
    ASSERT_TRUE(sim.Ready());
    const Fd pty = OpenPty(sim.PtyPath(), B9600);
    ASSERT_GE(pty.Get(), 0);
    ::fcntl(pty.Get(), F_SETFL, ::fcntl(pty.Get(), F_GETFL) | O_NONBLOCK);
    // 2,000 messages of four queries each: far more reply bytes than the pty and the
    // simulator's output buffer hold together.
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "*IDN?;*IDN?;*IDN?;*IDN?\n";
    std::size_t written = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (written < input.size() && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::write(pty.Get(), input.data() + written, input.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{pty.Get(), POLLOUT, 0};
        ::poll(&p, 1, 100);
    }
    ASSERT_EQ(written, input.size());

    const Fd tcp = Connect(sim.Port());
    ASSERT_GE(tcp.Get(), 0);
    // Query gives up at its deadline; a stalled simulator shows as an empty reply.
    EXPECT_EQ(Query(tcp, "SYST:ERR?\n"), "+0,\"No error\"\n");
    EXPECT_EQ(Query(tcp, "*IDN?\n"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(std::chrono::milliseconds(kDeadlineMs)), 0);
    EXPECT_NE(zxtest::ReadFile(logPath).find("# reply dropped: peer not reading"), std::string::npos);
}

// A burst of connections while the simulator is busy: the kernel completes every handshake
// and queues it (the system's usual backlog) instead of leaving clients to TCP's retries.
TEST(SimulatorProcess, ABurstOfConnectionsIsQueuedWhileTheSimulatorIsBusy) {
    SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    ASSERT_EQ(::kill(sim.Pid(), SIGSTOP), 0);
    constexpr int kClients = 64;
    std::vector<Fd> clients;
    std::vector<pollfd> waits;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sim.Port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(clients.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        waits.push_back({clients.back().Get(), POLLOUT, 0});
    }
    // Queued handshakes complete at once on loopback; a dropped one would wait a second or more.
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    while (connected < kClients && std::chrono::steady_clock::now() < deadline) {
        for (pollfd& w : waits) w.revents = 0;
        ::poll(waits.data(), waits.size(), 100);
        connected = 0;
        for (const pollfd& w : waits) connected += (w.revents & POLLOUT) != 0 ? 1 : 0;
    }
    ::kill(sim.Pid(), SIGCONT);
    EXPECT_EQ(connected, kClients);
    EXPECT_EQ(Query(clients.front(), "*OPC?\n"), "1\n");  // one TCP client at a time: the first
}

}  // namespace
