// Throughput of the option-string and DriverSetup scanners on the shapes that cost them most:
// long runs that nearly match and are decided once per run. Equal MB/s at 1 KiB, 64 KiB and
// 1 MiB shows linear time.
#include <benchmark/benchmark.h>

#include <string>

#include "nrt/option_patterns.hpp"

namespace {

// Appends whole units until the text is long enough, then cuts it to exactly `totalSize`, so the
// last unit may be partial: 1,024 bytes of the 13-character "DriverSetup  " take 79 units (1,027
// bytes) and end in "DriverSetu". The extra `unit.size()` in the reservation covers that
// overshoot. `unit` must not be empty, or the loop never ends.
std::string Repeat(const std::string& unit, std::size_t totalSize) {
    std::string text;
    text.reserve(totalSize + unit.size());
    while (text.size() < totalSize) text += unit;
    text.resize(totalSize);
    return text;
}

enum Shape { kLetters, kBlanks, kCommas, kPairs, kKeywords, kOptions, kMixed };

std::string MakeText(Shape shape, std::size_t size) {
    switch (shape) {
        case kLetters:
            return std::string(size, 'a');
        case kBlanks:
            return Repeat(" \t", size);
        case kCommas:
            return std::string(size, ',');
        case kPairs:
            return Repeat("a=", size);
        case kKeywords:
            return Repeat("DriverSetup  ", size);
        case kOptions:
            return Repeat("cache=0, ", size);
        // Leaves the switch for the return below it. With no default label, a compiler can still
        // warn when a new shape has no case.
        case kMixed:
            break;
    }
    return Repeat("rangecheck = 1 ,x.y=\n, +k: v=1 : \r, ", size);
}

void Finish(benchmark::State& state, std::size_t size, std::size_t matches) {
    // Widened before multiplying, so that the product of iterations and 1 MiB is formed in 64
    // bits.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["matches"] = static_cast<double>(matches);
}

template <Shape shape>
void DriverSetupPart(benchmark::State& state) {
    // Built before the loop, so the timing covers the scan alone.
    const std::string text = MakeText(shape, static_cast<std::size_t>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto m = nrt::FindDriverSetupPart(text);
        benchmark::DoNotOptimize(m);
        // A single search per pass, so the "matches" counter is 0 or 1 here.
        found = m ? 1 : 0;
    }
    Finish(state, text.size(), found);
}

// `Next` is a template argument, so each scanner gets its own instantiation and both share this
// loop.
template <bool (*Next)(std::string_view, std::size_t, nrt::PatternMatch&) noexcept, Shape shape>
void Iterate(benchmark::State& state) {
    const std::string text = MakeText(shape, static_cast<std::size_t>(state.range(0)));
    std::size_t count = 0;
    for (auto _ : state) {
        // Restarted on each pass: the counter reports the matches of one pass, whatever the number
        // of iterations.
        count = 0;
        nrt::PatternMatch m{};
        // Each search resumes where the last match ended. `Next` has to leave `m.end` beyond
        // `from` whenever it returns true, otherwise this loop would not finish.
        for (std::size_t from = 0; Next(text, from, m); from = m.end) ++count;
        benchmark::DoNotOptimize(count);
    }
    Finish(state, text.size(), count);
}

// Begins with "->" because it continues the registration chain after Name(); the sizes are 1,024,
// 65,536 and 1,048,576 bytes, which arrive as `state.range(0)`.
#define ZX_SIZES ->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)

BENCHMARK_TEMPLATE(DriverSetupPart, kBlanks)->Name("DriverSetupPart/Blanks") ZX_SIZES;
BENCHMARK_TEMPLATE(DriverSetupPart, kKeywords)->Name("DriverSetupPart/Keywords") ZX_SIZES;
BENCHMARK_TEMPLATE(DriverSetupPart, kLetters)->Name("DriverSetupPart/Letters") ZX_SIZES;
BENCHMARK_TEMPLATE(DriverSetupPart, kMixed)->Name("DriverSetupPart/Mixed") ZX_SIZES;

BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kLetters)->Name("InherentOption/Letters") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kBlanks)->Name("InherentOption/Blanks") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kCommas)->Name("InherentOption/Commas") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kPairs)->Name("InherentOption/Pairs") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kOptions)->Name("InherentOption/Options") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextInherentOption, kMixed)->Name("InherentOption/Mixed") ZX_SIZES;

BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kLetters)->Name("DriverSetupEntry/Letters") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kBlanks)->Name("DriverSetupEntry/Blanks") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kCommas)->Name("DriverSetupEntry/Commas") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kPairs)->Name("DriverSetupEntry/Pairs") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kOptions)->Name("DriverSetupEntry/Options") ZX_SIZES;
BENCHMARK_TEMPLATE(Iterate, nrt::NextDriverSetupEntry, kMixed)->Name("DriverSetupEntry/Mixed") ZX_SIZES;

}  // namespace
