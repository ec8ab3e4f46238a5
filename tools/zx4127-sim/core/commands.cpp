// The instrument's own command set: IEEE 488.2 common commands, SYSTem, CONFigure, TRIGger,
// SAMPle and the measurement commands.

#include <cctype>
#include <utility>

#include "core/instrument.hpp"
#include "core/scpi_values.hpp"

namespace zxsim {

// InvalidateMeasurement runs first, so readings taken under the old settings are gone, and replies
// still waiting for a trigger are dropped, before the new configuration takes effect. Both
// configure methods end here; the trigger slope keeps its value.
void Instrument::ApplyConfiguration(const MeasurementConfig& next) {
    InvalidateMeasurement();
    measurement_ = next;
    // As on most bench meters, CONFigure also presets the trigger system.
    triggerSource_ = TriggerSource::kImmediate;
    triggerDelay_ = 0.0;
    triggerCount_ = 1;
    sampleCount_ = 1;
}

// Builds the whole configuration in a local and hands it to ApplyConfiguration only at the end.
// Each early return has already queued its error, so a bad second parameter leaves the current
// configuration and its readings untouched.
void Instrument::Configure(const FunctionInfo& info, const ProgramUnit& unit) {
    MeasurementConfig next;
    next.function = info.function;
    // Functions without ranges have an empty range list, so they must not reach the front() and
    // back() calls below.
    if (info.rangeUse == RangeUse::kNone) {
        if (!CheckParamCount(unit, 0, 0)) return;
    } else {
        if (!CheckParamCount(unit, 0, 2)) return;
        if (!unit.params.empty()) {
            NumericValue range;
            // AUTO is accepted for the range here, but the flag is false for the resolution
            // further down.
            if (!NumberParam(unit.params[0], true, range)) return;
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
                    // Checking against the largest range first guarantees that the search below
                    // finds a match. Zero passes and ends up in the smallest range.
                    if (range.number < 0 || range.number > info.ranges.back()) {
                        PushError(kDataOutOfRange);
                        return;
                    }
                    next.autoRange = false;
                    // The ranges ascend, so the first one that is large enough is the tightest.
                    // With DC volts, 5 fails against 0.1 and 1 and selects 10; exactly 10 also
                    // stays in the 10 range.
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
        // The resolution is positional and can only follow a range; without it, the setting of a
        // fresh MeasurementConfig applies.
        if (unit.params.size() > 1) {
            NumericValue resolution;
            if (!NumberParam(unit.params[1], false, resolution)) return;
            switch (resolution.kind) {
                case NumericValue::kMin:
                    next.resolution.kind = ResolutionSetting::kMin;
                    break;
                case NumericValue::kMax:
                    next.resolution.kind = ResolutionSetting::kMax;
                    break;
                case NumericValue::kNumber:
                    // Only the sign is checked; the value is stored as given and is not compared
                    // with the chosen range.
                    if (resolution.number <= 0) {
                        PushError(kDataOutOfRange);
                        return;
                    }
                    next.resolution = ResolutionSetting{ResolutionSetting::kValue, resolution.number};
                    break;
                // DEFault changes nothing, which leaves the initial resolution setting in place.
                default:
                    break;
            }
        }
    }
    ApplyConfiguration(next);
}

// Takes up to four positional parameters: probe, thermocouple type, a number that is checked but
// not kept, and resolution. As in Configure, nothing is applied until all of them have passed.
void Instrument::ConfigureTemperature(const ProgramUnit& unit) {
    if (!CheckParamCount(unit, 0, 4)) return;
    MeasurementConfig next;
    next.function = Function::kTemperature;
    if (!unit.params.empty()) {
        // ParseChoice gives an index or a negative error number. Both keywords select the same
        // setup, so only the failure matters here.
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
        // ThermocoupleLimits serves purely as a test for a known type letter; the two limits are
        // not used afterwards. The size check comes first so that text[0] is the entire parameter.
        if (!type.quoted && type.text.size() == 1 && ThermocoupleLimits(type.text[0], low, high)) {
            // The lookup accepts either case, so the letter is stored in upper case for
            // ConfigurationText: "k" is kept as 'K'. The cast avoids passing a negative char to
            // toupper, which would be undefined.
            next.thermocouple = static_cast<char>(std::toupper(static_cast<unsigned char>(type.text[0])));
        } else if (!type.quoted && KeywordMatches(type.text, "DEFault")) {
            next.thermocouple = 'J';
        } else {
            // The two errors act differently: a quoted string is a command error (-104) and ends
            // the message, while an unknown letter is an execution error (-224) and lets later
            // units run.
            PushError(type.quoted ? kDataTypeError : kIllegalParameterValue);
            return;
        }
    }
    if (unit.params.size() > 2) {
        double ignored = 0;
        // The value must lie in 0 to 1e9 or be MIN, MAX or DEF, otherwise the command fails; an
        // accepted value has no effect on the configuration.
        if (!RealParam(unit.params[2], 0, 1e9, 1, ignored)) return;
    }
    if (unit.params.size() > 3) {
        NumericValue resolution;
        if (!NumberParam(unit.params[3], false, resolution)) return;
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
    ApplyConfiguration(next);
}

// Builds the CONF? reply: a thermocouple setup gives TEMP TC,K inside the quotes, functions with
// ranges append the effective range and resolution from the model, and continuity and diode give
// the bare name.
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

// Registers one handler per header and form, with a query separate from its command. Handlers
// capture this, so the instrument must stay at the same address once the table is built. They
// check the parameter count before acting, and an invalid parameter queues an error instead of a
// reply.
void Instrument::AddInstrumentCommands() {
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
        // The error queue and event register are emptied and a waiting *OPC is cancelled. The
        // enable masks and a reply held for a trigger are not affected.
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
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(ese_));
    });
    AddCommand("*ESR", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        // Reading clears the register, so the reply has to be formatted before the zero is stored.
        Reply(FormatInteger(esr_));
        esr_ = 0;
    });
    AddCommand("*SRE", false, [this](U u) {
        long value = 0;
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 255, 0, value)) {
            // Bit 6 is the summary that StatusByte derives from the other bits, so it is masked
            // out: *SRE 255 is stored as 191.
            sre_ = static_cast<unsigned>(value) & ~0x40u;  // bit 6 cannot be enabled
        }
    });
    AddCommand("*SRE", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(sre_));
    });
    AddCommand("*STB", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(StatusByte()));
    });
    AddCommand("*OPC", false, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        // Only a bus-triggered measurement can still be running between commands. Its completion
        // sets the event bit later, in OnMeasurementComplete; in every other state the operation
        // is already finished and the bit is set at once.
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            opcPending_ = true;
        } else {
            esr_ |= 0x01;
        }
    });
    AddCommand("*OPC", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            // An empty placeholder keeps the reply's position in the message.
            // OnMeasurementComplete later writes "1" into it, and until then the whole response is
            // held back.
            ResponsePart part;
            part.pendingOpc = true;
            current_.parts.push_back(part);
        } else {
            Reply("1");
        }
    });
    AddCommand("*WAI", false, [this](U u) { CheckParamCount(u, 0, 0); });
    AddCommand("*TST", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(faults_.selfTestResult));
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
        // Each query removes the oldest entry, so a client can repeat it until it reads +0,"No
        // error".
        if (CheckParamCount(u, 0, 0)) Reply(FormatErrorEntry(errors_.Pop()));
    });
    AddCommand("SYSTem:ERRor:COUNt", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(static_cast<long>(errors_.Size())));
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
        // The pointer refers to the static function table, so it stays valid for as long as the
        // handler exists. Temperature is absent from the loop because its parameters need a
        // handler of their own.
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
        // The index is cast straight to TriggerSource, so this keyword list, the enumerators and
        // the names in the query below must keep the same order.
        const int choice = ParseChoice(u.params[0], {"IMMediate", "EXTernal", "BUS"});
        if (choice < 0) {
            PushError(choice);
            return;
        }
        // Invalidation comes only after the parameter has been accepted, so a misspelled source
        // does not abort a running measurement. The other trigger settings follow the same order.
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
        // Index 1 is NEGative in the list above, so swapping the keywords would invert the
        // setting.
        slopeNegative_ = choice == 1;
    });
    AddCommand("TRIGger:SLOPe", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(slopeNegative_ ? "NEG" : "POS");
    });
    // The two counts share their grammar: 1..kMaxCount, MIN/MAX/DEF, and a query.
    for (const auto& [header, count] : {std::pair<const char*, int*>{"TRIGger:COUNt", &triggerCount_},
                                        std::pair<const char*, int*>{"SAMPle:COUNt", &sampleCount_}}) {
        AddCommand(header, false, [this, count = count](U u) {
            long value = 0;
            // Each count is bounded on its own here; whether their product fits the reading memory
            // is decided when Initiate runs.
            if (!CheckParamCount(u, 1, 1) || !IntegerParam(u.params[0], 1, kMaxCount, 1, value)) return;
            InvalidateMeasurement();
            *count = static_cast<int>(value);
        });
        AddCommand(header, true, [this, count = count](U u) {
            if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(*count));
        });
    }

    // Measurement.
    AddCommand("INITiate[:IMMediate]", false, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Initiate();
    });
    AddCommand("ABORt", false, [this](U u) {
        // Aborting also discards stored readings, so a following FETCh? reports stale data.
        // Replies that were waiting for the trigger are lost with a "Query INTERRUPTED" error.
        if (CheckParamCount(u, 0, 0)) InvalidateMeasurement();
    });
    AddCommand("FETCh", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) FetchInto();
    });
    AddCommand("READ", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        if (acquisition_ == Acquisition::kWaitingForTrigger) {
            // This error is an execution error and does not stop the message, so control goes on
            // to FetchInto, which queues a reply for the measurement already waiting.
            PushError(kInitIgnored);  // the running measurement is the one read
        } else if (!Initiate()) {
            return;
        }
        // With an immediate or external source the readings exist by now and are returned
        // directly. With the bus source this adds a placeholder that is filled after the last
        // *TRG.
        FetchInto();
    });
}

}  // namespace zxsim
