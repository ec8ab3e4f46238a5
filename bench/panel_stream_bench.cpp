// Readings per second that reach a client of `zx4127 panel`'s event stream while a run goes,
// on the simulated driver and on the simulator over loopback TCP (the page needs 100/s).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/simulator_process.hpp"

namespace {

using namespace std::chrono_literals;

// The benchmark library may call this several times while it settles the iteration count; each
// call starts its own panel and ends it again.
void StreamRate(benchmark::State& state, std::vector<std::string> session) {
    // Port 0 leaves the choice of port to the system; the real one is read from the URL the panel
    // prints.
    std::vector<std::string> argv = {ZX_CLI_PATH, "panel", "--port", "0", "--max-rate", "100000"};
    argv.insert(argv.end(), session.begin(), session.end());
    zxtest::ChildProcess panel(argv, {"IVI_CONFIG_STORE"});
    std::smatch m;
    const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n)");
    // Kept in a named string because `m` refers into it, and the port and token are taken from `m`
    // below.
    const std::string out = panel.WaitForOutput("\n", 10s) ? panel.out() : std::string();
    if (!std::regex_search(out, m, url)) {
        state.SkipWithError("panel did not start");
        return;
    }
    const int port = std::stoi(m[1]);
    const std::string token = m[2];
    httplib::Client control("127.0.0.1", port);
    control.set_default_headers({{"X-Panel-Token", token}});
    if (!control.Post("/api/run", "", "application/x-www-form-urlencoded")) {
        state.SkipWithError("run refused");
        return;
    }

    // One stream for the whole benchmark; the loop counts the readings it delivers.
    std::atomic<std::size_t> readings{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        // Network chunks need not end where events do; an unfinished event waits here for the next
        // chunk.
        std::string pending;
        client.Get(("/api/stream?token=" + token).c_str(), [&](const char* data, std::size_t size) {
            pending.append(data, size);
            // Whole events only; each reading is "[seq,t,v]" inside "readings":[...].
            for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos; pending.erase(0, end + 2)) {
                const std::size_t list = pending.find("\"readings\":[[");
                // Skips an event without readings, including when the list found belongs to a
                // later event; the loop's erase still drops the skipped one.
                if (list == std::string::npos || list > end) continue;
                // Separators are one fewer than readings: [[1,t,v],[2,t,v],[3,t,v]] holds "],["
                // twice and counts as 3.
                std::size_t n = 1;
                for (std::size_t at = list; (at = pending.find("],[", at)) != std::string::npos && at < end; at += 3) {
                    ++n;
                }
                readings += n;
            }
            // False makes the client give up the request; this is checked only when data arrives.
            return !done.load();
        });
    });

    std::size_t counted = 0;
    for (auto _ : state) {
        // Counted from the present total: at 5,040 the target is 6,040, and if an event lifts the
        // total to 6,055, the next target is 7,055.
        const std::size_t target = readings.load() + 1000;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (readings.load() < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        if (readings.load() < target) {
            state.SkipWithError("stream stalled");
            // Not a return: destroying `reader` unjoined would terminate the process, so a stall
            // also goes through the shutdown below.
            break;
        }
        counted += 1000;
    }
    state.counters["readings/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
    // Set before the stop request, so that the next chunk ends the stream. The join comes last: a
    // reader still waiting for data is released when the panel exits and its connection closes.
    done = true;
    control.Post("/api/stop", "", "application/x-www-form-urlencoded");
    ::kill(panel.pid(), SIGINT);
    panel.Finish(10s);
    reader.join();
}

void BM_PanelStreamSimulatedDriver(benchmark::State& state) { StreamRate(state, {"--simulate"}); }

void BM_PanelStreamOverSimulator(benchmark::State& state) {
    // Outlives the panel, which StreamRate ends before it returns.
    zxtest::SimulatorProcess sim({"--port", "0"});
    if (!sim.Ready()) {
        state.SkipWithError("simulator did not start");
        return;
    }
    StreamRate(state, {"-r", sim.SocketResource()});
}

// Wall time, since the loop mostly sleeps and CPU time would inflate the rate.
BENCHMARK(BM_PanelStreamSimulatedDriver)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanelStreamOverSimulator)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
