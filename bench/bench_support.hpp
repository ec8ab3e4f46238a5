// What the benchmarks against a live session share: opening the driver or a VISA session,
// the read loop and the rate counter.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "ZX4127.h"
#include "vi_visa.h"

namespace zxbench {

// The driver on `resource`; false, with the benchmark skipped, when it does not open.
inline bool OpenDriver(benchmark::State& state, const std::string& resource, ViBoolean idQuery, const char* options,
                       ViSession* vi) {
    *vi = VI_NULL;
    if (ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, VI_FALSE, options, vi) >= VI_SUCCESS)
        return true;
    state.SkipWithError("open failed");
    return false;
}

// A VISA session whose replies end at the line feed on every class (a socket has no END);
// false, with the benchmark skipped, when it does not open. The caller closes `rm`.
inline bool OpenVisa(benchmark::State& state, const std::string& resource, ViSession* rm, ViSession* vi) {
    *rm = VI_NULL;
    *vi = VI_NULL;
    if (viOpenDefaultRM(rm) < VI_SUCCESS || viOpen(*rm, resource.c_str(), VI_NO_LOCK, 2000, vi) < VI_SUCCESS) {
        state.SkipWithError("open failed");
        viClose(*rm);
        return false;
    }
    viSetAttribute(*vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    return true;
}

// One reading per iteration, a new measurement or the last one again; a failure ends the run.
inline void ReadEachIteration(benchmark::State& state, ViSession vi, bool fetch = false) {
    ViReal64 reading = 0;
    for (auto _ : state) {
        if ((fetch ? ZX4127_Fetch(vi, &reading) : ZX4127_Read(vi, 0, &reading)) < VI_SUCCESS) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(reading);
    }
}

// The iterations as a rate per second of wall time, under `name`.
inline void CountRate(benchmark::State& state, const char* name) {
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace zxbench
