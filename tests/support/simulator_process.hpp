// The built instrument simulator as a child process: started with the options given, its
// start-up lines ("PORT n", "PTY path", ... "READY") read, stopped (SIGTERM, then SIGKILL)
// when the object goes. Its standard error stays the test's, for diagnostics.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zxtest {

class SimulatorProcess {
public:
    explicit SimulatorProcess(std::vector<std::string> arguments);
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    bool Ready() const { return ready_; }
    // The child's process id: to freeze it (SIGSTOP) as a silent instrument, or to read /proc.
    pid_t Pid() const { return child_.pid(); }
    // The value of the start-up line "KEY value" (empty when there was none).
    std::string Announced(const std::string& key) const;
    int Port() const;                    // 0 without a TCP server
    std::string PtyPath() const;         // empty without a pty
    std::string SocketResource() const;  // "TCPIP::127.0.0.1::<port>::SOCKET"
    std::string SerialResource() const;  // "ASRL<pty path>::INSTR"
    // With --vxi11: the address given to --bind (127.0.0.1 without one), the portmapper's
    // port and "TCPIP::<address>::inst0::INSTR".
    std::string BindAddress() const;
    int PortmapPort() const;
    std::string Vxi11Resource() const;
    // Lets our VISA library of this process reach the portmapper where it is not on 111.
    void ExportPortmapPort() const;
    // With --hislip 0: "TCPIP::<address>::hislip0,<port>::INSTR" (the port it announced).
    std::string HislipResource() const;
    // With --usbtmc PATH: the socket and "USB0::0x5A58::0x4127::<serial>::INSTR".
    std::string UsbSocketPath() const { return Announced("USBTMC"); }
    std::string UsbResource() const { return Announced("USB"); }
    // Points our VISA library of this process (and its children) at this simulator's USB bus.
    void ExportUsbEmulator() const;
    // A process in front of this simulator (the gateway), stopped before it; `resource` names
    // the simulator through it.
    void AddFront(std::unique_ptr<ChildProcess> front, std::string resource) {
        front_ = std::move(front);
        frontResource_ = std::move(resource);
    }
    std::string FrontResource() const { return frontResource_; }
    // Keeps a directory (the USB socket's) until the simulator has stopped.
    void KeepUntilStopped(std::unique_ptr<TempDir> dir) { dir_ = std::move(dir); }

    // SIGTERM without waiting, and the wait for the exit status (-1 while it still runs).
    void Terminate() { child_.Terminate(); }
    int WaitForExit(std::chrono::milliseconds deadline) { return child_.WaitForExit(deadline); }
    // SIGTERM, up to two seconds for the exit, then SIGKILL.
    void Stop();

private:
    std::unique_ptr<TempDir> dir_;  // destroyed after the child is stopped
    std::unique_ptr<ChildProcess> front_;
    std::string frontResource_;
    std::string bind_ = "127.0.0.1";
    ChildProcess child_;
    bool ready_ = false;
    std::map<std::string, std::string> announced_;
};

// The simulator serving VXI-11 (and whatever extra asks for) on a loopback address of its
// own, 127.0.0.N picked at random so that tests running at once each have port 111; another
// address is tried when one is taken, and where port 111 cannot be bound at all (not root)
// the portmapper takes a free port. Null when it could not be started.
std::unique_ptr<SimulatorProcess> StartVxi11Simulator(std::vector<std::string> extra = {});
// The options of one such attempt (0, 1, ...: a new random address each time), for callers
// that start the process themselves.
std::vector<std::string> Vxi11Arguments(int attempt);
constexpr int kVxi11Attempts = 20;

// The simulator serving the emulated USB bus on a socket in a temporary directory of its own
// (with whatever extra asks for). Null when it could not be started.
std::unique_ptr<SimulatorProcess> StartUsbSimulator(std::vector<std::string> extra = {});

// The path of the simulator program of this build.
const char* SimulatorPath();

// The simulator's raw socket behind zx4127-gateway, which serves it over HiSLIP (`hislip`) or
// VXI-11 on loopback with the simulator's `extra` options; FrontResource() names it. Null
// when either could not be started.
std::unique_ptr<SimulatorProcess> StartGatewayInFront(bool hislip, std::vector<std::string> extra = {});

}  // namespace zxtest
