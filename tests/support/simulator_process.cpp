/*
 * Runs the simulator, and if asked the gateway in front of it, as child processes and turns what
 * they print into resource names. The constructor starts the child, waits for its READY line and
 * files the start-up lines by key, and the port, path and resource getters read from that table.
 * The Start functions choose the options, return null when a start fails, and otherwise hand the
 * caller an object that ends its processes when destroyed. The environment variables set on the
 * way belong to the whole test process and outlive the object that set them.
 */
#include "support/simulator_process.hpp"

#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

namespace zxtest {

#ifndef ZX4127_SIM_PATH
#define ZX4127_SIM_PATH ""
#endif

const char* SimulatorPath() { return ZX4127_SIM_PATH; }

#ifndef ZX4127_GATEWAY_PATH
#define ZX4127_GATEWAY_PATH ""
#endif

namespace {

// execv-style argument lists begin with the program itself, so its path goes in front of the
// options.
std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SimulatorPath());
    return arguments;
}

}  // namespace

// The bound i + 1 leaves out a "--bind" with no value after it and also copes with an empty list.
// The first "--bind" wins.
static std::string BindOf(const std::vector<std::string>& arguments) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == "--bind") return arguments[i + 1];
    return "127.0.0.1";
}

// Members are initialised in the order the class declares them, bind_ before child_, so BindOf
// reads the arguments before they are moved from. Swapping the two declarations would make it read
// an emptied vector.
SimulatorProcess::SimulatorProcess(std::vector<std::string> arguments)
    : bind_(BindOf(arguments)), child_(WithProgram(std::move(arguments)), {}, StdErr::Inherit) {
    ready_ = child_.started() && child_.WaitForOutput("READY\n", std::chrono::seconds(10));
    std::istringstream lines(child_.out());
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first space: "PORT 5025" is stored as PORT with the value 5025, while
        // "READY" has no space and is left out.
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) announced_[line.substr(0, space)] = line.substr(space + 1);
    }
}

SimulatorProcess::~SimulatorProcess() { Stop(); }

void SimulatorProcess::Stop() {
    // The reset makes a second Stop(), such as the destructor's after an explicit one, pass over
    // the front.
    if (front_) {
        front_->Terminate();
        front_->Finish(std::chrono::seconds(2));
        front_.reset();
    }
    if (!child_.started()) return;
    child_.Terminate();
    child_.Finish(std::chrono::seconds(2));
}

std::string SimulatorProcess::Announced(const std::string& key) const {
    const auto found = announced_.find(key);
    return found == announced_.end() ? std::string() : found->second;
}

// A missing PORT line gives an empty string, which atoi turns into 0.
int SimulatorProcess::Port() const { return std::atoi(Announced("PORT").c_str()); }

std::string SimulatorProcess::PtyPath() const { return Announced("PTY"); }

std::string SimulatorProcess::SocketResource() const {
    return "TCPIP::127.0.0.1::" + std::to_string(Port()) + "::SOCKET";
}

std::string SimulatorProcess::SerialResource() const { return "ASRL" + PtyPath() + "::INSTR"; }

std::string SimulatorProcess::BindAddress() const { return bind_; }

int SimulatorProcess::PortmapPort() const { return std::atoi(Announced("PORTMAP").c_str()); }

std::string SimulatorProcess::Vxi11Resource() const { return "TCPIP::" + bind_ + "::inst0::INSTR"; }

std::string SimulatorProcess::HislipResource() const {
    return "TCPIP::" + bind_ + "::hislip0," + Announced("HISLIP") + "::INSTR";
}

void SimulatorProcess::ExportPortmapPort() const {
    // At 111 the variable is removed, since a value exported for an earlier simulator would still
    // be in the environment.
    if (PortmapPort() == 111) {
        ::unsetenv("ZXVISA_VXI11_PORTMAPPER_PORT");
    } else {
        ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", std::to_string(PortmapPort()).c_str(), 1);
    }
}

void SimulatorProcess::ExportUsbEmulator() const { ::setenv("ZXVISA_USB_EMULATOR", UsbSocketPath().c_str(), 1); }

std::unique_ptr<SimulatorProcess> StartUsbSimulator(std::vector<std::string> extra) {
    auto dir = std::make_unique<TempDir>("zx4127-usb");
    if (dir->Path().empty()) return nullptr;
    std::vector<std::string> args = {"--usbtmc", dir->PathOf("usb.sock")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<SimulatorProcess>(args);
    // The simulator takes over the directory, which would otherwise be removed on return together
    // with the socket in it.
    sim->KeepUntilStopped(std::move(dir));
    if (!sim->Ready() || sim->UsbResource().empty()) return nullptr;
    return sim;
}

// With 20 attempts, numbers 0 to 14 keep the default portmapper port and 15 to 19 ask for a free
// one.
std::vector<std::string> Vxi11Arguments(int attempt) {
    static std::mt19937 random(std::random_device{}());
    const std::string address = "127.0.0." + std::to_string(2 + random() % 250);
    std::vector<std::string> args = {"--vxi11", "--bind", address};
    // Without the right to bind port 111 (not root) the last attempts take any port.
    if (attempt >= kVxi11Attempts - 5) args.insert(args.end(), {"--portmap-port", "0"});
    return args;
}

std::unique_ptr<SimulatorProcess> StartVxi11Simulator(std::vector<std::string> extra) {
    for (int attempt = 0; attempt < kVxi11Attempts; ++attempt) {
        std::vector<std::string> args = Vxi11Arguments(attempt);
        args.insert(args.end(), extra.begin(), extra.end());
        // An attempt that isn't ready is destroyed, and so stopped, before the next one starts.
        auto sim = std::make_unique<SimulatorProcess>(args);
        if (sim->Ready()) return sim;
    }
    return nullptr;
}

std::unique_ptr<SimulatorProcess> StartGatewayInFront(bool hislip, std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--port", "0"});
    // The simulator must be ready first, because the gateway's --resource needs the port it
    // announced.
    auto sim = std::make_unique<SimulatorProcess>(extra);
    if (!sim->Ready()) return nullptr;
    // No status polls: the simulator sees exactly what the client sent.
    std::vector<std::string> args = {ZX4127_GATEWAY_PATH, "--resource", sim->SocketResource(), "--poll-ms", "0"};
    if (hislip) {
        args.insert(args.end(), {"--hislip", "0"});
    } else {
        args.insert(args.end(), {"--vxi11", "--portmap-port", "0"});
    }
    auto gateway = std::make_unique<ChildProcess>(args, std::vector<std::string>{}, StdErr::Inherit);
    if (!gateway->started() || !gateway->WaitForOutput("READY\n", std::chrono::seconds(10))) return nullptr;
    std::map<std::string, std::string> announced;
    std::istringstream lines(gateway->out());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) announced[line.substr(0, space)] = line.substr(space + 1);
    }
    std::string resource;
    // A HiSLIP name carries the port itself. The VXI-11 name has no place for one, so the
    // portmapper's port goes through the environment.
    if (hislip) {
        resource = "TCPIP::127.0.0.1::hislip0," + announced["HISLIP"] + "::INSTR";
    } else {
        ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", announced["PORTMAP"].c_str(), 1);
        resource = "TCPIP::127.0.0.1::inst0::INSTR";
    }
    sim->AddFront(std::move(gateway), resource);
    return sim;
}

}  // namespace zxtest
