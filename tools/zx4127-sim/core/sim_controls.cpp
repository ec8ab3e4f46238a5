// SIMulate: control of the simulation itself (inputs, noise and faults on demand). These
// commands are exempt from the reply faults, so a test can always switch a fault off again.

#include "core/instrument.hpp"
#include "core/scpi_values.hpp"

namespace zxsim {

// Registers the handlers. Those added with false change state and send no reply, while those added
// with true answer a query. Each one checks its parameter count first and does nothing more when
// that fails. The lambdas hold `this`, so they must not outlive the instrument or be used after it
// has moved.
void Instrument::AddSimControls() {
    using U = const ProgramUnit&;
    AddSimCommand("SIMulate:INPut", false, [this](U u) {
        if (!CheckParamCount(u, 2, 2)) return;
        // A quoted name is never looked up. It becomes a null `info` and so ends in the same error
        // as an unknown name.
        const FunctionInfo* info = u.params[0].quoted ? nullptr : FindFunctionByInputName(u.params[0].text);
        double value = 0;
        if (info == nullptr) {
            // The model is changed only after both the name and the value have been accepted, so a
            // bad value leaves the old input in place.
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
        // The upper limit is 2^53, up to which a double holds each whole number exactly. The cast
        // below therefore loses no whole seed, and only a fraction would be cut off.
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
        // 600000 ms is ten minutes, which also fits the int it is stored in.
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 600000, 0, value)) {
            faults_.latencyMs = static_cast<int>(value);
        }
    });
    AddSimCommand("SIMulate:LATency", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(FormatInteger(faults_.latencyMs));
    });
    AddSimCommand("SIMulate:CLOSe", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        // OFF has to be tested before the number, because it is stored as -1 and the numeric range
        // starts at 0. Zero thus stays a real limit, distinct from "no limit".
        if (!u.params[0].quoted && KeywordMatches(u.params[0].text, "OFF")) {
            faults_.closeAfterBytes = -1;
            return;
        }
        long value = 0;
        // The largest limit is 1L << 30, or 1073741824 bytes.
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
        // The range is that of a 32-bit int, so the cast below keeps the value. The lower bound is
        // written as a subtraction because the literal 2147483648 would not fit a 32-bit long.
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], -2147483647L - 1, 2147483647L, 0, value)) {
            faults_.selfTestResult = static_cast<int>(value);
        }
    });
    AddSimCommand("SIMulate:LONGreply", false, [this](U u) {
        long value = 0;
        // At most 1L << 24, or 16777216 bytes, may be asked for.
        if (CheckParamCount(u, 1, 1) && IntegerParam(u.params[0], 0, 1L << 24, 0, value)) {
            faults_.longReplyBytes = static_cast<std::size_t>(value);
        }
    });
    AddSimCommand("SIMulate:DROP", false, [this](U u) {
        if (!CheckParamCount(u, 1, 1)) return;
        const Parameter& p = u.params[0];
        // Only the bare word OFF clears the setting. A command name must come as a quoted string,
        // so a quoted "OFF" is looked up as a command like other strings.
        if (!p.quoted && KeywordMatches(p.text, "OFF")) {
            dropOn_ = nullptr;
        } else if (!p.quoted || !SetDropOn(p.text)) {
            PushError(kIllegalParameterValue);
        }
    });
    AddSimCommand("SIMulate:DROP", true, [this](U u) {
        // Answers in the form the setter takes: bare OFF, or the command name in quotes.
        if (CheckParamCount(u, 0, 0)) Reply(dropOn_ == nullptr ? "OFF" : Quoted(dropOn_->name));
    });
    AddSimCommand("SIMulate:CLEar", false, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        // Goes back to the defaults of Faults, not to faults chosen on the command line. The
        // inputs, noise and seed live in the model and are not touched.
        faults_ = Faults{};
        dropOn_ = nullptr;
    });
    AddSimCommand("SIMulate:REMote", true, [this](U u) {
        if (CheckParamCount(u, 0, 0)) Reply(remote_ ? "1" : "0");
    });
    AddSimCommand("SIMulate:LINE", true, [this](U u) {
        if (!CheckParamCount(u, 0, 0)) return;
        // The source is set only while a server run provides one. A missing source and an empty
        // answer are treated alike, as missing hardware.
        const std::string line = lineSource_ ? lineSource_() : std::string();
        if (line.empty()) {
            PushError(kHardwareMissing);
        } else {
            Reply(line);
        }
    });
}

}  // namespace zxsim
