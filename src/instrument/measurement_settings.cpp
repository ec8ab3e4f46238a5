// The stored measurement settings turned into SCPI commands, and the simulated readings.
// Numbers are formatted in the "C" locale so that a host process with a decimal comma
// still sends "10,1e-05" as two numbers.
#include <climits>

#include "instrument/zx4127_driver_session.hpp"
#include "nrt/text.hpp"

namespace zx4127 {
namespace {

// The longest configuration command is a 12-character keyword with two numbers of at most 18
// characters, such as 1.23456789012e-308: 51 characters with the separators and the line feed.
constexpr std::size_t kConfigurationCommandSize = 160;
constexpr std::size_t kTriggerCommandSize = 64;
constexpr std::size_t kEnableRegisterCommandSize = 32;

struct FunctionEntry {
    ViInt32 code;
    const char* keyword;
    bool sendsRangeAndResolution;
};

// Entries are found by code, not by position. The keyword goes out as it stands, so the
// temperature entry carries its thermocouple arguments; false keeps the stored range and
// resolution out of the command.
constexpr FunctionEntry kFunctions[] = {
    {ZX4127_VAL_DC_VOLTS, "CONF:VOLT:DC", true},
    {ZX4127_VAL_AC_VOLTS, "CONF:VOLT:AC", true},
    {ZX4127_VAL_DC_CURRENT, "CONF:CURR:DC", true},
    {ZX4127_VAL_AC_CURRENT, "CONF:CURR:AC", true},
    {ZX4127_VAL_2_WIRE_RES, "CONF:RES", true},
    {ZX4127_VAL_4_WIRE_RES, "CONF:FRES", true},
    {ZX4127_VAL_FREQ, "CONF:FREQ", true},
    {ZX4127_VAL_PERIOD, "CONF:PER", true},
    {ZX4127_VAL_TEMPERATURE, "CONF:TEMP TCouple,J", false},
    {ZX4127_VAL_CONTINUITY, "CONF:CONT", false},
    {ZX4127_VAL_DIODE, "CONF:DIOD", false},
    {ZX4127_VAL_CAPACITANCE, "CONF:CAP", true},
};

// The pointer leads into the static table, so it stays valid; callers must handle null for a code
// that has no entry.
const FunctionEntry* FindFunction(ViInt32 code) {
    for (const FunctionEntry& entry : kFunctions)
        if (entry.code == code) return &entry;
    return nullptr;
}

// One place is kept for the terminating zero: with a capacity of 64, a length of 63 passes and 64
// is refused. Zero and negative lengths are refused too.
bool Fits(int length, std::size_t capacity) { return length > 0 && static_cast<std::size_t>(length) < capacity; }

}  // namespace

// The accepted codes have a gap: 9 and 12 pass, 10 and 11 do not. A new function needs both this
// test and an entry in kFunctions.
bool ZX4127DriverSession::IsValidFunction(ViInt32 function) {
    return (function >= 1 && function <= 9) || (function >= 12 && function <= 14);
}

// The function is checked in simulation too. With RangeCheck on, a code outside the valid ranges
// gives the invalid-value error; with it off, the table lookup decides and a code without an entry
// gives the unsupported-function error.
ViStatus ZX4127DriverSession::SendConfiguration(ViInt32 function, ViReal64 range, ViReal64 resolution) {
    if (GetRangeCheck() && !IsValidFunction(function)) return ZX4127_ERROR_INVALID_VALUE;
    const FunctionEntry* entry = FindFunction(function);
    if (entry == nullptr) return ZX4127_ERROR_UNSUPPORTED_FUNCTION;
    // A simulated session sends nothing, so the command is not composed: it always fits.
    if (GetSimulate()) return CheckErrorQueue();

    char command[kConfigurationCommandSize];
    const std::size_t size = sizeof command;
    // For DC volts, range 10 with resolution 1e-5 becomes "CONF:VOLT:DC 10,1e-05"; range 0 with
    // resolution 0.001 becomes "CONF:VOLT:DC AUTO,0.001". Zero and negative values count as
    // automatic.
    int length = 0;
    // "> 0" is false for NaN, so a NaN range or resolution counts as automatic.
    if (!entry->sendsRangeAndResolution)
        length = nrt::FormatC(command, size, "%s\n", entry->keyword);
    else if (range > 0 && resolution > 0)
        length = nrt::FormatC(command, size, "%s %.12g,%.12g\n", entry->keyword, range, resolution);
    else if (range > 0)
        length = nrt::FormatC(command, size, "%s %.12g\n", entry->keyword, range);
    else if (resolution > 0)
        length = nrt::FormatC(command, size, "%s AUTO,%.12g\n", entry->keyword, resolution);
    else
        length = nrt::FormatC(command, size, "%s AUTO\n", entry->keyword);
    // Tested before sending, so a command cut short by the buffer does not reach the instrument.
    if (!Fits(length, size)) return VI_ERROR_INV_PARAMETER;

    ViStatus status = SendCommand(command);
    if (status < VI_SUCCESS) return status;
    status = CheckErrorQueue();
    if (status < VI_SUCCESS) return status;
    if (!GetSimulate()) {
        // Reached only after the send and the error check have both succeeded; a failure in either
        // returns without waiting.
        status = WaitOperationComplete();
        if (status < VI_SUCCESS) return status;
    }
    return VI_SUCCESS;
}

ViStatus ZX4127DriverSession::SendConfiguration() {
    return SendConfiguration(settings.function, settings.range, settings.resolution);
}

namespace {

// The shape shared by the trigger and sample commands: one formatted command of fewer than
// 64 characters, then the error queue. A failed send is returned before the error check.
struct TriggerCommand {
    char text[kTriggerCommandSize];
    // Starts at 0, which Fits refuses, so a command that was never formatted cannot be sent.
    int length = 0;
};

// Simulation is not tested here, so SendCommand and CheckErrorQueue are called in a simulated
// session as well.
template <typename Session>
ViStatus SendTriggerCommand(Session& session, const TriggerCommand& command) {
    if (!Fits(command.length, sizeof command.text)) return VI_ERROR_INV_PARAMETER;
    const ViStatus status = session.SendCommand(command.text);
    if (status < VI_SUCCESS) return status;
    return session.CheckErrorQueue();
}

}  // namespace

ViStatus ZX4127DriverSession::SendTriggerSource(ViInt32 source) {
    const char* name = nullptr;
    switch (source) {
        case ZX4127_VAL_IMMEDIATE:
            name = "IMM";
            break;
        case ZX4127_VAL_EXTERNAL:
            name = "EXT";
            break;
        case ZX4127_VAL_SOFTWARE_TRIG:
            name = "BUS";
            break;
        // An unknown source returns before any text is formatted, so name is not null below.
        default:
            return ZX4127_ERROR_INVALID_VALUE;
    }
    TriggerCommand command;
    command.length = nrt::FormatC(command.text, sizeof command.text, "TRIG:SOUR %s\n", name);
    return SendTriggerCommand(*this, command);
}

ViStatus ZX4127DriverSession::SendTriggerDelay(ViReal64 seconds) {
    TriggerCommand command;
    command.length = nrt::FormatC(command.text, sizeof command.text, "TRIG:DEL %.12g\n", seconds);
    return SendTriggerCommand(*this, command);
}

ViStatus ZX4127DriverSession::SendTriggerSlope(ViInt32 slope) {
    TriggerCommand command;
    command.length =
        nrt::FormatC(command.text, sizeof command.text, "TRIG:SLOP %s\n", slope == ZX4127_VAL_NEGATIVE ? "NEG" : "POS");
    return SendTriggerCommand(*this, command);
}

ViStatus ZX4127DriverSession::SendSampleCount(ViInt32 count) {
    TriggerCommand command;
    command.length = nrt::FormatC(command.text, sizeof command.text, "SAMP:COUN %ld\n", static_cast<long>(count));
    return SendTriggerCommand(*this, command);
}

ViStatus ZX4127DriverSession::SendTriggerCount(ViInt32 count) {
    TriggerCommand command;
    command.length = nrt::FormatC(command.text, sizeof command.text, "TRIG:COUN %ld\n", static_cast<long>(count));
    return SendTriggerCommand(*this, command);
}

// Unlike the trigger commands, this one returns before formatting in simulation and does not check
// the error queue after sending.
ViStatus ZX4127DriverSession::SendEnableRegister(const char* registerName, ViInt32 value) {
    if (GetSimulate()) return VI_SUCCESS;
    char command[kEnableRegisterCommandSize];
    const int length = nrt::FormatC(command, sizeof command, "%s %d\n", registerName, value);
    if (!Fits(length, sizeof command)) return VI_ERROR_INV_PARAMETER;
    const ViStatus status = SendCommand(command);
    return status < VI_SUCCESS ? status : VI_SUCCESS;
}

// The function and range choose a base, and the read count adds a ripple of 0 to 0.0009 so that
// successive readings differ. On DC volts with range 10, a count going from 0 to 1 gives 7.62 +
// 0.0001 = 7.6201; when the count reaches 10 the ripple is 0 again.
ViReal64 ZX4127DriverSession::NextSimulatedReading() {
    const ViReal64 range = settings.range;
    ViReal64 base = 1.0;
    switch (settings.function) {
        case ZX4127_VAL_DC_VOLTS:
        case ZX4127_VAL_AC_VOLTS:
            base = range <= 0 ? 15.24 : range * 0.762;
            break;
        case ZX4127_VAL_DC_CURRENT:
        case ZX4127_VAL_AC_CURRENT:
            base = range <= 0 ? 0.001 : range * 0.01;
            break;
        case ZX4127_VAL_2_WIRE_RES:
        case ZX4127_VAL_4_WIRE_RES:
            base = range <= 0 ? 1500.0 : range * 0.076;
            break;
        case ZX4127_VAL_FREQ:
            base = 1000.0;
            break;
        case ZX4127_VAL_PERIOD:
            base = 0.001;
            break;
        // Temperature, continuity, diode, capacitance and unknown codes keep the base of 1.0.
        default:
            break;
    }
    ++simulatedReadCount;  // unsigned: wraps at 2^32
    return base + static_cast<ViReal64>(simulatedReadCount % 10u) * 0.0001;
}

// Clamps instead of cutting off high bits: where long has 64 bits, 3000000000 becomes 2147483647.
// Where long has 32 bits, neither limit can be exceeded.
ViInt32 ParseInt32C(const char* text) {
    const long value = nrt::ParseLongC(text);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<ViInt32>(value);
}

}  // namespace zx4127
