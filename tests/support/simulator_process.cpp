#include "support/simulator_process.hpp"

#include <cstdlib>
#include <sstream>

namespace zxtest {

#ifndef ZX4127_SIM_PATH
#define ZX4127_SIM_PATH ""
#endif

const char* SimulatorPath() { return ZX4127_SIM_PATH; }

namespace {

std::vector<std::string> WithProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), SimulatorPath());
    return arguments;
}

}  // namespace

SimulatorProcess::SimulatorProcess(std::vector<std::string> arguments)
    : child_(WithProgram(std::move(arguments)), {}, StdErr::Inherit) {
    ready_ = child_.started() && child_.WaitForOutput("READY\n", std::chrono::seconds(10));
    std::istringstream lines(child_.out());
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        if (space != std::string::npos) announced_[line.substr(0, space)] = line.substr(space + 1);
    }
}

SimulatorProcess::~SimulatorProcess() { Stop(); }

void SimulatorProcess::Stop() {
    if (!child_.started()) return;
    child_.Terminate();
    child_.Finish(std::chrono::seconds(2));
}

std::string SimulatorProcess::Announced(const std::string& key) const {
    const auto found = announced_.find(key);
    return found == announced_.end() ? std::string() : found->second;
}

int SimulatorProcess::Port() const { return std::atoi(Announced("PORT").c_str()); }

std::string SimulatorProcess::PtyPath() const { return Announced("PTY"); }

std::string SimulatorProcess::SocketResource() const {
    return "TCPIP::127.0.0.1::" + std::to_string(Port()) + "::SOCKET";
}

std::string SimulatorProcess::SerialResource() const { return "ASRL" + PtyPath() + "::INSTR"; }

}  // namespace zxtest
