// read: configure one measurement and take readings until the count is reached or Ctrl-C.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/command_line.hpp"
#include "common/command_support.hpp"
#include "common/interrupt_watch.hpp"
#include "common/reading_csv.hpp"
#include "common/reading_units.hpp"
#include "common/running_stats.hpp"
#include "common/text_util.hpp"
#include "common/value_names.hpp"

namespace zxcli {

namespace {

using Clock = std::chrono::steady_clock;

// The longest --interval: a day. Beyond it the value is a mistake (1e308 would never end).
constexpr double kMaxIntervalSeconds = 86400.0;

struct ReadOptions {
    std::string function = "dcv";
    std::string range = "auto";
    double resolution = 0.0;
    int count = 1;
    double interval = 0.0;
    bool csv = false;
    bool raw = false;  // bare numbers on the plain output, no units, no marks
};

// The reading lines on stdout, and a progress line on stderr when a person watches it.
// Plain lines carry the unit ("2.50000 V", "OVERLOAD"); CSV and --raw lines bare numbers.
class ReadingPrinter {
public:
    ReadingPrinter(const ReadOptions& read, const char* unit, bool simulated)
        : csv_(read.csv),
          raw_(read.raw),
          unit_(unit),
          total_(read.count),
          progress_(read.count > 1 && ::isatty(2) == 1) {
        if (!csv_) return;
        if (simulated) std::printf("# simulated: the driver makes these readings up\n");
        std::printf("%s\n", ReadingCsvHeader(unit_).c_str());
    }

    // False when stdout took no more (a full disk, a closed stdout): the run ends there.
    bool Reading(double value, double elapsedSeconds, std::size_t done) {
        ClearProgress();  // stdout and stderr are often the same terminal
        if (csv_) {
            std::printf("%s\n", CsvReadingLine(std::chrono::system_clock::now(), elapsedSeconds, value).c_str());
        } else if (raw_) {
            std::printf("%.10g\n", value);
        } else {
            std::printf("%s\n", FormatWithUnit(value, unit_, 6).c_str());
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return false;
        if (progress_) {
            std::fprintf(stderr, "\r%zu/%d readings, %.1f s", done, total_, elapsedSeconds);
            std::fflush(stderr);
        }
        return true;
    }

    // Overload readings count apart: they are no value, and would swamp min, max and mean.
    void Summary(const RunningStats& stats, std::size_t overloads) {
        ClearProgress();
        const char* lead = csv_ ? "# summary:" : "summary:";
        const std::string over = overloads > 0 ? " overloads=" + std::to_string(overloads) : "";
        if (stats.count() == 0) {
            std::printf("%s count=0%s\n", lead, over.c_str());
        } else if (csv_ || raw_) {
            std::printf("%s count=%zu min=%.10g max=%.10g mean=%.10g stddev=%.6g%s\n", lead, stats.count(), stats.min(),
                        stats.max(), stats.mean(), stats.stddev(), over.c_str());
        } else {
            const double basis = std::max(std::fabs(stats.min()), std::fabs(stats.max()));
            std::printf("%s count=%zu min=%s max=%s mean=%s stddev=%s%s\n", lead, stats.count(),
                        FormatWithUnit(stats.min(), unit_, 7, basis).c_str(),
                        FormatWithUnit(stats.max(), unit_, 7, basis).c_str(),
                        FormatWithUnit(stats.mean(), unit_, 7, basis).c_str(),
                        FormatWithUnit(stats.stddev(), unit_, 4).c_str(), over.c_str());
        }
        std::fflush(stdout);
    }

private:
    void ClearProgress() {
        if (progress_) std::fprintf(stderr, "\r\033[K");
    }

    bool csv_;
    bool raw_;
    const char* unit_;
    int total_;
    bool progress_;
};

int RunRead(const SessionOptions& options, const ReadOptions& read) {
    if (read.count < 1) return ReportUsage("read: --count: N must be at least 1, not " + std::to_string(read.count));
    if (!std::isfinite(read.interval) || read.interval < 0 || read.interval > kMaxIntervalSeconds) {
        char given[64];
        std::snprintf(given, sizeof given, "%g", read.interval);
        return ReportUsage("read: --interval takes seconds from 0 to 86400, not " + std::string(given));
    }
    if (options.timeoutMs < 0)
        return ReportUsage("read: --timeout takes milliseconds from 0, not " + std::to_string(options.timeoutMs));
    ViInt32 function = 0;
    if (!ParseNamedValue(MeasurementFunctions(), read.function, function)) {
        return ReportUsage("read: unknown function \"" + read.function + "\" (" + ListNames(MeasurementFunctions()) +
                           ", or a numeric code)");
    }
    double range = -1.0;  // auto-range
    if (ToLower(Trim(read.range)) != "auto" && !ParseReal(read.range, range)) {
        return ReportUsage("read: --range takes \"auto\" or a number, not \"" + read.range + "\"");
    }

    DriverSession session;
    if (!OpenSession(options, session)) return kExitFailure;
    const ViSession vi = session.vi();
    ViStatus status = ZX4127_ConfigureMeasurement(vi, function, range, read.resolution);
    if (status < VI_SUCCESS) return ReportFailure(vi, "read: configure", status);
    // A setting the instrument refused leaves it measuring something else: no reading then.
    ViInt32 errorCode = 0;
    ViChar errorText[256] = {0};
    status = ZX4127_error_query(vi, &errorCode, errorText);
    if (status < VI_SUCCESS) return ReportFailure(vi, "read: error queue", status);
    if (errorCode != 0) {
        errorText[sizeof errorText - 1] = '\0';
        std::fprintf(stderr, "zx4127: read: the instrument refused the configuration: %d,\"%s\"\n",
                     static_cast<int>(errorCode), errorText);
        return kExitFailure;
    }
    // The configuration went out just now; with Cache off each reading is then the "READ?"
    // query alone instead of the configuration, "*OPC?" and "READ?" again. Should the switch
    // fail, the readings stay the same, only slower.
    ZX4127_SetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_CACHE, VI_FALSE);

    ViBoolean simulated = VI_FALSE;
    ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_SIMULATE, &simulated);
    if (simulated == VI_TRUE)
        std::fprintf(stderr, "zx4127: read: (simulated) the driver makes these readings up; no instrument is asked\n");

    const InterruptWatch interrupt;
    ReadingPrinter printer(read, UnitOf(function), simulated == VI_TRUE);
    RunningStats stats;
    std::size_t overloads = 0;
    const auto start = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(read.interval));
    for (int i = 0; i < read.count && !interrupt.Requested(); ++i) {
        // Readings keep to a schedule from the start, so slow reads do not add up to drift.
        if (i > 0 && interrupt.SleepFor(start + interval * i - Clock::now())) break;
        ViReal64 value = 0.0;
        status = ZX4127_Read(vi, options.timeoutMs, &value);
        if (status < VI_SUCCESS) break;
        if (IsOverload(value)) {
            ++overloads;
        } else {
            stats.Add(value);
        }
        if (!printer.Reading(value, std::chrono::duration<double>(Clock::now() - start).count(),
                             stats.count() + overloads))
            return ReportOutputError();
    }
    printer.Summary(stats, overloads);
    if (status < VI_SUCCESS) return ReportFailure(vi, "read", status);
    const ViStatus closed = session.Close();
    if (closed < VI_SUCCESS) return ReportFailure(VI_NULL, "close", closed);
    return interrupt.Requested() ? kExitInterrupted : kExitOk;
}

}  // namespace

void AddReadCommand(CommandLine& line) {
    auto read = std::make_shared<ReadOptions>();
    CLI::App* readCmd = line.app().add_subcommand("read", "configure a measurement and take readings");
    readCmd
        ->add_option("function", read->function,
                     "measurement: " + ListNames(MeasurementFunctions()) + ", or a numeric code")
        ->capture_default_str();
    readCmd->add_option("--range", read->range, "range, or \"auto\"")->capture_default_str();
    readCmd->add_option("--resolution", read->resolution, "absolute resolution (0: the instrument's default)")
        ->capture_default_str();
    readCmd->add_option("-n,--count", read->count, "number of readings (at least 1)")->capture_default_str();
    readCmd->add_option("--interval", read->interval, "seconds from one reading to the next (0 to 86400)")
        ->capture_default_str();
    readCmd->add_flag("--csv", read->csv, "CSV lines: UTC time stamp, elapsed seconds, reading (unit in the header)");
    readCmd->add_flag("--raw", read->raw, "bare numbers, no units or marks, for scripts");
    readCmd->callback([&line, read] { line.run() = [&line, read] { return RunRead(line.session(), *read); }; });
}

}  // namespace zxcli
