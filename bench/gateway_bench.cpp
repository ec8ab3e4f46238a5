// "*IDN?" queries per second through our VISA library over HiSLIP, with zx4127-gateway in
// front of the simulator's raw socket, against the simulator's own HiSLIP server (direct),
// for 1 and 8 clients at once (each a thread with a session of its own). The gateway runs
// every query through its one worker and the socket behind it, so 8 clients share one
// instrument as they would a real one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/simulator_process.hpp"
#include "vi_visa.h"

namespace {

struct Target {
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    std::string resource;
};

Target Start(bool gateway) {
    Target target;
    if (gateway) {
        target.sim = zxtest::StartGatewayInFront(true);
        if (target.sim) target.resource = target.sim->FrontResource();
    } else {
        target.sim = std::make_unique<zxtest::SimulatorProcess>(std::vector<std::string>{"--hislip", "0"});
        if (target.sim->Ready()) target.resource = target.sim->HislipResource();
    }
    return target;
}

void Queries(benchmark::State& state, bool gateway) {
    const int clients = static_cast<int>(state.range(0));
    Target target = Start(gateway);
    if (target.resource.empty()) {
        state.SkipWithError("the simulator or the gateway did not start");
        return;
    }
    ViSession rm = VI_NULL;
    viOpenDefaultRM(&rm);
    std::vector<ViSession> sessions(static_cast<std::size_t>(clients), VI_NULL);
    for (ViSession& vi : sessions) {
        if (viOpen(rm, target.resource.c_str(), VI_NULL, 5000, &vi) < VI_SUCCESS) {
            state.SkipWithError("viOpen failed");
            viClose(rm);
            return;
        }
    }
    constexpr int kPerClient = 50;  // queries of each client in one iteration
    std::atomic<int> failures{0};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (ViSession vi : sessions) {
            threads.emplace_back([vi, &failures] {
                for (int i = 0; i < kPerClient; ++i) {
                    ViUInt32 count = 0;
                    char reply[256];
                    if (viWrite(vi, reinterpret_cast<ViConstBuf>("*IDN?\n"), 6, &count) < VI_SUCCESS ||
                        viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &count) < VI_SUCCESS) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    if (failures.load() != 0) state.SkipWithError("a query failed");
    state.SetItemsProcessed(state.iterations() * clients * kPerClient);
    state.counters["queries/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * clients * kPerClient), benchmark::Counter::kIsRate);
    viClose(rm);
}

BENCHMARK_CAPTURE(Queries, direct_hislip, false)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Queries, gateway_hislip, true)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
