// The panel's record of readings: the readings of the current record with their sequence
// numbers, the statistics of the whole run, and the forms the page takes them in (batches for
// the stream, the statistics, the CSV download). Needs no driver: the panel's reading thread
// adds what it measured.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "common/running_stats.hpp"

namespace zxcli {

// Not locked: its owner (PanelInstrument) holds one mutex around every call.
class ReadingRecord {
public:
    // The newest million readings (about 40 MB); the statistics cover every reading of the
    // record, those dropped included.
    static constexpr std::size_t kDefaultLimit = 1000000;

    // limit: readings kept (at least 1); older ones are dropped, oldest first.
    explicit ReadingRecord(std::size_t limit = kDefaultLimit) : limit_(limit > 0 ? limit : 1) {}

    // Starts a new record at start: no readings, statistics from zero, the next record number.
    // Sequence numbers go on counting across records, so a stream never sees one twice.
    void NewRecord(std::chrono::steady_clock::time_point start);

    // Adds value, measured at now (elapsed seconds count from the record's start) and time
    // stamped wallClock for the CSV.
    void Add(double value, std::chrono::steady_clock::time_point now, std::chrono::system_clock::time_point wallClock);

    bool Empty() const { return readings_.empty(); }
    // Which record this is: 0 before the first NewRecord, then 1, 2, ...
    std::uint64_t Id() const { return id_; }
    // True when a reading with a sequence number above after is in the record.
    bool HasNewerThan(std::uint64_t after) const { return !readings_.empty() && readings_.back().seq > after; }

    // Readings with sequence numbers above after, at most max of them (the newest, when more
    // wait: a client far behind gets the newest readings, not an ever older backlog), oldest
    // first, as [seq, elapsed_s, value] with null for a value JSON cannot hold (infinity, NaN).
    // after moves to the newest reading of the record; it stays as it was when none is newer.
    nlohmann::json Since(std::uint64_t& after, std::size_t max) const;

    // {"count": n} and, once there is a reading, "min", "max", "mean" and "stddev".
    nlohmann::json Stats() const;

    // The record as CSV, the columns of `read --csv`, header line first.
    std::string Csv() const;

private:
    struct Reading {
        std::uint64_t seq;
        std::chrono::system_clock::time_point when;
        double elapsed;
        double value;
    };

    const std::size_t limit_;
    std::deque<Reading> readings_;
    RunningStats stats_;
    std::uint64_t nextSeq_ = 1;
    std::uint64_t id_ = 0;
    std::chrono::steady_clock::time_point start_{};
};

}  // namespace zxcli
