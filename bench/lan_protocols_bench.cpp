// One "*IDN?" query through our VISA library and one default ZX4127_Read through the driver,
// over each LAN resource class the simulator serves, side by side in one run: a raw socket
// (one round trip per query), VXI-11 (two RPCs per query) and HiSLIP (one round trip); the
// simulator's USB device on the emulated USB bus (four packets per query: the message, the
// read request, the Bulk-IN, each answered) for what the USBTMC layers cost; and, for
// scale, PyVISA with its pure-Python backend over VXI-11 against the same simulator, timing
// itself in a child process (bench/pyvisa_py_vxi11.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "bench_support.hpp"
#include "support/child_process.hpp"
#include "support/simulator_process.hpp"
#include "vi_visa.h"

namespace {

enum class Lan { kSocket, kVxi11, kHislip, kUsbEmulated };

// The simulator serving one resource class, and the resource name that reaches it.
struct Instrument {
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    std::string resource;
    std::string error;
};

Instrument Start(Lan lan) {
    Instrument in;
    std::vector<std::string> args = {"--input", "dcv=1.2345"};
    std::string address = "127.0.0.1";
    if (lan == Lan::kSocket) {
        args.insert(args.end(), {"--port", "0"});
    } else if (lan == Lan::kVxi11) {
        // The portmapper on a free port of an address of its own; our library is told where.
        std::mt19937 pick(std::random_device{}());
        address = "127.0.0." + std::to_string(2 + pick() % 250);
        args.insert(args.end(), {"--vxi11", "--bind", address, "--portmap-port", "0"});
    } else if (lan == Lan::kHislip) {
        args.insert(args.end(), {"--hislip", "0"});
    }
    in.sim =
        lan == Lan::kUsbEmulated ? zxtest::StartUsbSimulator(args) : std::make_unique<zxtest::SimulatorProcess>(args);
    if (!in.sim) {
        in.error = "simulator did not start with --usbtmc";
        return in;
    }
    if (!in.sim->Ready()) {
        in.error = "simulator did not start (no such server in this build?)";
        return in;
    }
    if (lan == Lan::kSocket) {
        in.resource = in.sim->SocketResource();
    } else if (lan == Lan::kVxi11) {
        ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", in.sim->Announced("PORTMAP").c_str(), 1);
        in.resource = "TCPIP::" + address + "::inst0::INSTR";
    } else if (lan == Lan::kHislip) {
        in.resource = "TCPIP::127.0.0.1::hislip0," + in.sim->Announced("HISLIP") + "::INSTR";
    } else {
        in.sim->ExportUsbEmulator();
        in.resource = in.sim->UsbResource();
    }
    return in;
}

void Idn(benchmark::State& state, Lan lan) {
    Instrument in = Start(lan);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (!zxbench::OpenVisa(state, in.resource, &rm, &vi)) return;
    static const char kQuery[] = "*IDN?\n";
    char reply[256];
    for (auto _ : state) {
        ViUInt32 n = 0;
        if (viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &n) < VI_SUCCESS ||
            viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n) < VI_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    zxbench::CountRate(state, "queries/s");
    viClose(rm);
}

void Read(benchmark::State& state, Lan lan) {
    Instrument in = Start(lan);
    if (!in.error.empty()) {
        state.SkipWithError(in.error.c_str());
        return;
    }
    ViSession vi = VI_NULL;
    if (!zxbench::OpenDriver(state, in.resource, VI_TRUE, "", &vi)) return;
    zxbench::ReadEachIteration(state, vi);
    zxbench::CountRate(state, "readings/s");
    ZX4127_close(vi);
}

// The same "*IDN?" through pyvisa-py. It reaches a portmapper on port 111 only, so the row
// needs the right to bind 111 (root, as in CI) and skips otherwise.
void IdnPyvisaPy(benchmark::State& state) {
    constexpr int kQueries = 2000;
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    for (int attempt = 0; attempt < zxtest::kVxi11Attempts - 5 && !sim; ++attempt) {
        auto s = std::make_unique<zxtest::SimulatorProcess>(zxtest::Vxi11Arguments(attempt));
        if (s->Ready()) sim = std::move(s);
    }
    if (!sim) {
        state.SkipWithError("no simulator with its portmapper on 111 (needs root)");
        return;
    }
    for (auto _ : state) {
        const zxtest::ProcessResult r =
            zxtest::Run({"/usr/bin/python3", ZX_PYVISA_PY_SCRIPT, sim->BindAddress(), std::to_string(kQueries)});
        if (r.exitCode == 77) {
            state.SkipWithError("pyvisa-py is not installed");
            return;
        }
        if (r.exitCode != 0) {
            state.SkipWithError(("pyvisa-py failed: " + r.err.substr(0, 200)).c_str());
            return;
        }
        const double seconds = std::strtod(r.out.c_str(), nullptr);
        state.SetIterationTime(seconds / kQueries);
        state.counters["queries/s"] = benchmark::Counter(kQueries / seconds);
    }
}

// Registered in this order so that each pair of rows reads side by side.
const bool kRegistered = [] {
    const struct {
        const char* name;
        Lan lan;
    } lans[] = {
        {"Socket", Lan::kSocket}, {"Hislip", Lan::kHislip}, {"Vxi11", Lan::kVxi11}, {"UsbEmulated", Lan::kUsbEmulated}};
    for (const auto& l : lans) {
        const Lan lan = l.lan;
        benchmark::RegisterBenchmark((std::string("Idn/") + l.name).c_str(),
                                     [lan](benchmark::State& s) { Idn(s, lan); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("Idn/PyvisaPy_Vxi11", IdnPyvisaPy)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime()
        ->Iterations(1);
    for (const auto& l : lans) {
        const Lan lan = l.lan;
        benchmark::RegisterBenchmark((std::string("DefaultRead/") + l.name).c_str(),
                                     [lan](benchmark::State& s) { Read(s, lan); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }
    return true;
}();

}  // namespace
