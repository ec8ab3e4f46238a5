// The driver and our VISA library against a hand-written C socket client doing the identical
// exchange with the same simulator in the same run. Each raw row runs before its counterparts
// and leaves its rate; the counterparts print vs_raw = their rate / the raw rate.
//   default ZX4127_Read   vs the raw configuration, "*OPC?" and "READ?" as the driver sends them
//   ZX4127_Fetch          vs a raw "FETC?"
//   "*IDN?" by viQueryf and by viWrite + viRead   vs a raw "*IDN?"
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZX4127.h"
#include "bench_support.hpp"
#include "raw_baseline.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"
#include "vi_visa.h"

namespace {

// One simulator for the whole run, and the exact lines one default reading of the driver sends,
// taken from the simulator's record of what it received.
struct Bench {
    zxtest::TempDir dir;
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    std::vector<std::string> defaultRead;
    std::string error;
};

std::vector<std::string> LinesFrom(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end + 1 - start));
    return lines;
}

Bench& Shared() {
    // Stopped at exit with the static it lives in.
    static const std::unique_ptr<Bench> bench = [] {
        auto owned = std::make_unique<Bench>();
        Bench& b = *owned;
        const std::string raw = b.dir.Path() + "/received.raw";
        b.sim = std::make_unique<zxtest::SimulatorProcess>(
            std::vector<std::string>{"--port", "0", "--input", "dcv=1.2345", "--log-raw", raw});
        if (!b.sim->Ready()) {
            b.error = "simulator did not start";
            return owned;
        }
        ViSession vi = VI_NULL;
        if (ZX4127_InitWithOptions(const_cast<ViRsrc>(b.sim->SocketResource().c_str()), VI_TRUE, VI_FALSE, "", &vi) <
            VI_SUCCESS) {
            b.error = "open failed";
            return owned;
        }
        const std::size_t before = zxtest::ReadFile(raw).size();
        ViReal64 reading = 0;
        const ViStatus status = ZX4127_Read(vi, 0, &reading);
        ZX4127_close(vi);
        if (status < VI_SUCCESS) {
            b.error = "first read failed";
            return owned;
        }
        // The record is written as the simulator reads; bounded wait for the reading's query.
        for (int i = 0; i < 1000 && b.defaultRead.empty(); ++i) {
            const std::string text = zxtest::ReadFile(raw);
            if (text.size() > before && text.substr(before).find("READ?\n") != std::string::npos) {
                b.defaultRead = LinesFrom(text.substr(before));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (b.defaultRead.empty()) b.error = "the simulator's record holds no reading";
        return owned;
    }();
    return *bench;
}

std::map<std::string, double>& RawRates() {
    static std::map<std::string, double> rates;
    return rates;
}

double RateOf(const benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    return seconds > 0 ? static_cast<double>(state.iterations()) / seconds : 0;
}

void Report(benchmark::State& state, const std::string& pair, bool raw, double rate) {
    state.counters["per_s"] = rate;
    if (raw) {
        RawRates()[pair] = rate;
    } else if (RawRates().count(pair) != 0 && RawRates()[pair] > 0) {
        state.counters["vs_raw"] = rate / RawRates()[pair];
    }
}

void Raw(benchmark::State& state, const std::string& pair, std::vector<std::string> commands) {
    Bench& b = Shared();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    if (commands.empty()) commands = b.defaultRead;
    const int fd = rawbench::Connect(b.sim->Port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::string reply;
    // One exchange first: a fetch needs a measurement to fetch.
    rawbench::Exchange(fd, b.defaultRead, &reply);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!rawbench::Exchange(fd, commands, &reply)) {
            state.SkipWithError("raw exchange failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    Report(state, pair, true, RateOf(state, std::chrono::steady_clock::now() - start));
    ::close(fd);
}

void BM_RawDefaultRead(benchmark::State& state) { Raw(state, "read", {}); }
void BM_RawFetch(benchmark::State& state) { Raw(state, "fetch", {"FETC?\n"}); }
void BM_RawIdn(benchmark::State& state) { Raw(state, "idn", {"*IDN?\n"}); }

void Driver(benchmark::State& state, bool fetch) {
    Bench& b = Shared();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    ViSession vi = VI_NULL;
    if (!zxbench::OpenDriver(state, b.sim->SocketResource(), VI_TRUE, "", &vi)) return;
    ViReal64 reading = 0;
    ZX4127_Read(vi, 0, &reading);
    const auto start = std::chrono::steady_clock::now();
    zxbench::ReadEachIteration(state, vi, fetch);
    Report(state, fetch ? "fetch" : "read", false, RateOf(state, std::chrono::steady_clock::now() - start));
    ZX4127_close(vi);
}

void BM_DriverDefaultRead(benchmark::State& state) { Driver(state, false); }
void BM_DriverFetch(benchmark::State& state) { Driver(state, true); }

void Visa(benchmark::State& state, bool queryf) {
    Bench& b = Shared();
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (!zxbench::OpenVisa(state, b.sim->SocketResource(), &rm, &vi)) return;
    static const char kQuery[] = "*IDN?\n";
    char reply[256];
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ViStatus status;
        if (queryf) {
            status = viQueryf(vi, kQuery, "%255[^\n]%*T", reply);
        } else {
            ViUInt32 n = 0;
            status = viWrite(vi, reinterpret_cast<ViConstBuf>(kQuery), sizeof kQuery - 1, &n);
            if (status >= VI_SUCCESS) status = viRead(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &n);
        }
        if (status < VI_SUCCESS) {
            state.SkipWithError("query failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    Report(state, "idn", false, RateOf(state, std::chrono::steady_clock::now() - start));
    viClose(rm);
}

void BM_VisaQueryfIdn(benchmark::State& state) { Visa(state, true); }
void BM_VisaWriteReadIdn(benchmark::State& state) { Visa(state, false); }

// Registered in pairs, the raw row first.
BENCHMARK(BM_RawDefaultRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DriverDefaultRead)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DriverFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RawIdn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VisaQueryfIdn)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_VisaWriteReadIdn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
