/*
 * Holds the fixed description of each measurement function and looks it up by enumerator or by
 * input name. Both lookups share one static table that is built on first use and never changes, so
 * the references and pointers they return stay valid while the program runs. Thermocouple limits
 * are kept in a separate list, searched by type letter.
 */
#include "core/functions.hpp"

#include <cctype>
#include <string>

namespace zxsim {
namespace {

// Rows must stand in the order of the Function enumerators, because InfoOf uses the enumerator as
// an index. Range lists must ascend, since range selection takes the first one that is large
// enough and treats the last as the maximum.
const std::vector<FunctionInfo>& Table() {
    static const std::vector<double> kDcVoltRanges{0.1, 1, 10, 100, 1000};
    static const std::vector<double> kAcVoltRanges{0.1, 1, 10, 100, 750};
    static const std::vector<double> kCurrentRanges{0.01, 0.1, 1, 3};
    static const std::vector<double> kOhmRanges{100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    static const std::vector<double> kCapRanges{1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2};
    static const std::vector<FunctionInfo> table{
        {Function::kDcVolts, "CONFigure:VOLTage[:DC]", "VOLT", "dcv", RangeUse::kMeasurement, kDcVoltRanges, true, 0, 0,
         1.0},
        {Function::kAcVolts, "CONFigure:VOLTage:AC", "VOLT:AC", "acv", RangeUse::kMeasurement, kAcVoltRanges, false, 0,
         0, 0.5},
        {Function::kDcCurrent, "CONFigure:CURRent[:DC]", "CURR", "dci", RangeUse::kMeasurement, kCurrentRanges, true, 0,
         0, 0.001},
        {Function::kAcCurrent, "CONFigure:CURRent:AC", "CURR:AC", "aci", RangeUse::kMeasurement, kCurrentRanges, false,
         0, 0, 0.001},
        {Function::kResistance, "CONFigure:RESistance", "RES", "res", RangeUse::kMeasurement, kOhmRanges, false, 0, 0,
         1000.0},
        {Function::kFourWireResistance, "CONFigure:FRESistance", "FRES", "fres", RangeUse::kMeasurement, kOhmRanges,
         false, 0, 0, 1000.0},
        {Function::kFrequency, "CONFigure:FREQuency", "FREQ", "freq", RangeUse::kSignalLevel, kAcVoltRanges, false, 0,
         0, 1000.0},
        {Function::kPeriod, "CONFigure:PERiod", "PER", "per", RangeUse::kSignalLevel, kAcVoltRanges, false, 0, 0,
         0.001},
        {Function::kTemperature, "CONFigure:TEMPerature", "TEMP", "temp", RangeUse::kNone, {}, true, 100.0, 0, 23.5},
        {Function::kContinuity,
         "CONFigure:CONTinuity",
         "CONT",
         "cont",
         RangeUse::kNone,
         {},
         false,
         1000.0,
         1200.0,
         0.5},
        {Function::kDiode, "CONFigure:DIODe", "DIOD", "diod", RangeUse::kNone, {}, false, 1.0, 1.2, 0.6},
        {Function::kCapacitance, "CONFigure:CAPacitance", "CAP", "cap", RangeUse::kMeasurement, kCapRanges, false, 0, 0,
         1e-6},
    };
    return table;
}

}  // namespace

// There is no bounds check, so the argument has to be one of the declared enumerators.
const FunctionInfo& InfoOf(Function function) { return Table()[static_cast<int>(function)]; }

const FunctionInfo* FindFunctionByInputName(std::string_view name) {
    std::string lower;
    // Only the argument is lowered, so the input names in the table must be lower case: "DCV"
    // becomes "dcv" and finds DC volts. The cast keeps tolower defined for negative chars.
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const FunctionInfo& info : Table()) {
        if (lower == info.inputName) return &info;
    }
    return nullptr;
}

// Accepts either case: 'k' yields -270 and 1372. For an unknown letter, low and high are left as
// the caller set them.
bool ThermocoupleLimits(char type, double& low, double& high) {
    struct Limits {
        char type;
        double low, high;
    };
    static const Limits kLimits[] = {
        {'B', 0, 1820},    {'E', -270, 1000}, {'J', -210, 1200}, {'K', -270, 1372},
        {'N', -270, 1300}, {'R', -50, 1768},  {'S', -50, 1768},  {'T', -270, 400},
    };
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(type)));
    for (const Limits& limits : kLimits) {
        if (limits.type == upper) {
            low = limits.low;
            high = limits.high;
            return true;
        }
    }
    return false;
}

}  // namespace zxsim
