/*
 * Computes a reading from the input stored for a function. NextReading first compares the input
 * with the limits of its range, thermocouple or open circuit, and returns an overload value before
 * drawing any noise. Otherwise it adds noise in proportion to the scale, rounds to a decimal step
 * and clamps to the same limits. The range, scale and resolution helpers change nothing, but the
 * noise generator advances, so the order of calls affects the values.
 */
#include "core/reading_model.hpp"

#include <algorithm>
#include <cmath>

namespace zxsim {

// The enum value is the index into inputs_, so Function values must run from 0 to kFunctionCount -
// 1.
ReadingModel::ReadingModel(std::uint64_t seed, double noisePpm) : noisePpm_(noisePpm), noise_(seed) {
    for (int i = 0; i < kFunctionCount; ++i) inputs_[i] = InfoOf(static_cast<Function>(i)).defaultInput;
}

double ReadingModel::EffectiveRange(const MeasurementConfig& config) const {
    const FunctionInfo& info = InfoOf(config.function);
    if (info.rangeUse == RangeUse::kNone) return 0.0;
    if (!config.autoRange) return config.range;
    if (info.rangeUse == RangeUse::kSignalLevel) return info.ranges.back();  // no level is modelled
    const double magnitude = std::fabs(Input(config.function));
    // The first match is the smallest range only if the table is in ascending order. An input
    // equal to a range still fits it.
    for (double range : info.ranges) {
        if (magnitude <= range) return range;
    }
    return info.ranges.back();
}

double ReadingModel::Scale(const MeasurementConfig& config) const {
    const FunctionInfo& info = InfoOf(config.function);
    switch (info.rangeUse) {
        case RangeUse::kMeasurement:
            return EffectiveRange(config);
        case RangeUse::kSignalLevel: {
            const double magnitude = std::fabs(Input(config.function));
            // A zero input would make the scale zero, and with it the noise and the resolution.
            return magnitude > 0 ? magnitude : 1.0;
        }
        case RangeUse::kNone:
            break;
    }
    return info.fixedScale;
}

double ReadingModel::EffectiveResolution(const MeasurementConfig& config) const {
    const double scale = Scale(config);
    const double finest = scale * 1e-7;
    const double coarsest = scale * 1e-3;
    switch (config.resolution.kind) {
        case ResolutionSetting::kMin:
            return finest;
        case ResolutionSetting::kMax:
            return coarsest;
        case ResolutionSetting::kValue:
            // On the 10 range the bounds are 1e-6 and 1e-2, so a setting of 1e-9 becomes 1e-6.
            return std::clamp(config.resolution.value, finest, coarsest);
        case ResolutionSetting::kDefault:
            break;
    }
    return scale * 3e-6;
}

double ReadingModel::NextReading(const MeasurementConfig& config) {
    const FunctionInfo& info = InfoOf(config.function);
    // Readings of the unsigned functions (AC, resistance, ...) are magnitudes.
    const double input = info.signedReading ? Input(config.function) : std::fabs(Input(config.function));
    const double overload = input < 0 ? -kOverloadReading : kOverloadReading;
    double low = info.signedReading ? -HUGE_VAL : 0.0;
    double high = HUGE_VAL;

    if (info.rangeUse == RangeUse::kMeasurement) {
        const double limit = EffectiveRange(config) * kOverrangeFactor;
        if (std::fabs(input) > limit) return overload;
        high = limit;
        if (info.signedReading) low = -limit;
    } else if (info.function == Function::kTemperature) {
        ThermocoupleLimits(config.thermocouple, low, high);
        if (input < low || input > high) return overload;
    } else if (info.openLimit > 0) {
        if (input > info.openLimit) return kOverloadReading;  // open circuit
        high = info.openLimit;
    }

    const double sigma = Scale(config) * noisePpm_ * 1e-6;
    double value = input + sigma * noise_.Gaussian();
    // The display shows whole digits: round to the power of ten at or below the resolution.
    const double resolution = EffectiveResolution(config);
    if (resolution > 0) {
        // A resolution of 3e-5 has a logarithm of about -4.52, which gives a step of 1e-5. The
        // small addition keeps an exact power such as 0.001 from dropping a decade when its
        // logarithm lands just below the whole number.
        const double step = std::pow(10.0, std::floor(std::log10(resolution) + 1e-9));
        if (step < 1) {
            // Steps below 1 have no exact binary form, so the value is scaled by a whole number
            // (100000 for 1e-5) and divided back, which avoids the step's own error.
            const double perUnit = std::round(1.0 / step);
            value = std::round(value * perUnit) / perUnit;
        } else {
            value = std::round(value / step) * step;
        }
    }
    // Noise or rounding can carry an accepted input past a limit, or an unsigned reading near zero
    // below 0.
    return std::clamp(value, low, high);
}

}  // namespace zxsim
