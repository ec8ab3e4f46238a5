// What the VISA library's common call frame costs a call that does almost nothing: an attribute
// read that succeeds and one that fails, with the trace off (ZXVISA_TRACE unset: one test of a
// flag set at load) and no exception handler enabled (one test of a counter on failure). Run
// with ZXVISA_TRACE=/dev/null to see what a traced call costs.
#include <benchmark/benchmark.h>

#include "vi_visa.h"

namespace {

void BM_FrameGetAttribute(benchmark::State& state) {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) {
        state.SkipWithError("no resource manager");
        return;
    }
    ViUInt32 timeout = 0;
    for (auto _ : state) benchmark::DoNotOptimize(viGetAttribute(rm, VI_ATTR_TMO_VALUE, &timeout));
    viClose(rm);
}
BENCHMARK(BM_FrameGetAttribute);

void BM_FrameFailingCall(benchmark::State& state) {
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS) {
        state.SkipWithError("no resource manager");
        return;
    }
    ViUInt16 scrap = 0;
    for (auto _ : state) benchmark::DoNotOptimize(viGetAttribute(rm, VI_ATTR_ASRL_CONNECTED, &scrap));
    viClose(rm);
}
BENCHMARK(BM_FrameFailingCall);

}  // namespace
