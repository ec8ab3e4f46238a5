// Readings per second through the whole stack: the driver, our VISA library over loopback TCP,
// and the simulator as a child process.
#include <benchmark/benchmark.h>

#include <string>

#include "ZX4127.h"
#include "bench_support.hpp"
#include "support/simulator_process.hpp"

namespace {

void ReadLoop(benchmark::State& state, const char* options, bool fetch) {
    zxtest::SimulatorProcess sim({"--port", "0"});
    if (!sim.Ready()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    ViSession vi = VI_NULL;
    if (!zxbench::OpenDriver(state, sim.SocketResource(), VI_TRUE, options, &vi)) return;
    ViReal64 reading = 0;
    if (fetch && ZX4127_Read(vi, 0, &reading) < VI_SUCCESS) state.SkipWithError("first read failed");
    zxbench::ReadEachIteration(state, vi, fetch);
    zxbench::CountRate(state, "readings/s");
    ZX4127_close(vi);
}

// The default options: every read re-sends the configuration and waits for "*OPC?".
void BM_ReadDefaultOptions(benchmark::State& state) { ReadLoop(state, "", false); }
// Cache off: the configuration is sent when set, so a read is the "READ?" query alone.
void BM_ReadCacheOff(benchmark::State& state) { ReadLoop(state, "Cache=0", false); }
// Fetching the readings of the last measurement again: one "FETC?" query.
void BM_Fetch(benchmark::State& state) { ReadLoop(state, "", true); }
void BM_ReadSimulated(benchmark::State& state) {
    ViSession vi = 0;
    ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, "Simulate=1", &vi);
    ViReal64 reading = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ZX4127_Read(vi, 0, &reading));
    zxbench::CountRate(state, "readings/s");
    ZX4127_close(vi);
}

BENCHMARK(BM_ReadDefaultOptions)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadCacheOff)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Fetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadSimulated)->Unit(benchmark::kMicrosecond);

}  // namespace
