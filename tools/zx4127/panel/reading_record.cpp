/*
 * Keeps the newest readings in a deque and, beside it, statistics that dropping a reading does not
 * change, and turns both into JSON or CSV. Stream clients find their place by sequence number
 * alone.
 */
#include "panel/reading_record.hpp"

#include <cmath>

#include "common/reading_csv.hpp"

namespace zxcli {

using nlohmann::json;

void ReadingRecord::NewRecord(std::chrono::steady_clock::time_point start) {
    readings_.clear();
    stats_ = RunningStats();
    ++id_;
    start_ = start;
}

void ReadingRecord::Add(double value, std::chrono::steady_clock::time_point now,
                        std::chrono::system_clock::time_point wallClock) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    readings_.push_back({nextSeq_++, wallClock, elapsed, value});
    if (readings_.size() > limit_) readings_.pop_front();
    stats_.Add(value);
}

json ReadingRecord::Since(std::uint64_t& after, std::size_t max) const {
    json batch = json::array();
    if (!HasNewerThan(after)) return batch;
    const std::uint64_t first = readings_.front().seq;
    // Sequence numbers in the deque have no gaps, so a difference is an index: with first 101 and
    // after 105 it is 5, which holds 106. An after below first starts at 0, since the subtraction
    // would wrap around.
    std::size_t index = after >= first ? static_cast<std::size_t>(after - first + 1) : 0;
    if (readings_.size() - index > max) index = readings_.size() - max;
    for (; index < readings_.size(); ++index) {
        const Reading& r = readings_[index];
        batch.push_back({r.seq, r.elapsed, std::isfinite(r.value) ? json(r.value) : json(nullptr)});
    }
    after = readings_.back().seq;
    return batch;
}

json ReadingRecord::Stats() const {
    json stats = {{"count", stats_.count()}};
    if (stats_.count() > 0) {
        stats["min"] = stats_.min();
        stats["max"] = stats_.max();
        stats["mean"] = stats_.mean();
        stats["stddev"] = stats_.stddev();
    }
    return stats;
}

std::string ReadingRecord::Csv() const {
    std::string csv = kReadingCsvHeader;
    csv += '\n';
    // An estimate per line that only saves regrowing; longer lines still fit.
    csv.reserve(csv.size() + readings_.size() * 48);
    for (const Reading& r : readings_) {
        csv += CsvReadingLine(r.when, r.elapsed, r.value);
        csv += '\n';
    }
    return csv;
}

}  // namespace zxcli
