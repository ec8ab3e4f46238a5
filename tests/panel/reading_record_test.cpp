// The panel's record of readings in-process, without a driver: sequence numbers across
// records, the batches a stream takes, the limit, the statistics and the CSV; and the panel's
// function table, which is the tool's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/reading_csv.hpp"
#include "common/reading_units.hpp"
#include "common/value_names.hpp"
#include "panel/reading_record.hpp"
#ifdef ZX4127_WITH_PANEL
#include "panel/panel_instrument.hpp"
#endif

namespace {

using nlohmann::json;
using zxcli::ReadingRecord;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

// The clock's zero point serves as a record's start, so an offset added to it is directly the
// elapsed time a test expects.
const Steady::time_point kStart{};
// A fixed wall time, 438000 hours past the clock's epoch, keeps the CSV times the same on every
// run.
const Wall::time_point kWall = Wall::time_point{} + std::chrono::hours(24 * 365 * 50);

// Adds values at one per 0.5 s from the record's start.
void AddEach(ReadingRecord& record, const std::vector<double>& values, int from = 0) {
    // Both clocks move by the same offset: with from at 0, the third value lands 1000 ms after the
    // start, so its elapsed time is 1.0 s.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto offset = std::chrono::milliseconds(500 * (from + static_cast<int>(i)));
        record.Add(values[i], kStart + offset, kWall + offset);
    }
}

TEST(ReadingRecord, NumbersReadingsOnAcrossRecordsAndCountsElapsedFromEachStart) {
    ReadingRecord record;
    EXPECT_EQ(record.Id(), 0u);
    record.NewRecord(kStart);
    AddEach(record, {1.0, 2.0});
    // Since takes this by reference and moves it to the last sequence number it gave, here from 0
    // to 2, so the next call goes on from there.
    std::uint64_t after = 0;
    EXPECT_EQ(record.Since(after, 10), json::parse("[[1, 0.0, 1.0], [2, 0.5, 2.0]]"));
    EXPECT_EQ(after, 2u);

    // A new record starts empty, from zero statistics and its own start, its numbers going on.
    record.NewRecord(kStart + std::chrono::seconds(10));
    EXPECT_EQ(record.Id(), 2u);
    EXPECT_TRUE(record.Empty());
    // Readings 1 and 2 went with the old record, so even a stream that has seen nothing has
    // nothing to fetch.
    EXPECT_FALSE(record.HasNewerThan(0));
    EXPECT_EQ(record.Stats(), json::parse(R"({"count": 0})"));
    // Elapsed time is 12 s less the new start of 10 s, hence 2.0; the number goes on from 2 to 3.
    record.Add(7.0, kStart + std::chrono::seconds(12), kWall);
    EXPECT_EQ(record.Since(after, 10), json::parse("[[3, 2.0, 7.0]]"));
}

TEST(ReadingRecord, GivesEachStreamTheReadingsAfterItsLastAndTheNewestWhenFarBehind) {
    ReadingRecord record;
    record.NewRecord(kStart);
    AddEach(record, {10, 11, 12, 13, 14});
    const struct {
        std::uint64_t after;
        std::size_t max;
        std::vector<std::uint64_t> seqs;
        std::uint64_t afterThen;
    } cases[] = {
        {0, 10, {1, 2, 3, 4, 5}, 5},
        {3, 10, {4, 5}, 5},
        {0, 2, {4, 5}, 5},  // far behind: the newest, not the oldest backlog
        {5, 10, {}, 5},     // nothing newer: after stays
        {9, 10, {}, 9},
        {2, 0, {}, 5},
    };
    for (const auto& c : cases) {
        // A copy, because Since writes to its argument and the original value is needed for the
        // checks below.
        std::uint64_t after = c.after;
        const json batch = record.Since(after, c.max);
        std::vector<std::uint64_t> seqs;
        for (const json& r : batch) seqs.push_back(r[0].get<std::uint64_t>());
        EXPECT_EQ(seqs, c.seqs) << "after " << c.after << ", max " << c.max;
        EXPECT_EQ(after, c.afterThen) << "after " << c.after << ", max " << c.max;
        // Asks with the original after, not the moved one. The row with max 0 is the exception:
        // readings 3 to 5 are newer than 2, yet its batch is empty and after still moves to 5.
        EXPECT_EQ(record.HasNewerThan(c.after), !c.seqs.empty() || c.max == 0) << "after " << c.after;
    }
}

TEST(ReadingRecord, KeepsTheNewestUpToItsLimitWhileTheStatisticsCountEveryReading) {
    ReadingRecord record(3);
    record.NewRecord(kStart);
    AddEach(record, {1, 2, 3, 4, 5});
    std::uint64_t after = 1;  // a reading dropped since: the batch starts at the oldest kept
    const json batch = record.Since(after, 10);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch.front()[0], 3);
    EXPECT_EQ(batch.back()[0], 5);
    const json stats = record.Stats();
    // Readings 1 and 2 are no longer kept, yet they count here and supply the minimum, so the
    // statistics can't be worked out from the kept readings alone.
    EXPECT_EQ(stats["count"], 5);
    EXPECT_EQ(stats["min"], 1.0);
    EXPECT_EQ(stats["max"], 5.0);
    EXPECT_DOUBLE_EQ(stats["mean"].get<double>(), 3.0);
    // The sample deviation: squared distances from the mean 3 are 4, 1, 0, 1 and 4, and their sum
    // 10 over n - 1 = 4 gives 2.5.
    EXPECT_DOUBLE_EQ(stats["stddev"].get<double>(), std::sqrt(2.5));
}

TEST(ReadingRecord, SendsReadingsJsonCannotHoldAsNullButKeepsThemInTheCsv) {
    ReadingRecord record;
    record.NewRecord(kStart);
    // JSON has no infinity or NaN; 9.9e37 is huge but finite, so it must come through as a number.
    AddEach(record, {std::numeric_limits<double>::infinity(), std::nan(""), 9.9e37});
    std::uint64_t after = 0;
    const json batch = record.Since(after, 10);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_TRUE(batch[0][2].is_null());
    EXPECT_TRUE(batch[1][2].is_null());
    EXPECT_EQ(batch[2][2], 9.9e37);

    std::string expected = std::string(zxcli::kReadingCsvHeader) + "\n";
    const double values[] = {std::numeric_limits<double>::infinity(), std::nan(""), 9.9e37};
    for (int i = 0; i < 3; ++i) {
        const auto offset = std::chrono::milliseconds(500 * i);
        // Rows come from the shared line formatter, so this test pins their order, times and raw
        // values rather than the format itself. Comparing text also avoids NaN, which is unequal
        // to itself.
        expected += zxcli::CsvReadingLine(kWall + offset, 0.5 * i, values[i]) + "\n";
    }
    EXPECT_EQ(record.Csv(), expected);
}

TEST(ReadingRecord, CsvOfAnEmptyRecordIsItsHeader) {
    const ReadingRecord record;
    EXPECT_EQ(record.Csv(), std::string(zxcli::kReadingCsvHeader) + "\n");
}

#ifdef ZX4127_WITH_PANEL
// The page offers the functions `read` takes, under the same names, labels and units.
TEST(PanelFunctions, AreTheToolsMeasurementFunctionsWithTheirUnitsAndAscendingRanges) {
    const auto& panel = zxcli::PanelFunctions();
    const auto& tool = zxcli::MeasurementFunctions();
    // Must stop the test on a mismatch, since the loop indexes both tables by the panel's size.
    ASSERT_EQ(panel.size(), tool.size());
    for (std::size_t i = 0; i < panel.size(); ++i) {
        EXPECT_STREQ(panel[i].name, tool[i].name);
        EXPECT_EQ(panel[i].code, tool[i].value);
        EXPECT_STREQ(panel[i].label, tool[i].description);
        EXPECT_STREQ(panel[i].unit, zxcli::UnitOf(tool[i].value));
        // Two empty units would pass the comparison above, so a function without a unit is caught
        // here.
        EXPECT_NE(panel[i].unit[0], '\0') << panel[i].name;
        // An empty list of ranges or equal neighbours would also pass as sorted.
        EXPECT_TRUE(std::is_sorted(panel[i].ranges.begin(), panel[i].ranges.end())) << panel[i].name;
    }
    const json table = zxcli::PanelInstrument::FunctionTable();
    ASSERT_EQ(table.size(), panel.size());
    // Compares parsed values, so the order of keys in the object doesn't matter, but the order of
    // the ranges does.
    EXPECT_EQ(table[0], json::parse(R"({"name": "dcv", "label": "DC voltage", "unit": "V",
                                        "ranges": [0.1, 1.0, 10.0, 100.0, 1000.0]})"));
}
#endif

}  // namespace
