// The instrument side of the soft front panel: one driver session shared by the page's
// requests and a reading thread, the record of readings taken, and the error log.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZX4127.h"
#include "panel/reading_record.hpp"

namespace zxcli {

// A measurement function as the page offers it: the tool's name and label of it
// (MeasurementFunctions in common/value_names), the unit of its readings (UnitOf) and the
// instrument's ranges (upper limits). Functions without ranges have an empty list.
struct PanelFunction {
    const char* name;  // as `read` takes it: "dcv", "res", ...
    ViInt32 code;
    const char* label;
    const char* unit;
    std::vector<double> ranges;
};

const std::vector<PanelFunction>& PanelFunctions();

// What a request to change settings led to. httpStatus 200 when everything was applied,
// 400 for input the panel refuses before the driver sees it, 422 when the driver or the
// instrument refused it (field names the control, text says why).
struct ApplyOutcome {
    int httpStatus = 200;
    std::string field;
    std::string text;
};

// Opens a new session to the instrument (the one the panel started with); VI_SUCCESS or the
// failed status with its text in why.
using SessionOpener = std::function<ViStatus(ViSession& vi, std::string& why)>;

class PanelInstrument {
public:
    // vi: the open session, which the object owns from now on; reopen opens another when the
    // connection is lost. maxRate: readings per second a run takes at most.
    PanelInstrument(ViSession vi, SessionOpener reopen, int maxRate);
    ~PanelInstrument();
    PanelInstrument(const PanelInstrument&) = delete;
    PanelInstrument& operator=(const PanelInstrument&) = delete;

    // Identity read once at start: manufacturer, model, serial, firmware, simulate, resource.
    const nlohmann::json& Identity() const { return identity_; }
    // The settings as the driver reports them now, and the functions with their ranges.
    nlohmann::json Settings();
    static nlohmann::json FunctionTable();

    // changes: setting name to text ("function", "range", "resolution", "trigger_source",
    // "trigger_delay", "trigger_count", "sample_count"). Applied in that order; a refused
    // value leaves the settings as they were.
    ApplyOutcome Apply(const std::map<std::string, std::string>& changes);

    // Run: readings until Stop. Single: one measurement. False (with why) while one runs, while
    // the last one still waits for the instrument, or while the instrument is not connected.
    bool Start(bool continuous, std::string& why);
    // Ends the run at once as far as the page is concerned when a driver call has waited a
    // second or more; the reading thread leaves after that call (which the driver bounds by its
    // time-outs), dropping its result.
    void Stop();
    // Stop, wait for the threads, close the session; the status of the close.
    ViStatus Shutdown();

    // The status byte and the error queue read until empty (appended to the log).
    nlohmann::json Status();

    // The state the stream sends with every event: running, message, record, stats, connected,
    // waiting_s (how long the driver call in progress has waited, once it is 1 s or more),
    // stopping (a stopped run's call is still out) and stale (the newest reading is from
    // before a failure or a lost connection).
    nlohmann::json State();
    // Readings with sequence numbers above `after` (at most max), oldest first, as
    // [seq, elapsed_s, value]; `after` moves to the last one returned. Waits up to `wait`
    // for new readings or a change of state, returns at once when `cancelled` is set.
    nlohmann::json Readings(std::uint64_t& after, std::uint64_t& stateVersion, std::size_t max,
                            std::chrono::milliseconds wait, const std::atomic<bool>& cancelled);
    void WakeStreams();

    // The record as CSV, the columns of `read --csv`.
    std::string Csv();

private:
    struct Snapshot {
        ViInt32 function = 0;
        ViReal64 range = 0, resolution = 0, triggerDelay = 0;
        ViInt32 triggerSource = 0, triggerCount = 0, sampleCount = 0;
    };

    void ReadIdentity();
    void KeeperLoop();
    bool ReopenLocked();
    void LoseSessionLocked();
    bool LockIo(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait);
    nlohmann::json LastSettingsOr(const char* why) const;
    ViStatus TakeSnapshot(Snapshot& s);
    ViStatus ApplyLocked(const std::map<std::string, std::string>& changes, const Snapshot& old, std::string& field);
    void Restore(const Snapshot& old);
    std::vector<std::string> DrainErrorQueueLocked();
    ViStatus MeasureLocked(ViReal64& value);
    void RunLoop(bool continuous);
    void Finish(const std::string& message);
    nlohmann::json StateLocked() const;

    ViSession vi_;  // 0 while the connection is lost; changed only with io_ held
    const SessionOpener reopen_;
    const int maxRate_;
    nlohmann::json identity_;
    bool simulating_ = false;

    std::mutex io_;                // one driver call sequence at a time: settings, readings, status
    nlohmann::json lastSettings_;  // what Settings gave last, for when the instrument is busy (data_)
    Snapshot lastSnapshot_;        // the settings to restore on a new session
    bool haveSnapshot_ = false;

    mutable std::mutex data_;
    std::condition_variable changed_;
    ReadingRecord record_;
    std::uint64_t stateVersion_ = 0;
    bool running_ = false;
    bool continuous_ = false;
    std::string message_;
    std::deque<std::string> errorLog_;
    bool connected_ = true;
    bool inCall_ = false;  // the reading thread is inside a driver call
    std::chrono::steady_clock::time_point callSince_{};
    bool threadActive_ = false;  // the reading thread has not finished yet
    bool stale_ = false;
    bool shutdown_ = false;

    std::atomic<bool> stopRequested_{false};
    std::mutex control_;  // held by Start and Shutdown: thread_ is joined and replaced under it
    std::thread thread_;
    std::thread keeper_;  // reconnects, and wakes the streams while a call waits
};

}  // namespace zxcli
