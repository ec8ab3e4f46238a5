// The session services and a simulated reading at 1, 2, 4 and 8 threads, each thread on a
// session of its own (opened by the thread itself, or all by one thread): with nothing shared
// on the hot path, the rate grows with the threads.
#include <benchmark/benchmark.h>

#include <mutex>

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

// The sessions opened one after the other by one thread, then each read by a worker of its
// own: what test programs do. Objects allocated side by side must not share cache lines.
constexpr int kMaxWorkers = 8;

ViSession SessionOpenedByOneThread(int index) {
    static ViSession sessions[kMaxWorkers] = {};
    static std::once_flag opened;
    std::call_once(opened, [] {
        for (ViSession& vi : sessions) {
            if (ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_FALSE, VI_FALSE, "Simulate=1", &vi) <
                VI_SUCCESS)
                vi = VI_NULL;
        }
    });
    return sessions[index % kMaxWorkers];
}

void BM_SimulatedReadOpenedByOneThread(benchmark::State& state) {
    const ViSession vi = SessionOpenedByOneThread(state.thread_index());
    if (vi == VI_NULL) {
        state.SkipWithError("open failed");
        return;
    }
    zxbench::ReadEachIteration(state, vi);
    Rate(state);
}

BENCHMARK(BM_LockUnlock)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_GetDataPtr)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SimulatedRead)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_SimulatedReadOpenedByOneThread)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
