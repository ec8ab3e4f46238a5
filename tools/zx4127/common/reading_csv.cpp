#include "common/reading_csv.hpp"

#include <time.h>

#include <cstdio>

namespace zxcli {

const char* const kReadingCsvHeader = "timestamp,elapsed_s,reading";

std::string ReadingCsvHeader(const char* unit) {
    std::string header = kReadingCsvHeader;
    if (unit != nullptr && unit[0] != '\0') header += std::string("_") + unit;
    return header;
}

std::string IsoTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string CsvReadingLine(std::chrono::system_clock::time_point when, double elapsedSeconds, double value) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ",%.3f,%.10g", elapsedSeconds, value);
    return IsoTimestamp(when) + numbers;
}

}  // namespace zxcli
