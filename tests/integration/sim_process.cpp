/*
 * Starts the simulator as a child process and learns from its standard output where it can be
 * reached. The constructor forks, then reads announcement lines through a pipe until READY; a
 * failure at any step leaves Ready() false instead of throwing. The resource strings are built
 * from the port or path read there, so they mean something only after Ready() is true. Stop ends
 * the child and reaps it, and the destructor calls it too.
 */
#include "sim_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {

const char* SimulatorPath() { return ZX4127_SIM_PATH; }

SimulatorProcess::SimulatorProcess(std::vector<std::string> arguments) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the executed program; the copy made by dup2 does
    // not inherit the flag and stays open as its standard output.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(SimulatorPath()));
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and read would never report end of
    // file when the child dies early.
    close(out[1]);
    // Read the announcement lines until READY, for at most ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (!ready_ && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The whole text is parsed again after each read, because a read may end inside a line. A
        // first "PORT 50" is overwritten once "PORT 5025" is complete.
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
            if (line.rfind("PTY ", 0) == 0) ptyPath_ = line.substr(4);
            if (line == "READY") ready_ = true;
        }
    }
    close(out[0]);
}

SimulatorProcess::~SimulatorProcess() { Stop(); }

void SimulatorProcess::Stop() {
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits up to 100 times 20 ms, about two seconds, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string SimulatorProcess::SocketResource() const {
    return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
}

std::string SimulatorProcess::SerialResource() const { return "ASRL" + ptyPath_ + "::INSTR"; }

TempDir::TempDir() {
    char pattern[] = "/tmp/zx4127-e2e-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file) << contents;
    return file;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace e2e
