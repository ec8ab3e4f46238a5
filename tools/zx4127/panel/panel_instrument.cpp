#include "panel/panel_instrument.hpp"

#include <climits>
#include <cmath>
#include <cstdio>

#include "common/command_support.hpp"
#include "common/driver_session.hpp"
#include "common/reading_csv.hpp"
#include "common/reading_units.hpp"
#include "common/text_util.hpp"
#include "common/value_names.hpp"
#include "vi_visa.h"

namespace zxcli {

namespace {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kErrorLogLimit = 200;
// A broken instrument that never reports an empty queue must not hold the panel.
constexpr int kErrorQueueReadLimit = 64;
constexpr std::size_t kValueTextLimit = 64;
// The instrument takes at most this many triggers and samples per measurement; a larger count
// would have a Single send triggers for hours.
constexpr ViInt32 kMaxCount = 50000;

// How long a request waits for the session while a reading holds it, before it answers that the
// instrument is busy.
constexpr std::chrono::milliseconds kBusyWait{300};
constexpr std::chrono::milliseconds kKeeperTick{250};
// A call this long is one the page shows as waiting, and one that Stop does not wait for.
constexpr std::chrono::milliseconds kSlowCall{1000};
constexpr std::chrono::milliseconds kReconnectInterval{1000};
const std::string kStoppedEarlyText = "stopped before the measurement was complete";
const char* const kBusyText = "the instrument is busy with a reading that has not been answered yet";
const char* const kNotConnectedText = "the instrument is not connected; the panel reconnects when it answers again";

// Statuses after which the session is not used again: the instrument did not answer in time
// or the connection is gone.
bool IsLostConnection(ViStatus status) {
    switch (status) {
        case VI_ERROR_TMO:
        case VI_ERROR_CONN_LOST:
        case VI_ERROR_IO:
        case VI_ERROR_INV_OBJECT:
        case VI_ERROR_RSRC_NFOUND:
        case VI_ERROR_INV_PARAMETER:
        case IVI_ERROR_INVALID_SESSION_HANDLE:
        case ZX4127_ERROR_IO_TIMEOUT:
            return true;
        default:
            return false;
    }
}

// MeasureLocked's answer when Stop came before the measurement was complete; not a driver code.
constexpr ViStatus kStoppedStatus = VI_SUCCESS + 1;

const char* const kSettingOrder[] = {"function",      "range",         "resolution",  "trigger_source",
                                     "trigger_delay", "trigger_count", "sample_count"};

std::string NameOf(const std::vector<ValueName>& names, ViInt32 value) {
    for (const ValueName& entry : names) {
        if (entry.value == value) return entry.name;
    }
    return std::to_string(value);
}

bool ParseInt32(const std::string& text, ViInt32& out) {
    long long value = 0;
    if (!ParseInteger(text, value) || value < INT_MIN || value > INT_MAX) return false;
    out = static_cast<ViInt32>(value);
    return true;
}

// The input rules of each setting; the driver and the instrument judge the values after these.
std::string ValidateSetting(const std::string& field, const std::string& text) {
    if (text.size() > kValueTextLimit) return "value longer than 64 characters";
    double real = 0;
    ViInt32 integer = 0;
    if (field == "function") {
        if (!ParseNamedValue(MeasurementFunctions(), text, integer)) {
            return "function must be one of " + ListNames(MeasurementFunctions()) + ", or a numeric code";
        }
    } else if (field == "range") {
        if (ToLower(Trim(text)) != "auto" && (!ParseReal(text, real) || real <= 0)) {
            return "range must be \"auto\" or a positive number";
        }
    } else if (field == "resolution") {
        if (!ParseReal(text, real) || real < 0) return "resolution must be a number, 0 or more (0: the default)";
    } else if (field == "trigger_source") {
        if (!ParseNamedValue(ValueNamesOf(ZX4127_ATTR_TRIGGER_SOURCE), text, integer)) {
            return "trigger source must be one of " + ListNames(ValueNamesOf(ZX4127_ATTR_TRIGGER_SOURCE)) +
                   ", or a numeric code";
        }
    } else if (field == "trigger_delay") {
        if (!ParseReal(text, real)) return "trigger delay must be a number of seconds";
    } else if (field == "trigger_count" || field == "sample_count") {
        if (!ParseInt32(text, integer)) return field + " must be a whole number";
        if (integer > kMaxCount) {
            return field + " must be at most " + std::to_string(kMaxCount) + ", the most the instrument takes";
        }
    } else {
        return "unknown setting \"" + field + "\"";
    }
    return {};
}

// A setting changed on the panel goes to the instrument at once, so that the instrument's
// verdict shows next to the control: the driver's setters send when Cache is off, so Cache is
// off while settings are written and back to what it was afterwards.
class WriteThrough {
public:
    explicit WriteThrough(ViSession vi) : vi_(vi) {
        ViBoolean cache = VI_FALSE;
        if (ZX4127_GetAttributeViBoolean(vi_, VI_NULL, ZX4127_ATTR_CACHE, &cache) >= VI_SUCCESS && cache == VI_TRUE) {
            restore_ = ZX4127_SetAttributeViBoolean(vi_, VI_NULL, ZX4127_ATTR_CACHE, VI_FALSE) >= VI_SUCCESS;
        }
    }
    ~WriteThrough() {
        if (restore_) ZX4127_SetAttributeViBoolean(vi_, VI_NULL, ZX4127_ATTR_CACHE, VI_TRUE);
    }
    WriteThrough(const WriteThrough&) = delete;
    WriteThrough& operator=(const WriteThrough&) = delete;

private:
    ViSession vi_;
    bool restore_ = false;
};

// The instrument's ranges (upper limits) of each function; none for those without ranges.
std::vector<double> RangesOf(ViInt32 function) {
    // Frequency and period take the AC level of the signal as their range.
    switch (function) {
        case ZX4127_VAL_DC_VOLTS:
            return {0.1, 1, 10, 100, 1000};
        case ZX4127_VAL_AC_VOLTS:
        case ZX4127_VAL_FREQ:
        case ZX4127_VAL_PERIOD:
            return {0.1, 1, 10, 100, 750};
        case ZX4127_VAL_DC_CURRENT:
        case ZX4127_VAL_AC_CURRENT:
            return {0.01, 0.1, 1, 3};
        case ZX4127_VAL_2_WIRE_RES:
        case ZX4127_VAL_4_WIRE_RES:
            return {100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
        case ZX4127_VAL_CAPACITANCE:
            return {1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
        default:
            return {};
    }
}

}  // namespace

const std::vector<PanelFunction>& PanelFunctions() {
    // The functions, their names and labels are the tool's (MeasurementFunctions), their units
    // those of `read`; only the ranges are the panel's own.
    static const std::vector<PanelFunction> functions = [] {
        std::vector<PanelFunction> list;
        for (const ValueName& f : MeasurementFunctions()) {
            list.push_back({f.name, f.value, f.description, UnitOf(f.value), RangesOf(f.value)});
        }
        return list;
    }();
    return functions;
}

PanelInstrument::PanelInstrument(ViSession vi, SessionOpener reopen, int maxRate)
    : vi_(vi), reopen_(std::move(reopen)), maxRate_(maxRate > 0 ? maxRate : 1) {
    ReadIdentity();
    keeper_ = std::thread([this] { KeeperLoop(); });
}

PanelInstrument::~PanelInstrument() { Shutdown(); }

bool PanelInstrument::LockIo(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds wait) {
    // Polled rather than a timed lock: ThreadSanitizer cannot follow std::timed_mutex here.
    lock = std::unique_lock<std::mutex>(io_, std::defer_lock);
    const auto deadline = SteadyClock::now() + wait;
    while (!lock.try_lock()) {
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void PanelInstrument::ReadIdentity() {
    std::lock_guard<std::mutex> io(io_);
    const struct {
        const char* key;
        ViAttr attribute;
    } strings[] = {
        {"manufacturer", ZX4127_ATTR_INSTRUMENT_MANUFACTURER},
        {"model", ZX4127_ATTR_INSTRUMENT_MODEL},
        {"serial", ZX4127_ATTR_SYSTEM_SERIAL_NUMBER},
        {"firmware", ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION},
        {"resource", ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR},
        {"driver_revision", ZX4127_ATTR_SPECIFIC_DRIVER_REVISION},
    };
    identity_ = json::object();
    for (const auto& entry : strings) {
        std::string value;
        // The serial number comes as the instrument sent it, line feed included.
        if (ReadStringAttribute(vi_, entry.attribute, value) >= VI_SUCCESS)
            identity_[entry.key] = Trim(value);
        else
            identity_[entry.key] = "";
    }
    ViBoolean simulate = VI_FALSE;
    ZX4127_GetAttributeViBoolean(vi_, VI_NULL, ZX4127_ATTR_SIMULATE, &simulate);
    simulating_ = simulate == VI_TRUE;
    identity_["simulate"] = simulating_;
}

ViStatus PanelInstrument::TakeSnapshot(Snapshot& s) {
    ViStatus status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_FUNCTION, &s.function);
    if (status >= VI_SUCCESS) status = ZX4127_GetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_RANGE, &s.range);
    if (status >= VI_SUCCESS) {
        status = ZX4127_GetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_RESOLUTION_ABSOLUTE, &s.resolution);
    }
    if (status >= VI_SUCCESS) {
        status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, &s.triggerSource);
    }
    if (status >= VI_SUCCESS) {
        status = ZX4127_GetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_DELAY, &s.triggerDelay);
    }
    if (status >= VI_SUCCESS) {
        status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_COUNT, &s.triggerCount);
    }
    if (status >= VI_SUCCESS) {
        status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_SAMPLE_COUNT, &s.sampleCount);
    }
    return status;
}

json PanelInstrument::Settings() {
    Snapshot s;
    ViBoolean cache = VI_TRUE;
    std::unique_lock<std::mutex> io;
    // A reading that waits for the instrument holds the session: show what was read last.
    if (!LockIo(io, kBusyWait)) return LastSettingsOr(kBusyText);
    if (vi_ == 0) return LastSettingsOr(kNotConnectedText);
    const ViStatus status = TakeSnapshot(s);
    ZX4127_GetAttributeViBoolean(vi_, VI_NULL, ZX4127_ATTR_CACHE, &cache);
    if (status < VI_SUCCESS) return json{{"error", FormatStatus(vi_, status)}};
    lastSnapshot_ = s;
    haveSnapshot_ = true;
    json settings = {
        {"function", NameOf(MeasurementFunctions(), s.function)},
        {"resolution", s.resolution},
        {"trigger_source", NameOf(ValueNamesOf(ZX4127_ATTR_TRIGGER_SOURCE), s.triggerSource)},
        {"trigger_delay", s.triggerDelay},
        {"trigger_count", s.triggerCount},
        {"sample_count", s.sampleCount},
        {"cache", cache == VI_TRUE},
    };
    // The driver's rule: a range of 0 or less means auto-range.
    if (s.range <= 0)
        settings["range"] = "auto";
    else
        settings["range"] = s.range;
    std::lock_guard<std::mutex> lock(data_);
    lastSettings_ = settings;
    return settings;
}

json PanelInstrument::LastSettingsOr(const char* why) const {
    std::lock_guard<std::mutex> lock(data_);
    return lastSettings_.is_null() ? json{{"error", why}} : lastSettings_;
}

json PanelInstrument::FunctionTable() {
    json table = json::array();
    for (const PanelFunction& f : PanelFunctions()) {
        table.push_back({{"name", f.name}, {"label", f.label}, {"unit", f.unit}, {"ranges", f.ranges}});
    }
    return table;
}

ViStatus PanelInstrument::ApplyLocked(const std::map<std::string, std::string>& changes, const Snapshot& old,
                                      std::string& field) {
    auto given = [&](const char* name) { return changes.count(name) != 0; };
    if (given("function") || given("range") || given("resolution")) {
        ViInt32 function = old.function;
        ViReal64 range = old.range;
        ViReal64 resolution = old.resolution;
        if (given("function")) ParseNamedValue(MeasurementFunctions(), changes.at("function"), function);
        if (given("range")) {
            const std::string text = changes.at("range");
            if (ToLower(Trim(text)) == "auto")
                range = -1.0;
            else
                ParseReal(text, range);
        }
        if (given("resolution")) ParseReal(changes.at("resolution"), resolution);
        field = given("function") ? "function" : given("range") ? "range" : "resolution";
        const ViStatus status = ZX4127_ConfigureMeasurement(vi_, function, range, resolution);
        if (status < VI_SUCCESS) return status;
        // The configuration command has just preset the instrument's trigger settings: the
        // setters (writing through, see WriteThrough) send the session's values again.
        ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, old.triggerSource);
        ZX4127_SetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_DELAY, old.triggerDelay);
        ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_SAMPLE_COUNT, old.sampleCount);
        ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_COUNT, old.triggerCount);
    }
    ViStatus status = VI_SUCCESS;
    if (given("trigger_source")) {
        ViInt32 source = 0;
        ParseNamedValue(ValueNamesOf(ZX4127_ATTR_TRIGGER_SOURCE), changes.at("trigger_source"), source);
        field = "trigger_source";
        status = ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, source);
        if (status < VI_SUCCESS) return status;
    }
    if (given("trigger_delay")) {
        ViReal64 delay = 0;
        ParseReal(changes.at("trigger_delay"), delay);
        field = "trigger_delay";
        status = ZX4127_SetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_DELAY, delay);
        if (status < VI_SUCCESS) return status;
    }
    const struct {
        const char* name;
        ViAttr attribute;
    } counts[] = {{"trigger_count", ZX4127_ATTR_TRIGGER_COUNT}, {"sample_count", ZX4127_ATTR_SAMPLE_COUNT}};
    for (const auto& count : counts) {
        if (!given(count.name)) continue;
        ViInt32 value = 0;
        ParseInt32(changes.at(count.name), value);
        field = count.name;
        status = ZX4127_SetAttributeViInt32(vi_, VI_NULL, count.attribute, value);
        if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

void PanelInstrument::Restore(const Snapshot& old) {
    // Statuses are not checked: the old values were accepted before.
    ZX4127_ConfigureMeasurement(vi_, old.function, old.range, old.resolution);
    ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, old.triggerSource);
    ZX4127_SetAttributeViReal64(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_DELAY, old.triggerDelay);
    ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_SAMPLE_COUNT, old.sampleCount);
    ZX4127_SetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_COUNT, old.triggerCount);
}

ApplyOutcome PanelInstrument::Apply(const std::map<std::string, std::string>& changes) {
    ApplyOutcome outcome;
    if (changes.empty()) return {400, "", "no setting given"};
    for (const auto& change : changes) {
        const std::string why = ValidateSetting(change.first, change.second);
        if (!why.empty()) return {400, change.first, why};
    }
    std::vector<std::string> refused;
    {
        std::unique_lock<std::mutex> io;
        if (!LockIo(io, kBusyWait)) return {409, "", kBusyText};
        if (vi_ == 0) return {409, "", kNotConnectedText};
        Snapshot old;
        ViStatus status = TakeSnapshot(old);
        if (status < VI_SUCCESS) return {422, "", FormatStatus(vi_, status)};
        // Errors already queued belong to what came before, not to this change.
        DrainErrorQueueLocked();
        const WriteThrough writeThrough(vi_);
        std::string field;
        status = ApplyLocked(changes, old, field);
        if (status < VI_SUCCESS) {
            outcome = {422, field, FormatStatus(vi_, status)};
            // A refused test stores nothing; after a failed send or earlier changes, undo.
            if (changes.size() > 1 || status != ZX4127_ERROR_INVALID_VALUE) {
                Restore(old);
                DrainErrorQueueLocked();
            }
            return outcome;
        }
        refused = DrainErrorQueueLocked();
        if (!refused.empty()) {
            for (const char* name : kSettingOrder) {
                if (changes.count(name)) {
                    outcome.field = name;
                    break;
                }
            }
            Restore(old);
            DrainErrorQueueLocked();
        }
    }
    if (refused.empty() && changes.count("function")) {
        // Readings of another function have another unit: they start a record of their own.
        std::lock_guard<std::mutex> lock(data_);
        record_.NewRecord(SteadyClock::now());
        ++stateVersion_;
        changed_.notify_all();
    }
    if (!refused.empty()) {
        outcome.httpStatus = 422;
        outcome.text = "the instrument refused it: ";
        for (std::size_t i = 0; i < refused.size(); ++i) outcome.text += (i ? "; " : "") + refused[i];
    }
    return outcome;
}

std::vector<std::string> PanelInstrument::DrainErrorQueueLocked() {
    std::vector<std::string> found;
    if (simulating_) return found;  // the simulated queue is always empty
    for (int i = 0; i < kErrorQueueReadLimit; ++i) {
        ViInt32 code = 0;
        ViChar message[256] = {0};
        const ViStatus status = ZX4127_error_query(vi_, &code, message);
        if (status < VI_SUCCESS) {
            found.push_back("error queue not readable: " + FormatStatus(vi_, status));
            break;
        }
        if (code == 0) break;
        message[sizeof message - 1] = '\0';
        found.push_back(std::to_string(code) + " " + message);
    }
    if (!found.empty()) {
        std::lock_guard<std::mutex> lock(data_);
        const std::string when = IsoTimestamp(std::chrono::system_clock::now());
        for (const std::string& entry : found) {
            errorLog_.push_back(when + " " + entry);
            if (errorLog_.size() > kErrorLogLimit) errorLog_.pop_front();
        }
    }
    return found;
}

json PanelInstrument::Status() {
    ViInt32 statusByte = 0;
    ViStatus status;
    std::vector<std::string> found;
    std::string unavailable;
    {
        std::unique_lock<std::mutex> io;
        if (!LockIo(io, kBusyWait)) {
            unavailable = kBusyText;
        } else if (vi_ == 0) {
            unavailable = kNotConnectedText;
        } else {
            status = ZX4127_StatusSerialPoll(vi_, &statusByte);
            found = DrainErrorQueueLocked();
            if (status < VI_SUCCESS) unavailable = FormatStatus(vi_, status);
        }
    }
    json result = {{"errors", found}};
    if (!unavailable.empty())
        result["status_byte_error"] = unavailable;
    else
        result["status_byte"] = statusByte;
    std::lock_guard<std::mutex> lock(data_);
    result["log"] = errorLog_;
    return result;
}

ViStatus PanelInstrument::MeasureLocked(ViReal64& value) {
    ViStatus status = ZX4127_Initiate(vi_);
    if (status < VI_SUCCESS) return status;
    ViInt32 source = 0;
    status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_SOURCE, &source);
    if (status < VI_SUCCESS) return status;
    if (source == ZX4127_VAL_SOFTWARE_TRIG) {
        // The measurement completes after trigger-count triggers.
        ViInt32 triggers = 1;
        status = ZX4127_GetAttributeViInt32(vi_, VI_NULL, ZX4127_ATTR_TRIGGER_COUNT, &triggers);
        for (ViInt32 i = 0; status >= VI_SUCCESS && i < triggers; ++i) {
            if (stopRequested_) {
                // The instrument would wait for the triggers not sent: end its measurement.
                ZX4127_Abort(vi_);
                return kStoppedStatus;
            }
            status = ZX4127_SendSoftwareTrigger(vi_);
        }
        if (status < VI_SUCCESS) return status;
    }
    return ZX4127_Fetch(vi_, &value);
}

bool PanelInstrument::Start(bool continuous, std::string& why) {
    // One request at a time gets here: the join and the new thread are one step.
    std::lock_guard<std::mutex> control(control_);
    {
        std::lock_guard<std::mutex> lock(data_);
        if (running_) {
            why = "a run is in progress";
            return false;
        }
        if (threadActive_) {
            why = "the last run is still stopping: the instrument has not answered yet";
            return false;
        }
        if (!connected_) {
            why = "the instrument is not connected; the panel reconnects when it answers again";
            return false;
        }
    }
    if (thread_.joinable()) thread_.join();  // it has finished: threadActive_ is false
    {
        std::lock_guard<std::mutex> lock(data_);
        // Run starts a new record; Single adds to the one there is.
        if (continuous || record_.Empty()) record_.NewRecord(SteadyClock::now());
        running_ = true;
        threadActive_ = true;
        continuous_ = continuous;
        message_.clear();
        stopRequested_ = false;
        ++stateVersion_;
        changed_.notify_all();
    }
    thread_ = std::thread([this, continuous] { RunLoop(continuous); });
    return true;
}

void PanelInstrument::Stop() {
    stopRequested_ = true;
    std::lock_guard<std::mutex> lock(data_);
    if (running_ && inCall_ && SteadyClock::now() - callSince_ >= kSlowCall) {
        // The page is in control again at once; the call ends within the I/O time-out.
        running_ = false;
        message_ = "stopped while waiting for the instrument";
        stale_ = true;
        ++stateVersion_;
    }
    changed_.notify_all();
}

ViStatus PanelInstrument::Shutdown() {
    std::lock_guard<std::mutex> control(control_);
    Stop();
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(data_);
        shutdown_ = true;
        changed_.notify_all();
    }
    if (keeper_.joinable()) keeper_.join();
    WakeStreams();
    std::lock_guard<std::mutex> io(io_);
    const ViStatus status = vi_ != 0 ? ZX4127_close(vi_) : VI_SUCCESS;
    vi_ = 0;
    return status;
}

void PanelInstrument::LoseSessionLocked() {
    // A time-out can leave a late answer on the way, which the next query would take for its
    // own: the session is closed and a new one opened, never used again as it is.
    if (vi_ != 0) ZX4127_close(vi_);
    vi_ = 0;
    std::lock_guard<std::mutex> lock(data_);
    connected_ = false;
    stale_ = true;
    ++stateVersion_;
    changed_.notify_all();
}

bool PanelInstrument::ReopenLocked() {
    ViSession vi = 0;
    std::string why;
    if (!reopen_ || reopen_(vi, why) < VI_SUCCESS) return false;
    vi_ = vi;
    // The new session starts from the store's settings: put back the ones the page showed.
    if (haveSnapshot_) {
        const WriteThrough writeThrough(vi_);
        Restore(lastSnapshot_);
        DrainErrorQueueLocked();
    }
    std::lock_guard<std::mutex> lock(data_);
    connected_ = true;
    message_ = "reconnected to the instrument";
    ++stateVersion_;
    changed_.notify_all();
    return true;
}

void PanelInstrument::KeeperLoop() {
    std::unique_lock<std::mutex> lock(data_);
    auto nextAttempt = SteadyClock::now();
    while (!shutdown_) {
        changed_.wait_for(lock, kKeeperTick, [this] { return shutdown_; });
        if (shutdown_) break;
        const auto now = SteadyClock::now();
        // Streams send the state when it changes: while a call waits, its time does.
        if (inCall_ && now - callSince_ >= kSlowCall) {
            ++stateVersion_;
            changed_.notify_all();
        }
        if (connected_ || threadActive_ || now < nextAttempt) continue;
        nextAttempt = now + kReconnectInterval;
        lock.unlock();
        {
            std::unique_lock<std::mutex> io;
            if (LockIo(io, kBusyWait) && vi_ == 0) ReopenLocked();
        }
        lock.lock();
    }
}

void PanelInstrument::WakeStreams() {
    std::lock_guard<std::mutex> lock(data_);
    ++stateVersion_;
    changed_.notify_all();
}

void PanelInstrument::RunLoop(bool continuous) {
    const auto period =
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / maxRate_));
    auto next = SteadyClock::now();
    std::string message;
    while (!stopRequested_) {
        ViReal64 value = 0;
        ViStatus status;
        std::vector<std::string> errors;
        bool lost = false;
        {
            std::lock_guard<std::mutex> io(io_);
            if (vi_ == 0) {
                message = kNotConnectedText;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(data_);
                inCall_ = true;
                callSince_ = SteadyClock::now();
            }
            status = MeasureLocked(value);
            double waited = 0;
            {
                std::lock_guard<std::mutex> lock(data_);
                inCall_ = false;
                waited = std::chrono::duration<double>(SteadyClock::now() - callSince_).count();
            }
            if (status == kStoppedStatus) {
                message = kStoppedEarlyText;
                break;
            }
            if (status < VI_SUCCESS) {
                lost = IsLostConnection(status);
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.1f", waited);
                message = (lost ? "no answer from the instrument after " + std::string(seconds) + " s ("
                                : "reading failed: (") +
                          FormatStatus(vi_, status) + ")";
                if (lost) {
                    LoseSessionLocked();
                    message += "; the panel reconnects when the instrument answers again";
                } else {
                    errors = DrainErrorQueueLocked();
                }
            }
        }
        if (status < VI_SUCCESS) {
            for (const std::string& e : errors) message += "; instrument: " + e;
            break;
        }
        const auto now = SteadyClock::now();
        std::unique_lock<std::mutex> lock(data_);
        if (stopRequested_ && !running_) break;  // stopped while it waited: the reading is dropped
        record_.Add(value, now, std::chrono::system_clock::now());
        stale_ = false;
        changed_.notify_all();
        if (!continuous) break;
        // Keep to the schedule, but do not burst to catch up after a slow reading.
        next += period;
        if (next < now) next = now;
        changed_.wait_until(lock, next, [this] { return stopRequested_.load(); });
    }
    Finish(message);
}

void PanelInstrument::Finish(const std::string& message) {
    std::lock_guard<std::mutex> lock(data_);
    // A run stopped while it waited has its message already, unless the call ended as stopped.
    if (running_ || message_.empty() || message == kStoppedEarlyText) message_ = message;
    if (!message.empty() && message != kStoppedEarlyText) stale_ = true;
    running_ = false;
    threadActive_ = false;
    ++stateVersion_;
    changed_.notify_all();
}

json PanelInstrument::StateLocked() const {
    double waiting = 0;
    if (inCall_) waiting = std::chrono::duration<double>(SteadyClock::now() - callSince_).count();
    return {{"running", running_},
            {"continuous", continuous_},
            {"message", message_},
            {"record", record_.Id()},
            {"stats", record_.Stats()},
            {"connected", connected_},
            {"waiting_s", waiting >= 1.0 ? std::floor(waiting) : 0.0},
            {"stopping", threadActive_ && !running_},
            {"stale", stale_}};
}

json PanelInstrument::State() {
    std::lock_guard<std::mutex> lock(data_);
    return StateLocked();
}

json PanelInstrument::Readings(std::uint64_t& after, std::uint64_t& stateVersion, std::size_t max,
                               std::chrono::milliseconds wait, const std::atomic<bool>& cancelled) {
    std::unique_lock<std::mutex> lock(data_);
    changed_.wait_for(lock, wait,
                      [&] { return cancelled.load() || stateVersion != stateVersion_ || record_.HasNewerThan(after); });
    stateVersion = stateVersion_;
    json readings = record_.Since(after, max);
    json event = StateLocked();
    event["readings"] = std::move(readings);
    return event;
}

std::string PanelInstrument::Csv() {
    std::lock_guard<std::mutex> lock(data_);
    return record_.Csv();
}

}  // namespace zxcli
