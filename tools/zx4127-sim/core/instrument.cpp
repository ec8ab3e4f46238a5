#include "core/instrument.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/scpi_values.h"

namespace zxsim {
namespace {

std::string Int(long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", value);
    return text;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

bool Instrument::Response::HasPending() const {
    for (const ResponsePart& part : parts) {
        if (part.pendingReadings || part.pendingOpc) return true;
    }
    return false;
}

Instrument::Instrument(const SimConfig& config)
    : config_(config), faults_(config.faults), model_(config.seed, config.noisePpm) {
    for (const auto& [function, value] : config.inputs) model_.SetInput(function, value);
    BuildCommandTable();
    ResetState();
}

// ---- message processing -------------------------------------------------------------

std::vector<Action> Instrument::ProcessMessage(std::string_view message) {
    actions_.clear();
    current_ = Response{};
    stopMessage_ = false;
    std::vector<std::string> prefix;
    for (const ProgramUnit& unit : ParseProgramMessage(message)) {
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
        if (held_ && entry->query && !entry->hidden) {
            held_.reset();  // a new query while a reply still waits: that reply is lost
            PushError(kQueryInterrupted);
        }
        currentHidden_ = entry->hidden;
        entry->handler(unit);
        if (stopMessage_) break;
    }
    if (!current_.parts.empty()) {
        if (current_.HasPending()) {
            held_ = std::move(current_);
        } else {
            Emit(current_);
        }
    }
    current_ = Response{};
    return std::move(actions_);
}

void Instrument::ReportError(int code) { PushError(code); }

void Instrument::ConnectionClosed(std::string_view unterminated) {
    held_.reset();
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
    dropOn_ = entry;
    return true;
}

void Instrument::PushError(int code) {
    const int stored = errors_.Push(code);
    esr_ |= EventBitForError(code) | EventBitForError(stored);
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

void Instrument::Reply(std::string text) {
    ResponsePart part;
    part.text = std::move(text);
    part.hidden = currentHidden_;
    current_.parts.push_back(std::move(part));
}

void Instrument::Emit(const Response& response) {
    std::string body;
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
        if (body.empty()) body.push_back(' ');
        for (char& c : body) {
            std::uint8_t byte = model_.Noise().Byte();
            if (byte == '\n') byte = 0;  // the terminator stays the only line feed
            c = static_cast<char>(byte);
        }
    }
    std::string wire = faults_.noTerminator ? body : body + "\n";
    if (faults_.latencyMs > 0) actions_.push_back(Action{Action::kDelay, {}, faults_.latencyMs});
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

bool Instrument::IntegerParam(const Parameter& p, long min, long max, long defaultValue, long& out) {
    NumericValue value;
    if (const int error = ParseNumeric(p, false, value)) {
        PushError(error);
        return false;
    }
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
            break;
    }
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
    if (const int error = ParseNumeric(p, false, value)) {
        PushError(error);
        return false;
    }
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
            break;
    }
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
    fill(current_);
    if (held_) {
        fill(*held_);
        Emit(*held_);
        held_.reset();
    }
}

std::string Instrument::ReadingsText() {
    std::string text;
    for (double reading : readings_) {
        if (!text.empty()) text += ',';
        text += FormatReal(reading);
    }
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
    if (stb & sre_ & ~0x40) stb |= 0x40;  // master summary status
    return stb;
}

// ---- configuration ---------------------------------------------------------------------

void Instrument::Configure(const FunctionInfo& info, const ProgramUnit& unit) {
    MeasurementConfig next;
    next.function = info.function;
    if (info.rangeUse == RangeUse::kNone) {
        if (!CheckParamCount(unit, 0, 0)) return;
    } else {
        if (!CheckParamCount(unit, 0, 2)) return;
        if (!unit.params.empty()) {
            NumericValue range;
            if (const int error = ParseNumeric(unit.params[0], true, range)) {
                PushError(error);
                return;
            }
            switch (range.kind) {
                case NumericValue::kMin:
                    next.autoRange = false;
                    next.range = info.ranges.front();
                    break;
                case NumericValue::kMax:
                    next.autoRange = false;
                    next.range = info.ranges.back();
                    break;
                case NumericValue::kDefault:
                case NumericValue::kAuto:
                    next.autoRange = true;
                    break;
                case NumericValue::kNumber: {
                    if (range.number < 0 || range.number > info.ranges.back()) {
                        PushError(kDataOutOfRange);
                        return;
                    }
                    next.autoRange = false;
                    for (double candidate : info.ranges) {
                        if (range.number <= candidate) {
                            next.range = candidate;
                            break;
                        }
                    }
                    break;
                }
            }
        }
        if (unit.params.size() > 1) {
            NumericValue resolution;
            if (const int error = ParseNumeric(unit.params[1], false, resolution)) {
                PushError(error);
                return;
            }
            switch (resolution.kind) {
                case NumericValue::kMin:
                    next.resolution.kind = ResolutionSetting::kMin;
                    break;
                case NumericValue::kMax:
                    next.resolution.kind = ResolutionSetting::kMax;
                    break;
                case NumericValue::kNumber:
                    if (resolution.number <= 0) {
                        PushError(kDataOutOfRange);
                        return;
                    }
                    next.resolution = ResolutionSetting{ResolutionSetting::kValue, resolution.number};
                    break;
                default:
                    break;
            }
        }
    }
    InvalidateMeasurement();
    measurement_ = next;
    // As on most bench meters, CONFigure also presets the trigger system.
    triggerSource_ = TriggerSource::kImmediate;
    triggerDelay_ = 0.0;
    triggerCount_ = 1;
    sampleCount_ = 1;
}

void Instrument::ConfigureTemperature(const ProgramUnit& unit) {
    if (!CheckParamCount(unit, 0, 4)) return;
    MeasurementConfig next;
    next.function = Function::kTemperature;
    if (!unit.params.empty()) {
        const int probe = ParseChoice(unit.params[0], {"TCouple", "DEFault"});
        if (probe < 0) {
            PushError(probe);
            return;
        }
    }
    if (unit.params.size() > 1) {
        const Parameter& type = unit.params[1];
        double low = 0;
        double high = 0;
        if (!type.quoted && type.text.size() == 1 && ThermocoupleLimits(type.text[0], low, high)) {
            next.thermocouple = static_cast<char>(std::toupper(static_cast<unsigned char>(type.text[0])));
        } else if (!type.quoted && KeywordMatches(type.text, "DEFault")) {
            next.thermocouple = 'J';
        } else {
            PushError(type.quoted ? kDataTypeError : kIllegalParameterValue);
            return;
        }
    }
    if (unit.params.size() > 2) {
        double ignored = 0;
        if (!RealParam(unit.params[2], 0, 1e9, 1, ignored)) return;
    }
    if (unit.params.size() > 3) {
        NumericValue resolution;
        if (const int error = ParseNumeric(unit.params[3], false, resolution)) {
            PushError(error);
            return;
        }
        if (resolution.kind == NumericValue::kNumber) {
            if (resolution.number <= 0) {
                PushError(kDataOutOfRange);
                return;
            }
            next.resolution = ResolutionSetting{ResolutionSetting::kValue, resolution.number};
        } else if (resolution.kind == NumericValue::kMin) {
            next.resolution.kind = ResolutionSetting::kMin;
        } else if (resolution.kind == NumericValue::kMax) {
            next.resolution.kind = ResolutionSetting::kMax;
        }
    }
    InvalidateMeasurement();
    measurement_ = next;
    triggerSource_ = TriggerSource::kImmediate;
    triggerDelay_ = 0.0;
    triggerCount_ = 1;
    sampleCount_ = 1;
}

std::string Instrument::ConfigurationText() {
    const FunctionInfo& info = InfoOf(measurement_.function);
    std::string text = info.confName;
    if (measurement_.function == Function::kTemperature) {
        text += " TC,";
        text += measurement_.thermocouple;
    } else if (info.rangeUse != RangeUse::kNone) {
        text += " " + FormatReal(model_.EffectiveRange(measurement_)) + "," +
                FormatReal(model_.EffectiveResolution(measurement_));
    }
    return Quoted(text);
}

// ---- the command set ---------------------------------------------------------------------

void Instrument::AddCommand(std::string_view pattern, bool query, CommandTable::Handler handler) {
    table_.Add(pattern, query, std::move(handler), false);
}

void Instrument::AddSimCommand(std::string_view pattern, bool query, CommandTable::Handler handler) {
    table_.Add(pattern, query, std::move(handler), true);
}

void Instrument::BuildCommandTable() {
    using U = const ProgramUnit&;

    // IEEE 488.2 common commands.
    AddCommand("*IDN", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        Reply(config_.manufacturer + "," + config_.model + "," + config_.serialNumber + "," + config_.firmware);
    });
    AddCommand("*RST", false, [this](U u) {
        if (CheckParamCount(u, 0, 0)) ResetState();
    });
    AddCommand("*CLS", false, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        errors_.Clear();
        esr_ = 0;
        opcPending_ = false;
    });
    AddCommand("*ESE", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 255, 0, value))
            ese_ = static_cast<unsigned>(value);
    });
    AddCommand("*ESE", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(ese_));
    });
    AddCommand("*ESR", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        Reply(Int(esr_));
        esr_ = 0;
    });
    AddCommand("*SRE", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 255, 0, value)) {
            sre_ = static_cast<unsigned>(value) & ~0x40u;  // bit 6 cannot be enabled
        }
    });
    AddCommand("*SRE", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(sre_));
    });
    AddCommand("*STB", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(StatusByte()));
    });
    AddCommand("*OPC", false, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            opcPending_ = true;
        } else {
            esr_ |= 0x01;
        }
    });
    AddCommand("*OPC", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            ResponsePart part;
            part.pendingOpc = true;
            current_.parts.push_back(part);
        } else {
            Reply("1");
        }
    });
    AddCommand("*WAI", false, [this](U u) { CheckParamCount(u, 0, 0); });
    AddCommand("*TST", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(faults_.selfTestResult));
    });
    AddCommand("*TRG", false, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Trigger();
    });
    AddCommand("*PSC", false, [this](U u) {
        bool value = false;
        if (CheckParamCount(u, 1, 1) && BooleanParam(u.params[0], value)) powerOnClear_ = value;
    });
    AddCommand("*PSC", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(powerOnClear_ ? "1" : "0");
    });

    // SYSTem.
    AddCommand("SYSTem:ERRor[:NEXT]", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatErrorEntry(errors_.Pop()));
    });
    AddCommand("SYSTem:ERRor:COUNt", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(static_cast<long>(errors_.Size())));
    });
    AddCommand("SYSTem:SERial", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(config_.serialNumber);
    });
    AddCommand("SYSTem:VERSion", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply("1999.0");
    });

    // CONFigure.
    for (Function function : {Function::kDcVolts, Function::kAcVolts, Function::kDcCurrent, Function::kAcCurrent,
                              Function::kResistance, Function::kFourWireResistance, Function::kFrequency,
                              Function::kPeriod, Function::kContinuity, Function::kDiode, Function::kCapacitance}) {
        const FunctionInfo* info = &InfoOf(function);
        AddCommand(info->confHeader, false, [this, info](U u) { Configure(*info, u); });
    }
    AddCommand("CONFigure:TEMPerature", false, [this](U u) { ConfigureTemperature(u); });
    AddCommand("CONFigure", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(ConfigurationText());
    });

    // TRIGger and SAMPle.
    AddCommand("TRIGger:SOURce", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        const int choice = ParseChoice(u.params[0], {"IMMediate", "EXTernal", "BUS"});
        if (choice < 0) {
            PushError(choice);
            return;
        }
        InvalidateMeasurement();
        triggerSource_ = static_cast<TriggerSource>(choice);
    });
    AddCommand("TRIGger:SOURce", true, [this](U u) {
        static const char* const kNames[] = {"IMM", "EXT", "BUS"};
        if (CheckParamCount(u, 0, 0)) Reply(kNames[static_cast<int>(triggerSource_)]);
    });
    AddCommand("TRIGger:DELay", false, [this](U u) {
        double value = 0;
        if (!CheckParamCount(u, 1, 1) || !RealParam(u.params[0], 0.0, 3600.0, 0.0, value)) return;
        InvalidateMeasurement();
        triggerDelay_ = value;
    });
    AddCommand("TRIGger:DELay", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatReal(triggerDelay_));
    });
    AddCommand("TRIGger:SLOPe", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        const int choice = ParseChoice(u.params[0], {"POSitive", "NEGative"});
        if (choice < 0) {
            PushError(choice);
            return;
        }
        InvalidateMeasurement();
        slopeNegative_ = choice == 1;
    });
    AddCommand("TRIGger:SLOPe", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(slopeNegative_ ? "NEG" : "POS");
    });
    AddCommand("TRIGger:COUNt", false, [this](U u) {
        long value = 0;
        if (!CheckParamCount(u, 1, 1) || !IntegerParam(u.params[0], 1, kMaxCount, 1, value)) return;
        InvalidateMeasurement();
        triggerCount_ = static_cast<int>(value);
    });
    AddCommand("TRIGger:COUNt", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(triggerCount_));
    });
    AddCommand("SAMPle:COUNt", false, [this](U u) {
        long value = 0;
        if (!CheckParamCount(u, 1, 1) || !IntegerParam(u.params[0], 1, kMaxCount, 1, value)) return;
        InvalidateMeasurement();
        sampleCount_ = static_cast<int>(value);
    });
    AddCommand("SAMPle:COUNt", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(sampleCount_));
    });

    // Measurement.
    AddCommand("INITiate[:IMMediate]", false, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Initiate();
    });
    AddCommand("ABORt", false, [this](U u) {
        if (CheckParamCount(u, 0, 0)) InvalidateMeasurement();
    });
    AddCommand("FETCh", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) FetchInto();
    });
    AddCommand("READ", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            PushError(kInitIgnored);  // the running measurement is the one read
        } else if (!Initiate()) {
            return;
        }
        FetchInto();
    });

    // SIMulate: control of the simulation itself.
    AddSimCommand("SIMulate:INPut", false, [this](U u) {
        if (!CheckParamCount(u, 2, 2)) return;
        const FunctionInfo* info = u.params[0].quoted ? nullptr : FindFunctionByInputName(u.params[0].text);
        double value = 0;
        if (info == nullptr) {
            PushError(kIllegalParameterValue);
        } else if (RealParam(u.params[1], -1e300, 1e300, info->defaultInput, value)) {
            model_.SetInput(info->function, value);
        }
    });
    AddSimCommand("SIMulate:INPut", true, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        const FunctionInfo* info = u.params[0].quoted ? nullptr : FindFunctionByInputName(u.params[0].text);
        if (info == nullptr) {
            PushError(kIllegalParameterValue);
            return;
        }
        Reply(FormatReal(model_.Input(info->function)));
    });
    AddSimCommand("SIMulate:SEED", false, [this](U u) {
        double value = 0;
        if (CheckParamCount(u, 1, 1) && RealParam(u.params[0], 0, 9007199254740992.0, 1, value)) {
            model_.Reseed(static_cast<std::uint64_t>(value));
        }
    });
    AddSimCommand("SIMulate:NOISe", false, [this](U u) {
        double value = 0;
        if (CheckParamCount(u, 1, 1) && RealParam(u.params[0], 0, 1e6, 5, value)) model_.SetNoisePpm(value);
    });
    AddSimCommand("SIMulate:NOISe", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatReal(model_.NoisePpm()));
    });
    AddSimCommand("SIMulate:LATency", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 600000, 0, value)) {
            faults_.latencyMs = static_cast<int>(value);
        }
    });
    AddSimCommand("SIMulate:LATency", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(Int(faults_.latencyMs));
    });
    AddSimCommand("SIMulate:CLOSe", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        if (!u.params[0].quoted && KeywordMatches(u.params[0].text, "OFF")) {
            faults_.closeAfterBytes = -1;
            return;
        }
        long value = 0;
        if (IntegerParam(u.params[0], 0, 1L << 30, 0, value)) faults_.closeAfterBytes = value;
    });
    AddSimCommand("SIMulate:GARBage", false, [this](U u) {
        if (CheckParamCount(u, 1, 1)) BooleanParam(u.params[0], faults_.garbage);
    });
    AddSimCommand("SIMulate:NOTerminator", false, [this](U u) {
        if (CheckParamCount(u, 1, 1)) BooleanParam(u.params[0], faults_.noTerminator);
    });
    AddSimCommand("SIMulate:MUTE", false, [this](U u) {
        if (CheckParamCount(u, 1, 1)) BooleanParam(u.params[0], faults_.mute);
    });
    AddSimCommand("SIMulate:SELFtest", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], -2147483647L - 1, 2147483647L, 0, value)) {
            faults_.selfTestResult = static_cast<int>(value);
        }
    });
    AddSimCommand("SIMulate:LONGreply", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 1L << 24, 0, value)) {
            faults_.longReplyBytes = static_cast<std::size_t>(value);
        }
    });
    AddSimCommand("SIMulate:DROP", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        const Parameter& p = u.params[0];
        if (!p.quoted && KeywordMatches(p.text, "OFF")) {
            dropOn_ = nullptr;
        } else if (!p.quoted || !SetDropOn(p.text)) {
            PushError(kIllegalParameterValue);
        }
    });
    AddSimCommand("SIMulate:DROP", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(dropOn_ == nullptr ? "OFF" : Quoted(dropOn_->name));
    });
    AddSimCommand("SIMulate:CLEar", false, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        faults_ = Faults{};
        dropOn_ = nullptr;
    });
    AddSimCommand("SIMulate:LINE", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        const std::string line = lineSource_ ? lineSource_() : std::string();
        if (line.empty()) {
            PushError(kHardwareMissing);
        } else {
            Reply(line);
        }
    });
}

}  // namespace zxsim
