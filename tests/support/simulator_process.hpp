// The built instrument simulator as a child process: started with the options given, its
// start-up lines ("PORT n", "PTY path", ... "READY") read, stopped (SIGTERM, then SIGKILL)
// when the object goes. Its standard error stays the test's, for diagnostics.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace zxtest {

class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool Ready() const { return ready_; }
    // The value of the start-up line "KEY value" (empty when there was none).
    std::string Announced(const std::string& key) const;
    int Port() const;                    // 0 without a TCP server
    std::string PtyPath() const;         // empty without a pty
    std::string SocketResource() const;  // "TCPIP::127.0.0.1::<port>::SOCKET"
    std::string SerialResource() const;  // "ASRL<pty path>::INSTR"

    // SIGTERM without waiting, and the wait for the exit status (-1 while it still runs).
    void Terminate() { child_.Terminate(); }
    int WaitForExit(std::chrono::milliseconds deadline) { return child_.WaitForExit(deadline); }
    // SIGTERM, up to two seconds for the exit, then SIGKILL.
    void Stop();

private:
    ChildProcess child_;
    bool ready_ = false;
    std::map<std::string, std::string> announced_;
};

// The path of the simulator program of this build.
const char* SimulatorPath();

}  // namespace zxtest
