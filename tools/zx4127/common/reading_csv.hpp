// The CSV form of readings, shared by `read --csv` and the panel's download, so the two files
// always have the same columns.
#pragma once

#include <chrono>
#include <string>

namespace zxcli {

// The first line of every readings file.
extern const char* const kReadingCsvHeader;  // "timestamp,elapsed_s,reading"

// The header of `read --csv`: the reading column names its unit, "reading_V" ("reading" when
// the unit is unknown).
std::string ReadingCsvHeader(const char* unit);

// "2024-05-01T12:00:00.123Z": UTC, so that files from several hosts line up.
std::string IsoTimestamp(std::chrono::system_clock::time_point when);

// One line without its line feed: time stamp, elapsed seconds (ms precision), reading.
std::string CsvReadingLine(std::chrono::system_clock::time_point when, double elapsedSeconds, double value);

}  // namespace zxcli
