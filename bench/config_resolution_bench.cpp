// Configuration resolution against real store files: a store of 1,000 driver sessions, and the
// default store the build produces. Opening a session reads the store afresh every time, so this
// is the floor of ZX4127_InitWithOptions.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "ZX4127.h"
#include "instrument/zx4127_driver_session.hpp"
#include "ivi_config.h"
#include "ivi_session.h"

namespace {

constexpr int kSessions = 1000;

// Writes a store with `sessions` driver sessions, each with a logical name, and returns its path.
std::string WriteLargeStore(int sessions = kSessions) {
    char dir[] = "/tmp/zx4127-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    const std::string path = std::string(dir) + "/store.json";
    std::ofstream out(path);
    out << "{\"softwareModules\":[{\"name\":\"ZX4127\"}],\"hardwareAssets\":[";
    for (int i = 0; i < sessions; ++i)
        out << (i ? "," : "") << "{\"name\":\"Asset" << i << "\",\"ioResourceDescriptor\":\"TCPIP::10.0." << i / 250
            << "." << i % 250 << "::5025::SOCKET\"}";
    out << "],\"driverSessions\":[";
    for (int i = 0; i < sessions; ++i)
        out << (i ? "," : "") << "{\"name\":\"Session" << i
            << "\",\"softwareModule\":\"ZX4127\",\"hardwareAsset\":\"Asset" << i
            << "\",\"simulate\":true,\"driverSetup\":\"Model:ZX4127E\",\"virtualNames\":[{\"name\":\"ch\",\"mapTo\":"
               "\"CH\","
            << "\"ranges\":[{\"min\":1,\"max\":4,\"startingPhysicalIndex\":1}]}]}";
    out << "],\"logicalNames\":[";
    for (int i = 0; i < sessions; ++i)
        out << (i ? "," : "") << "{\"name\":\"DMM" << i << "\",\"session\":\"Session" << i << "\"}";
    out << "]}\n";
    return path;
}

const std::string& LargeStore() {
    static const std::string path = WriteLargeStore();
    return path;
}

void Resolve(benchmark::State& state, const char* store, const std::string& name, const std::string& options) {
    if (store)
        setenv("IVI_CONFIG_STORE", store, 1);
    else
        unsetenv("IVI_CONFIG_STORE");
    ViSession vi = 0;
    IviSession_New(&vi);
    for (auto _ : state) {
        zx4127::ZX4127DriverSession session(vi);
        const ViStatus status = session.ResolveConfiguration(name, options);
        if (status < VI_SUCCESS) state.SkipWithError("resolution failed");
        benchmark::DoNotOptimize(status);
    }
    IviSession_Dispose(vi);
}

void BM_LogicalNameInLargeStore(benchmark::State& state) {
    Resolve(state, LargeStore().c_str(), "DMM" + std::to_string(kSessions - 1), "");
}
void BM_DescriptorInLargeStore(benchmark::State& state) {
    Resolve(state, LargeStore().c_str(), "TCPIP::192.0.2.1::5025::SOCKET", "Simulate=1");
}
void BM_DescriptorInDefaultStore(benchmark::State& state) {
    Resolve(state, nullptr, "TCPIP::192.0.2.1::5025::SOCKET", "Simulate=1");
}
void BM_LogicalNameInDefaultStore(benchmark::State& state) { Resolve(state, nullptr, "SampleDMM", ""); }

// Loading a store of 100,000 sessions (about 35 MB): the time grows linearly with the sessions.
void BM_LoadStoreOf100kSessions(benchmark::State& state) {
    static const std::string path = WriteLargeStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        IviConfigHandle store = 0;
        IviConfig_Initialize(&store);
        if (IviConfig_Deserialize(store, path.c_str()) < VI_SUCCESS) state.SkipWithError("load failed");
        IviConfig_Close(store);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The whole exported open and close of a simulated session through the default store.
void BM_OpenCloseSimulated(benchmark::State& state) {
    unsetenv("IVI_CONFIG_STORE");
    for (auto _ : state) {
        ViSession vi = 0;
        if (ZX4127_InitWithOptions(const_cast<ViRsrc>("ZX4127-SIM"), VI_TRUE, VI_FALSE, "Simulate=1", &vi) < 0)
            state.SkipWithError("open failed");
        ZX4127_close(vi);
    }
}

BENCHMARK(BM_LogicalNameInLargeStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DescriptorInLargeStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DescriptorInDefaultStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogicalNameInDefaultStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenCloseSimulated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadStoreOf100kSessions)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
