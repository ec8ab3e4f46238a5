// The built simulator as a child process: start-up lines, TCP, the pty, the log, shutdown.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDeadlineMs = 5000;  // every wait below gives up after this

// Starts the simulator with fork and exec and reads its standard output through a pipe. Call
// ReadStartup() first, as it fills port and ptyPath, and then WaitForExit() to collect the status;
// a child not collected by then is killed by the destructor.
class ChildSimulator {
public:
    // The parent closes its copy of the write end so that read() reports EOF once the child is
    // gone. If execv fails, the child exits with 127, and ReadStartup() sees that EOF instead of
    // waiting for the deadline.
    explicit ChildSimulator(std::vector<std::string> args) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            // The pointers lead into args, which stays alive until execv replaces the process; the
            // list must end with a null pointer.
            std::vector<char*> argv;
            static char program[] = ZX4127_SIM_PATH;
            argv.push_back(program);
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program, argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    ~ChildSimulator() {
        // A reaped pid may already belong to another process, so it must not be signalled. SIGKILL
        // can't be caught, which lets the waitpid after it block.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    // Reads start-up lines until "READY"; false on EOF or at the deadline.
    bool ReadStartup() {
        // A read may end in the middle of a line, so the pieces are collected and the whole text
        // is searched each time.
        std::string text;
        while (text.find("READY\n") == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, kDeadlineMs) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return false;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        std::istringstream lines(text);
        std::string key;
        // Goes word by word: "PORT 5025\nREADY\n" sets port to 5025 and skips READY. Without a
        // PORT line port stays 0, which the pty test checks.
        while (lines >> key) {
            if (key == "PORT") lines >> port;
            if (key == "PTY") lines >> ptyPath;
        }
        return true;
    }

    // The exit status, or -1 if the child is still running at the deadline.
    int WaitForExit() {
        // Polls every 10 ms, up to 500 times, because waitpid has no timeout of its own.
        for (int waited = 0; waited < kDeadlineMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // Death by a signal gives 128 plus its number, for example 143 for SIGTERM (15).
                // The tests expecting 0 after Terminate() therefore require the simulator to
                // handle the signal and exit by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    void Terminate() { ::kill(pid_, SIGTERM); }

    int port = 0;
    std::string ptyPath;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
};

int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a message and reads up to the first line feed; stops at EOF or the deadline.
std::string Query(int fd, const std::string& message) {
    // The marker matches no expected reply, so a failed or short write shows up in the test's
    // message.
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) return "<write failed>";
    std::string reply;
    // Reading single bytes leaves whatever follows the line feed for the next Query. On EOF or
    // timeout the part received so far is returned, which the --close-after test relies on.
    while (reply.empty() || reply.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kDeadlineMs) <= 0) break;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        reply.push_back(c);
    }
    return reply;
}

// The process id keeps test programs running at the same time from sharing a file.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + name + "." + std::to_string(::getpid());
}

TEST(SimulatorProcess, AnswersIdentityOverTcpAndLogsTheTraffic) {
    const std::string logPath = TempPath("zx4127-sim-log");
    ChildSimulator sim({"--port", "0", "--log", logPath, "--serial", "SN42"});
    ASSERT_TRUE(sim.ReadStartup());
    ASSERT_GT(sim.port, 0);
    for (int round = 0; round < 2; ++round) {  // one connection after the other
        const int fd = Connect(sim.port);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(Query(fd, "*IDN?\n"), "Vantorix,ZX4127,SN42,1.2.0\n");
        ::close(fd);
    }
    // The second connection is served only after the first closed, so this one is third.
    const int fd = Connect(sim.port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Query(fd, "SYST:ERR?\r\n"), "+0,\"No error\"\n");
    // The client is still connected here, so this also covers shutdown with an open connection.
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(), 0);
    ::close(fd);

    // Read only after the simulator has exited, when it can write nothing more to the log.
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    // The log shows control characters as escapes: "\\n" is a backslash and an n, and the "\n"
    // after it ends the log line.
    EXPECT_NE(text.str().find("> *IDN?\\n\n< Vantorix,ZX4127,SN42,1.2.0\\n\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("> SYST:ERR?\\r\\n\n"), std::string::npos);
    ::unlink(logPath.c_str());
}

TEST(SimulatorProcess, OnceExitsAfterTheFirstConnection) {
    ChildSimulator sim({"--port", "0", "--once"});
    ASSERT_TRUE(sim.ReadStartup());
    const int fd = Connect(sim.port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Query(fd, "*OPC?\n"), "1\n");
    ::close(fd);
    // No signal was sent, so the exit must follow from the client closing its connection.
    EXPECT_EQ(sim.WaitForExit(), 0);
}

TEST(SimulatorProcess, CloseAfterFaultHangsUpMidReply) {
    ChildSimulator sim({"--port", "0", "--close-after", "4"});
    ASSERT_TRUE(sim.ReadStartup());
    const int fd = Connect(sim.port);
    ASSERT_GE(fd, 0);
    // The first 4 bytes of the "Vantorix,..." identity, as --close-after 4 asks.
    EXPECT_EQ(Query(fd, "*IDN?\n"), "Vant");  // then EOF
    ::close(fd);
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(), 0);
}

// Raw mode turns off echo and line-feed translation, so Query reads the reply and not its own
// message. O_NOCTTY keeps the pty from becoming the test's controlling terminal.
int OpenPty(const std::string& path, speed_t speed) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    struct termios settings {};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    // Two stop bits, the 2 in the SIM:LINE? answers; cfmakeraw has already set 8 data bits without
    // parity.
    settings.c_cflag |= CSTOPB;
    ::cfsetispeed(&settings, speed);
    ::cfsetospeed(&settings, speed);
    ::tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

TEST(SimulatorProcess, ServesThePtyAcrossReopeningAndReportsTheLine) {
    ChildSimulator sim({"--pty"});
    ASSERT_TRUE(sim.ReadStartup());
    ASSERT_FALSE(sim.ptyPath.empty());
    EXPECT_EQ(sim.port, 0);  // no TCP when only --pty is given

    int fd = OpenPty(sim.ptyPath, B4800);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Query(fd, "SIM:LINE?\n"), "4800,8,NONE,2,NONE\n");
    ::close(fd);

    // Reopening at another speed shows that the simulator survives the hang-up and reports the
    // current settings, not those of the first opening.
    fd = OpenPty(sim.ptyPath, B19200);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Query(fd, "*IDN?\n"), "Vantorix,ZX4127,SN000123,1.2.0\n");
    EXPECT_EQ(Query(fd, "SIM:LINE?\n"), "19200,8,NONE,2,NONE\n");
    ::close(fd);
    sim.Terminate();
    EXPECT_EQ(sim.WaitForExit(), 0);
}

}  // namespace
