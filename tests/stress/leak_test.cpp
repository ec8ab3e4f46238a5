// Open/close cycles in simulation and against the simulator over TCP: no descriptor left
// behind, flat resident memory after a warm-up; LeakSanitizer checks the heap in the
// sanitizer tree (where the allocator's quarantine makes resident memory meaningless).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "stress_support.hpp"
#include "support/fd.hpp"
#include "support/simulator_process.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_MEMORY_SANITIZED 1
#endif
#endif

namespace {

struct CycleCase {
    const char* name;
    bool simulated;
    int warmUp;
    int cycles;
};

void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }

// Simulation makes no I/O, so 10,000 cycles take a second or two; a TCP cycle costs a
// connection (and a port in TIME_WAIT), so 1,000 keep that case quick and the port range safe.
const CycleCase kCycles[] = {
    {"Simulated", true, 1000, 10000},
    {"SimulatorOverTcp", false, 100, 1000},
};

// Resident memory may grow by this much after the warm-up (allocator caches, page rounding).
constexpr long kRssToleranceKiB = 2048;

class OpenCloseCycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(OpenCloseCycles, LeaveNothingBehind) {
    const CycleCase& c = GetParam();
    std::unique_ptr<zxtest::SimulatorProcess> sim;
    std::string resource = "ZX4127-SIM";
    std::string options = "Simulate=1";
    if (!c.simulated) {
        sim = std::make_unique<zxtest::SimulatorProcess>(std::vector<std::string>{"--port", "0"});
        ASSERT_TRUE(sim->Ready());
        resource = sim->SocketResource();
        options = "";
    }
    const auto cycle = [&](int i) {
        ViSession vi = 0;
        ASSERT_EQ(ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, VI_FALSE, options.c_str(), &vi),
                  VI_SUCCESS)
            << "cycle " << i;
        ViReal64 reading = 0;
        ASSERT_EQ(ZX4127_Read(vi, 2000, &reading), VI_SUCCESS) << "cycle " << i;
        ASSERT_EQ(ZX4127_close(vi), VI_SUCCESS) << "cycle " << i;
    };
    for (int i = 0; i < c.warmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const std::size_t fds = zxtest::CountOpenFds();
    const long rss = stress::ResidentKiB();
    for (int i = 0; i < c.cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    EXPECT_EQ(zxtest::CountOpenFds(), fds) << "descriptors left behind over " << c.cycles << " cycles";
    const long grown = stress::ResidentKiB() - rss;
    std::printf("%s: %d cycles, resident memory %ld KiB -> %+ld KiB\n", c.name, c.cycles, rss, grown);
#ifndef ZX_MEMORY_SANITIZED
    EXPECT_LE(grown, kRssToleranceKiB) << "resident memory grew over " << c.cycles << " cycles";
#endif
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenCloseCycles, ::testing::ValuesIn(kCycles),
                         [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.name; });

}  // namespace
