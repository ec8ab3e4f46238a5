// The simulated multimeter as seen from the bus: it executes program messages and says
// what to put on the wire (replies, with the configured faults applied).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_table.hpp"
#include "core/error_queue.hpp"
#include "core/reading_model.hpp"

namespace zxsim {

struct NumericValue;

// Misbehaviour on demand. Replies of the SIMulate commands are never affected.
struct Faults {
    int latencyMs = 0;               // wait before every reply
    long closeAfterBytes = -1;       // >= 0: send only this many bytes of a reply, then hang up
    bool garbage = false;            // reply bytes replaced by random ones (terminator kept)
    bool noTerminator = false;       // replies without their line feed
    bool mute = false;               // queries execute but never answer
    int selfTestResult = 0;          // the *TST? answer
    std::size_t longReplyBytes = 0;  // READ?/FETC? replies padded with readings to this size
};

struct SimConfig {
    std::string manufacturer = "Vantorix";
    std::string model = "ZX4127";
    std::string serialNumber = "SN000123";
    std::string firmware = "1.2.0";
    std::uint64_t seed = 1;
    double noisePpm = 5.0;
    std::vector<std::pair<Function, double>> inputs;
    Faults faults;
};

// A client of a transport that serves several at once (a HiSLIP session, a VXI-11 link); 0 is
// no client in particular.
using ClientId = std::uint64_t;

struct Action {
    enum Kind { kSend, kDelay, kClose } kind = kSend;
    std::string bytes;     // kSend
    int delayMs = 0;       // kDelay
    bool earlier = false;  // kSend, kDelay: the reply of an earlier message that waited for a trigger
    ClientId owner = 0;    // with `earlier`: the client whose message it answers
};

class Instrument {
public:
    static constexpr int kMaxCount = 50000;       // TRIG:COUN and SAMP:COUN limit
    static constexpr int kReadingMemory = 50000;  // readings one measurement may hold

    explicit Instrument(const SimConfig& config);

    // Executes one program message (without its terminator). The transport carries out the
    // returned actions in order and stops at kClose.
    // `from` is the client that sent it: a reply that waits for a trigger belongs to it,
    // whichever transport carries the trigger.
    std::vector<Action> ProcessMessage(std::string_view message, ClientId from = 0);

    // A client's reply that waited for a trigger and came out of another client's message
    // goes to `deliver` (end false: a hang-up cuts it off). One owner of the held reply for
    // every transport; RemoveClient drops a reply still held for that client.
    ClientId AddClient(std::function<void(const std::string& bytes, bool end)> deliver);
    void RemoveClient(ClientId id);
    // Hands an `earlier` send to its owner's transport: true when the owner is a client
    // other than `from`; false when the caller sends it itself (its own, or no such client).
    bool Forward(const Action& action, ClientId from, bool end);
    // True when the reply waiting for a trigger is `id`'s.
    bool HoldsReplyOf(ClientId id) const { return held_.has_value() && heldOwner_ == id; }

    // An error that the transport detected: -410 (an unread reply was discarded), -363.
    void ReportError(int code);
    // The peer went away; `unterminated` is what it sent after its last terminator. A reply
    // held for `from` (for any client with 0) is dropped.
    void ConnectionClosed(std::string_view unterminated, ClientId from = 0);

    // Answers SIM:LINE? ("9600,8,NONE,1,NONE"); an empty text means no serial line.
    void SetLineSettingsSource(std::function<std::string()> source) { lineSource_ = std::move(source); }
    // The command (for example "FETC?") on which the connection is dropped before it runs;
    // false when the header names no command. An empty header clears it.
    bool SetDropOn(std::string_view header);

    const Faults& faults() const { return faults_; }

    // The status byte as a serial poll reads it (bit 6: the master summary).
    int ReadStatusByte() const { return StatusByte(); }
    // Called after a message when the master summary rises, with the status byte: the
    // service request of the transports that have a line for it.
    void AddServiceRequestListener(std::function<void(int statusByte)> listener);
    // A device clear of a transport: the reply still waiting for a trigger is dropped when it
    // is `from`'s (anyone's with 0).
    void DeviceClear(ClientId from = 0);
    // Counts the replies that began to wait for a trigger, so a transport with several
    // clients can tell whose reply an `earlier` action is.
    std::uint64_t heldReplySerial() const { return heldSerial_; }
    bool HasHeldReply() const { return held_.has_value(); }
    // Remote or local, as a transport's remote/local control set it (SIM:REM? shows it).
    void SetRemote(bool remote) { remote_ = remote; }

private:
    enum class TriggerSource { kImmediate, kExternal, kBus };
    enum class Acquisition { kIdle, kWaitingForTrigger, kComplete };

    struct ResponsePart {
        std::string text;
        bool pendingReadings = false;  // FETC?/READ? waiting for the measurement
        bool pendingOpc = false;       // *OPC? waiting for the measurement
        bool hidden = false;
    };
    struct Response {
        std::vector<ResponsePart> parts;
        bool HasPending() const;
    };

    void BuildCommandTable();
    void AddInstrumentCommands();
    void AddSimControls();
    void AddCommand(std::string_view pattern, bool query, CommandTable::Handler handler);
    void AddSimCommand(std::string_view pattern, bool query, CommandTable::Handler handler);

    // Error reporting and replies.
    void PushError(int code);
    bool CheckParamCount(const ProgramUnit& unit, std::size_t min, std::size_t max);
    void Reply(std::string text);
    void Emit(const Response& response);
    std::string ReadingsText();

    // Parameter helpers: false after pushing the error.
    bool NumberParam(const Parameter& p, bool allowAuto, NumericValue& value);
    bool IntegerParam(const Parameter& p, long min, long max, long defaultValue, long& out);
    bool RealParam(const Parameter& p, double min, double max, double defaultValue, double& out);
    bool BooleanParam(const Parameter& p, bool& out);

    // Measurement life cycle.
    void ResetState();
    void InvalidateMeasurement();
    bool Initiate();
    void TakeReadings(int count);
    void OnMeasurementComplete();
    void DropPendingReplies();
    void FetchInto();

    // Command handlers that need more than a line.
    void Configure(const FunctionInfo& info, const ProgramUnit& unit);
    void ConfigureTemperature(const ProgramUnit& unit);
    void ApplyConfiguration(const MeasurementConfig& next);
    std::string ConfigurationText();
    void Trigger();
    int StatusByte() const;
    void CheckServiceRequest();

    SimConfig config_;
    Faults faults_;
    CommandTable table_;
    const CommandTable::Entry* dropOn_ = nullptr;
    std::function<std::string()> lineSource_;
    ReadingModel model_;

    // IEEE 488.2 status.
    ErrorQueue errors_;
    unsigned esr_ = 0;
    unsigned ese_ = 0;
    unsigned sre_ = 0;
    bool powerOnClear_ = true;
    bool opcPending_ = false;

    // Measurement settings and state.
    MeasurementConfig measurement_;
    TriggerSource triggerSource_ = TriggerSource::kImmediate;
    double triggerDelay_ = 0.0;
    bool slopeNegative_ = true;
    int triggerCount_ = 1;
    int sampleCount_ = 1;
    Acquisition acquisition_ = Acquisition::kIdle;
    int triggersSeen_ = 0;
    std::vector<double> readings_;

    // Message processing.
    std::vector<Action> actions_;
    Response current_;
    std::optional<Response> held_;  // reply of an earlier message waiting for a trigger
    std::uint64_t heldSerial_ = 0;
    ClientId heldOwner_ = 0;
    ClientId sender_ = 0;  // of the message being processed
    ClientId nextClient_ = 1;
    std::map<ClientId, std::function<void(const std::string&, bool)>> clients_;
    std::vector<std::function<void(int)>> srqListeners_;
    bool summaryAsserted_ = false;
    bool remote_ = false;
    bool currentHidden_ = false;
    bool stopMessage_ = false;  // a command error ends the message
};

}  // namespace zxsim
