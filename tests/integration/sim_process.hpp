// Runs the instrument simulator as a child process for a test: started with the options given,
// its "PORT n" / "PTY path" lines read, stopped (SIGTERM, then SIGKILL) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace e2e {

class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    const std::string& PtyPath() const { return ptyPath_; }
    std::string SocketResource() const;  // "TCPIP::127.0.0.1::<port>::SOCKET"
    std::string SerialResource() const;  // "ASRL<pty path>::INSTR"
    void Stop();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    int port_ = 0;
    std::string ptyPath_;
};

// The path of the simulator program of this build.
const char* SimulatorPath();

// A fresh temporary directory, removed with its files when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// Everything in a file (empty when it does not exist).
std::string ReadFile(const std::string& path);

}  // namespace e2e
