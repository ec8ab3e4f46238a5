// The session services and a simulated reading at 1, 2, 4 and 8 threads, each thread on a
// session of its own: with nothing shared on the hot path, the rate grows with the threads.
#include <benchmark/benchmark.h>

#include "ZX4127.h"
#include "bench_support.hpp"
#include "ivi_session.h"

namespace {

void Rate(benchmark::State& state) { zxbench::CountRate(state, "calls/s"); }

void BM_LockUnlock(benchmark::State& state) {
    ViSession vi = VI_NULL;
    if (IviSession_New(&vi) < VI_SUCCESS) {
        state.SkipWithError("no session number");
        return;
    }
    for (auto _ : state) {
        IviSession_Lock(vi, VI_NULL);
        IviSession_Unlock(vi, VI_NULL);
    }
    Rate(state);
    IviSession_Dispose(vi);
}

void BM_GetDataPtr(benchmark::State& state) {
    ViSession vi = VI_NULL;
    if (IviSession_New(&vi) < VI_SUCCESS) {
        state.SkipWithError("no session number");
        return;
    }
    int object = 0;
    IviSession_SetDataPtr(vi, &object);
    ViAddr data = VI_NULL;
    for (auto _ : state) {
        IviSession_GetDataPtr(vi, &data);
        benchmark::DoNotOptimize(data);
    }
    Rate(state);
    IviSession_Dispose(vi);
}

void BM_SimulatedRead(benchmark::State& state) {
    ViSession vi = VI_NULL;
    if (!zxbench::OpenDriver(state, "ZX4127-SIM", VI_FALSE, "Simulate=1", &vi)) return;
    zxbench::ReadEachIteration(state, vi);
    Rate(state);
    ZX4127_close(vi);
}

BENCHMARK(BM_LockUnlock)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GetDataPtr)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SimulatedRead)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
