// viFindRsrc over a resource list of N entries (the file is read and every name matched on
// each call) and viParseRsrcEx, through the C API. The broadcast is off: no network.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vi_visa.h"

namespace {

// A resource list of n static entries in a temporary file, named by ZX4127_VISA_RESOURCES.
class ListFile {
public:
    explicit ListFile(int n) {
        char path[] = "/tmp/zx_bench_list_XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd >= 0) ::close(fd);
        path_ = path;
        std::ofstream out(path_);
        for (int i = 0; i < n; ++i)
            out << "meter" << i << " = TCPIP::10.0." << i / 250 << "." << i % 250 + 1 << "::5025::SOCKET\n";
        ::setenv("ZX4127_VISA_RESOURCES", path_.c_str(), 1);
        ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
    }
    ~ListFile() {
        ::unsetenv("ZX4127_VISA_RESOURCES");
        std::remove(path_.c_str());
    }

private:
    std::string path_;
};

void Find(benchmark::State& state, const char* expression) {
    ListFile list(static_cast<int>(state.range(0)));
    ViSession rm = VI_NULL;
    viOpenDefaultRM(&rm);
    ViUInt32 count = 0;
    char first[VI_FIND_BUFLEN];
    for (auto _ : state) {
        // Only the static entries: ASRL cannot match the expressions below.
        if (viFindRsrc(rm, expression, VI_NULL, &count, first) < 0) count = 0;
        benchmark::DoNotOptimize(count);
    }
    state.counters["found"] = count;
    state.SetItemsProcessed(state.iterations() * state.range(0));
    viClose(rm);
}

void BM_FindAll(benchmark::State& state) { Find(state, "TCPIP?*"); }
void BM_FindFiltered(benchmark::State& state) {
    Find(state, "TCPIP?*::SOCKET{VI_ATTR_TCPIP_PORT == 5025 && VI_ATTR_TCPIP_ADDR == \"10.0.1.?*\"}");
}
// Nested repetition that a backtracking matcher would take exponential time for.
void BM_FindNestedRepetition(benchmark::State& state) { Find(state, "TCPIP((((?*)*)*)*)*X"); }

BENCHMARK(BM_FindAll)->Arg(10)->Arg(1000);
BENCHMARK(BM_FindFiltered)->Arg(10)->Arg(1000);
BENCHMARK(BM_FindNestedRepetition)->Arg(10)->Arg(1000);

void BM_ParseRsrcEx(benchmark::State& state) {
    ::setenv("ZX4127_VISA_RESOURCES", "/dev/null", 1);
    ViSession rm = VI_NULL;
    viOpenDefaultRM(&rm);
    ViUInt16 type = 0, num = 0;
    char cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            viParseRsrcEx(rm, "tcpip::192.168.7.21::5025::socket", &type, &num, cls, expanded, alias));
    }
    viClose(rm);
    ::unsetenv("ZX4127_VISA_RESOURCES");
}
BENCHMARK(BM_ParseRsrcEx);

}  // namespace
