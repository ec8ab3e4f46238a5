// The measurement functions of the multimeter: their CONFigure headers, ranges and the
// name of their simulated input.
#pragma once

#include <string_view>
#include <vector>

namespace zxsim {

enum class Function {
    kDcVolts,
    kAcVolts,
    kDcCurrent,
    kAcCurrent,
    kResistance,
    kFourWireResistance,
    kFrequency,
    kPeriod,
    kTemperature,
    kContinuity,
    kDiode,
    kCapacitance,
};
constexpr int kFunctionCount = 12;

enum class RangeUse {
    kMeasurement,  // the range bounds the reading (overload beyond 120 % of it)
    kSignalLevel,  // the range is the AC level of the signal; the reading is not bounded by it
    kNone,         // the function takes no range
};

struct FunctionInfo {
    Function function;
    const char* confHeader;  // pattern under CONFigure, e.g. "CONFigure:VOLTage[:DC]"
    const char* confName;    // how CONF? names it: "VOLT", "VOLT:AC", ...
    const char* inputName;   // --input / SIM:INP name: "dcv", "acv", ...
    RangeUse rangeUse;
    std::vector<double> ranges;  // ascending upper limits, empty for kNone
    bool signedReading;          // DC functions read both polarities
    double fixedScale;           // scale of the noise and resolution for functions without ranges
    double openLimit;            // kNone functions: readings above this are an open circuit (0: none)
    double defaultInput;
};

const FunctionInfo& InfoOf(Function function);
// By input name, case-insensitive; null when unknown.
const FunctionInfo* FindFunctionByInputName(std::string_view name);

// Temperature limits of a thermocouple type ('J', 'K', ...); false for an unknown type.
bool ThermocoupleLimits(char type, double& low, double& high);

constexpr double kOverloadReading = 9.9e37;
constexpr double kOverrangeFactor = 1.2;

}  // namespace zxsim
