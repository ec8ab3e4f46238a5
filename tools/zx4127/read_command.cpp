// read: configure one measurement and take readings until the count is reached or Ctrl-C.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "command_support.hpp"
#include "commands.hpp"
#include "interrupt_watch.hpp"
#include "reading_csv.hpp"
#include "running_stats.hpp"
#include "text_util.hpp"
#include "value_names.hpp"

namespace zxcli {

namespace {

using Clock = std::chrono::steady_clock;

// The reading lines on stdout, and a progress line on stderr when a person watches it.
class ReadingPrinter {
public:
    ReadingPrinter(bool csv, int total) : csv_(csv), total_(total), progress_(total > 1 && ::isatty(2) == 1) {
        if (csv_) std::printf("%s\n", kReadingCsvHeader);
    }

    // False when stdout took no more (a full disk, a closed stdout): the run ends there.
    bool Reading(double value, double elapsedSeconds, std::size_t done) {
        ClearProgress();  // stdout and stderr are often the same terminal
        if (csv_) {
            std::printf("%s\n", CsvReadingLine(std::chrono::system_clock::now(), elapsedSeconds, value).c_str());
        } else {
            std::printf("%.10g\n", value);
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return false;
        if (progress_) {
            std::fprintf(stderr, "\r%zu/%d readings, %.1f s", done, total_, elapsedSeconds);
            std::fflush(stderr);
        }
        return true;
    }

    void Summary(const RunningStats& stats) {
        ClearProgress();
        const char* lead = csv_ ? "# summary:" : "summary:";
        if (stats.count() == 0) {
            std::printf("%s count=0\n", lead);
        } else {
            std::printf("%s count=%zu min=%.10g max=%.10g mean=%.10g stddev=%.6g\n", lead, stats.count(), stats.min(),
                        stats.max(), stats.mean(), stats.stddev());
        }
        std::fflush(stdout);
    }

private:
    void ClearProgress() {
        if (progress_) std::fprintf(stderr, "\r\033[K");
    }

    bool csv_;
    int total_;
    bool progress_;
};

}  // namespace

int RunRead(const SessionOptions& options, const ReadOptions& read) {
    if (read.count < 1) return ReportUsage("read: --count: N must be at least 1, not " + std::to_string(read.count));
    if (!std::isfinite(read.interval) || read.interval < 0 || read.interval > kMaxIntervalSeconds) {
        char given[64];
        std::snprintf(given, sizeof given, "%g", read.interval);
        return ReportUsage("read: --interval takes seconds from 0 to 86400, not " + std::string(given));
    }
    if (read.timeoutMs < 0)
        return ReportUsage("read: --timeout takes milliseconds from 0, not " + std::to_string(read.timeoutMs));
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

    const InterruptWatch interrupt;
    ReadingPrinter printer(read.csv, read.count);
    RunningStats stats;
    const auto start = Clock::now();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(read.interval));
    for (int i = 0; i < read.count && !interrupt.Requested(); ++i) {
        // Readings keep to a schedule from the start, so slow reads do not add up to drift.
        if (i > 0 && interrupt.SleepFor(start + interval * i - Clock::now())) break;
        ViReal64 value = 0.0;
        status = ZX4127_Read(vi, read.timeoutMs, &value);
        if (status < VI_SUCCESS) break;
        stats.Add(value);
        if (!printer.Reading(value, std::chrono::duration<double>(Clock::now() - start).count(), stats.count()))
            return ReportOutputError();
    }
    printer.Summary(stats);
    if (status < VI_SUCCESS) return ReportFailure(vi, "read", status);
    const ViStatus closed = session.Close();
    if (closed < VI_SUCCESS) return ReportFailure(VI_NULL, "close", closed);
    return interrupt.Requested() ? kExitInterrupted : kExitOk;
}

}  // namespace zxcli
