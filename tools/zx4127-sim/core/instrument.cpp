// The instrument model: program-message execution, the IEEE 488.2 status, the output queue
// with its replies that wait for a trigger, and the measurement life cycle.

#include "core/instrument.hpp"

#include <cmath>

#include "core/scpi_values.hpp"

namespace zxsim {

// One part still waiting for the measurement makes the whole response pending, because Emit joins
// all parts into a single line.
bool Instrument::Response::HasPending() const {
    for (const ResponsePart& part : parts) {
        if (part.pendingReadings || part.pendingOpc) return true;
    }
    return false;
}

// When config.inputs names a function twice, the later value wins, since SetInput overwrites.
// ResetState comes last and touches neither these inputs nor the faults.
Instrument::Instrument(const SimConfig& config)
    : config_(config), faults_(config.faults), model_(config.seed, config.noisePpm) {
    for (const auto& [function, value] : config.inputs) model_.SetInput(function, value);
    BuildCommandTable();
    ResetState();
}

// ---- message processing -------------------------------------------------------------

std::vector<Action> Instrument::ProcessMessage(std::string_view message, ClientId from) {
    // Per-message state starts afresh here, but held_ is left alone: a reply to an earlier message
    // may still be waiting for its trigger.
    sender_ = from;
    actions_.clear();
    current_ = Response{};
    stopMessage_ = false;
    // Carried from unit to unit, so a header without a leading colon can be resolved relative to
    // the one before it. Each message starts again at the root.
    std::vector<std::string> prefix;
    for (const ProgramUnit& unit : ParseProgramMessage(message)) {
        // Units before the bad one have already run by now, and their replies still go out after
        // the loop.
        if (unit.syntaxError != 0) {
            PushError(unit.syntaxError);
            break;
        }
        const CommandTable::Entry* entry = table_.Resolve(unit, prefix);
        if (entry == nullptr) {
            PushError(kUndefinedHeader);
            break;
        }
        if (entry == dropOn_) {
            // The connection goes before the command runs: nothing of this message is answered.
            actions_.push_back(Action{Action::kClose, {}, 0});
            current_ = Response{};
            return std::move(actions_);
        }
        // Hidden commands are exempt, so the simulation can be queried without losing the waiting
        // reply. Only the reply is lost here: the acquisition stays armed and a trigger can still
        // complete it.
        if (held_ && entry->query && !entry->hidden) {
            held_.reset();  // a new query while a reply still waits: that reply is lost
            PushError(kQueryInterrupted);
        }
        currentHidden_ = entry->hidden;
        entry->handler(unit);
        CheckServiceRequest();
        if (stopMessage_) break;
    }
    // Also reached after a break. A single pending part holds back the finished parts too, since
    // all of them share one terminator.
    if (!current_.parts.empty()) {
        if (current_.HasPending()) {
            held_ = std::move(current_);
            heldOwner_ = sender_;
            ++heldSerial_;
        } else {
            Emit(current_);
        }
    }
    current_ = Response{};
    // The loop breaks on a syntax error or unknown header before its own check, so a service
    // request raised by those errors is noticed here.
    CheckServiceRequest();
    return std::move(actions_);
}

// Checked after every unit, so that "*CLS;*OPC" requests service again.
void Instrument::CheckServiceRequest() {
    // Listeners are called on the rising edge only: while the summary bit stays set, further
    // errors or events do not call them again.
    const bool summary = (StatusByte() & 0x40) != 0;
    if (summary && !summaryAsserted_) {
        for (const auto& listener : srqListeners_) listener(StatusByte());
    }
    summaryAsserted_ = summary;
}

void Instrument::AddServiceRequestListener(std::function<void(int)> listener) {
    srqListeners_.push_back(std::move(listener));
}

void Instrument::DeviceClear(ClientId from) {
    // Only the reply goes. The acquisition, its readings and opcPending_ are untouched, so a later
    // trigger still counts.
    if (from == 0 || heldOwner_ == from) held_.reset();
}

ClientId Instrument::AddClient(std::function<void(const std::string&, bool)> deliver) {
    // Ids start at 1, which keeps 0 free to mean no client in particular.
    const ClientId id = nextClient_++;
    clients_[id] = std::move(deliver);
    return id;
}

void Instrument::RemoveClient(ClientId id) {
    clients_.erase(id);
    if (HoldsReplyOf(id)) held_.reset();
}

bool Instrument::Forward(const Action& action, ClientId from, bool end) {
    // Delays and closes are refused as well, so the caller has to carry those out itself even when
    // they belong to another client's reply.
    if (!action.earlier || action.kind != Action::kSend || action.owner == from) return false;
    const auto it = clients_.find(action.owner);
    if (it == clients_.end()) return false;
    const auto deliver = it->second;  // the transport may remove clients while it delivers
    deliver(action.bytes, end);
    return true;
}

void Instrument::ReportError(int code) { PushError(code); }

void Instrument::ConnectionClosed(std::string_view unterminated, ClientId from) {
    DeviceClear(from);
    // One question mark is enough: "VOLT?;CURR?" left without a terminator queues a single error.
    for (char c : unterminated) {
        if (c == '?') {
            PushError(kQueryUnterminated);
            break;
        }
    }
}

bool Instrument::SetDropOn(std::string_view header) {
    if (header.empty()) {
        dropOn_ = nullptr;
        return true;
    }
    const std::vector<ProgramUnit> units = ParseProgramMessage(header);
    if (units.size() != 1 || units[0].syntaxError != 0) return false;
    std::vector<std::string> prefix;
    const CommandTable::Entry* entry = table_.Resolve(units[0], prefix);
    if (entry == nullptr) return false;
    // ProcessMessage compares this pointer with the entry it resolved, so any spelling that leads
    // to the same entry triggers the drop. On the failure returns above, the previous setting
    // stays in force.
    dropOn_ = entry;
    return true;
}

void Instrument::PushError(int code) {
    const int stored = errors_.Push(code);
    // With a full queue, Push stores kQueueOverflow instead of the code, and the event bits of
    // both are set. The original error thus still shows in the status although its entry is lost.
    esr_ |= EventBitForError(code) | EventBitForError(stored);
    // Codes -100 to -199 end the message. Execution errors such as -222 do not, so the units after
    // them still run.
    if (code <= -100 && code > -200) stopMessage_ = true;
}

bool Instrument::CheckParamCount(const ProgramUnit& unit, std::size_t min, std::size_t max) {
    if (unit.params.size() < min) {
        PushError(kMissingParameter);
        stopMessage_ = true;
        return false;
    }
    if (unit.params.size() > max) {
        PushError(kParameterNotAllowed);
        return false;
    }
    return true;
}

// Nothing is sent yet: parts collect in current_ until the message ends. currentHidden_ is set
// just before each handler runs, so this belongs inside a handler.
void Instrument::Reply(std::string text) {
    ResponsePart part;
    part.text = std::move(text);
    part.hidden = currentHidden_;
    current_.parts.push_back(std::move(part));
}

void Instrument::Emit(const Response& response) {
    std::string body;
    // Stays true only if every part is hidden. A message that mixes simulation and ordinary
    // replies goes through the faults below as a whole.
    bool hidden = true;
    for (std::size_t i = 0; i < response.parts.size(); ++i) {
        const ResponsePart& part = response.parts[i];
        if (i > 0) body += ';';  // replies of one message share one terminator
        body += part.text;
        hidden = hidden && part.hidden;
    }
    if (hidden) {
        actions_.push_back(Action{Action::kSend, body + "\n", 0});
        return;
    }
    if (faults_.mute) return;
    if (faults_.garbage) {
        // An empty reply still yields one random byte.
        if (body.empty()) body.push_back(' ');
        for (char& c : body) {
            // These bytes come from the model's own noise source, so a garbled reply moves that
            // random sequence on.
            std::uint8_t byte = model_.Noise().Byte();
            if (byte == '\n') byte = 0;  // the terminator stays the only line feed
            c = static_cast<char>(byte);
        }
    }
    std::string wire = faults_.noTerminator ? body : body + "\n";
    if (faults_.latencyMs > 0) actions_.push_back(Action{Action::kDelay, {}, faults_.latencyMs});
    // The terminator counts towards the limit. With closeAfterBytes 4, "12345\n" goes out as
    // "1234" and then the close; with 0 there is only the close; a reply shorter than the limit is
    // sent whole and the close still follows.
    if (faults_.closeAfterBytes >= 0) {
        if (static_cast<std::size_t>(faults_.closeAfterBytes) < wire.size()) {
            wire.resize(static_cast<std::size_t>(faults_.closeAfterBytes));
        }
        if (!wire.empty()) actions_.push_back(Action{Action::kSend, wire, 0});
        actions_.push_back(Action{Action::kClose, {}, 0});
        return;
    }
    actions_.push_back(Action{Action::kSend, wire, 0});
}

// ---- parameters ------------------------------------------------------------------------

namespace {

// MIN, MAX and DEFault stand for a bound of the command; true when the value was one of them.
template <typename T>
bool PickKeyword(const NumericValue& value, T min, T max, T defaultValue, T& out) {
    // For a plain number `out` is left untouched and the caller does its own range check.
    switch (value.kind) {
        case NumericValue::kMin:
            out = min;
            return true;
        case NumericValue::kMax:
            out = max;
            return true;
        case NumericValue::kDefault:
            out = defaultValue;
            return true;
        default:
            return false;
    }
}

}  // namespace

bool Instrument::NumberParam(const Parameter& p, bool allowAuto, NumericValue& value) {
    if (const int error = ParseNumeric(p, allowAuto, value)) {
        PushError(error);
        return false;
    }
    return true;
}

bool Instrument::IntegerParam(const Parameter& p, long min, long max, long defaultValue, long& out) {
    NumericValue value;
    if (!NumberParam(p, false, value)) return false;
    if (PickKeyword(value, min, max, defaultValue, out)) return true;
    // Rounding comes before the range check: with min 1, 0.5 becomes 1 and is accepted, while 0.4
    // becomes 0 and is refused. The comparison is made in double because converting an
    // out-of-range double to long is undefined.
    const double rounded = std::round(value.number);
    if (rounded < static_cast<double>(min) || rounded > static_cast<double>(max)) {
        PushError(kDataOutOfRange);
        return false;
    }
    out = static_cast<long>(rounded);
    return true;
}

bool Instrument::RealParam(const Parameter& p, double min, double max, double defaultValue, double& out) {
    NumericValue value;
    if (!NumberParam(p, false, value)) return false;
    if (PickKeyword(value, min, max, defaultValue, out)) return true;
    if (value.number < min || value.number > max) {
        PushError(kDataOutOfRange);
        return false;
    }
    out = value.number;
    return true;
}

bool Instrument::BooleanParam(const Parameter& p, bool& out) {
    if (const int error = ParseBoolean(p, out)) {
        PushError(error);
        return false;
    }
    return true;
}

// ---- measurement -----------------------------------------------------------------------

void Instrument::ResetState() {
    // Runs first, while acquisition_ still tells whether replies are waiting that must be dropped
    // with an error. The enable registers ese_ and sre_ are not reset here.
    InvalidateMeasurement();
    measurement_ = MeasurementConfig{};
    triggerSource_ = TriggerSource::kImmediate;
    triggerDelay_ = 0.0;
    slopeNegative_ = true;
    triggerCount_ = 1;
    sampleCount_ = 1;
    opcPending_ = false;
}

void Instrument::InvalidateMeasurement() {
    // The abandoned measurement will never complete, so replies waiting for it would hang. This
    // test has to precede the change to kIdle.
    if (acquisition_ == Acquisition::kWaitingForTrigger) DropPendingReplies();
    acquisition_ = Acquisition::kIdle;
    triggersSeen_ = 0;
    readings_.clear();
}

void Instrument::DropPendingReplies() {
    bool dropped = false;
    if (held_) {
        held_.reset();
        dropped = true;
    }
    if (current_.HasPending()) {
        // Finished parts of the same message are discarded along with the pending ones. Losing
        // both this and the held reply still queues just one error.
        current_ = Response{};
        dropped = true;
    }
    if (dropped) PushError(kQueryInterrupted);
    opcPending_ = false;
}

bool Instrument::Initiate() {
    if (acquisition_ == Acquisition::kWaitingForTrigger) {
        PushError(kInitIgnored);
        return false;
    }
    // Widened before multiplying, since two counts of 50000 give 2,500,000,000, too much for a
    // 32-bit int. Both refusals come before the clear below, so the earlier readings survive them.
    if (static_cast<long>(sampleCount_) * triggerCount_ > kReadingMemory) {
        PushError(kSettingsConflict);
        return false;
    }
    readings_.clear();
    triggersSeen_ = 0;
    if (triggerSource_ == TriggerSource::kBus) {
        acquisition_ = Acquisition::kWaitingForTrigger;
        return true;
    }
    // Immediate and external triggers arrive at once; the trigger delay is not waited out.
    TakeReadings(sampleCount_ * triggerCount_);
    acquisition_ = Acquisition::kComplete;
    return true;
}

void Instrument::TakeReadings(int count) {
    for (int i = 0; i < count; ++i) readings_.push_back(model_.NextReading(measurement_));
}

void Instrument::Trigger() {
    if (triggerSource_ != TriggerSource::kBus || acquisition_ != Acquisition::kWaitingForTrigger) {
        PushError(kTriggerIgnored);
        return;
    }
    // Each trigger adds one batch: with sampleCount_ 2 and triggerCount_ 3, the third trigger
    // brings readings_ to 6 and completes the measurement.
    TakeReadings(sampleCount_);
    if (++triggersSeen_ < triggerCount_) return;
    acquisition_ = Acquisition::kComplete;
    OnMeasurementComplete();
}

void Instrument::OnMeasurementComplete() {
    if (opcPending_) {
        esr_ |= 0x01;
        opcPending_ = false;
    }
    auto fill = [this](Response& response) {
        for (ResponsePart& part : response.parts) {
            if (part.pendingReadings) part.text = ReadingsText();
            if (part.pendingOpc) part.text = "1";
            part.pendingReadings = part.pendingOpc = false;
        }
    };
    // Covers a query and its trigger in the same message: once filled, current_ is no longer
    // pending and is emitted normally at the end.
    fill(current_);
    if (held_) {
        fill(*held_);
        // Emit may append several actions, or none when muted. Everything from this index on is
        // marked as the earlier reply, and it precedes the current message's own reply in
        // actions_.
        const std::size_t first = actions_.size();
        Emit(*held_);
        for (std::size_t i = first; i < actions_.size(); ++i) {
            actions_[i].earlier = true;
            actions_[i].owner = heldOwner_;
        }
        held_.reset();
    }
}

std::string Instrument::ReadingsText() {
    std::string text;
    for (double reading : readings_) {
        if (!text.empty()) text += ',';
        text += FormatReal(reading);
    }
    // Padding stops at the first whole reading that reaches the size. One 15-character reading
    // with longReplyBytes 40 grows to 31, then 47. The extra readings are not stored in readings_.
    while (faults_.longReplyBytes > 0 && text.size() < faults_.longReplyBytes) {
        text += ',';
        text += FormatReal(model_.NextReading(measurement_));
    }
    return text;
}

void Instrument::FetchInto() {
    switch (acquisition_) {
        case Acquisition::kComplete:
            Reply(ReadingsText());
            return;
        case Acquisition::kWaitingForTrigger: {
            ResponsePart part;
            // The text stays empty until OnMeasurementComplete fills it in; meanwhile this part
            // makes the whole response pending.
            part.pendingReadings = true;
            current_.parts.push_back(part);
            return;
        }
        case Acquisition::kIdle:
            PushError(kDataStale);
            return;  // nothing to fetch: no reply
    }
}

int Instrument::StatusByte() const {
    int stb = 0;
    if (!errors_.Empty()) stb |= 0x04;    // error/event queue not empty
    if (esr_ & ese_) stb |= 0x20;         // event status summary
    // Computed last because it summarises the bits above. With an error queued, an enabled event
    // and sre_ 0x20, 0x24 becomes 0x64.
    if (stb & sre_ & ~0x40) stb |= 0x40;  // master summary status
    return stb;
}
// ---- the command table --------------------------------------------------------------------

void Instrument::AddCommand(std::string_view pattern, bool query, CommandTable::Handler handler) {
    table_.Add(pattern, query, std::move(handler), false);
}

void Instrument::AddSimCommand(std::string_view pattern, bool query, CommandTable::Handler handler) {
    // The final true marks the entry hidden: its queries leave a held reply in place, and its
    // replies bypass the faults when no ordinary reply shares the message.
    table_.Add(pattern, query, std::move(handler), true);
}

void Instrument::BuildCommandTable() {
    AddInstrumentCommands();  // commands.cpp
    AddSimControls();         // sim_controls.cpp
}

}  // namespace zxsim
