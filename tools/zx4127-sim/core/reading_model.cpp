#include "core/reading_model.h"

#include <algorithm>
#include <cmath>

namespace zxsim {

ReadingModel::ReadingModel(std::uint64_t seed, double noisePpm) : noisePpm_(noisePpm), noise_(seed) {
  for (int i = 0; i < kFunctionCount; ++i) inputs_[i] = InfoOf(static_cast<Function>(i)).defaultInput;
}

double ReadingModel::EffectiveRange(const MeasurementConfig& config) const {
  const FunctionInfo& info = InfoOf(config.function);
  if (info.rangeUse == RangeUse::kNone) return 0.0;
  if (!config.autoRange) return config.range;
  if (info.rangeUse == RangeUse::kSignalLevel) return info.ranges.back();  // no level is modelled
  const double magnitude = std::fabs(Input(config.function));
  for (double range : info.ranges) {
    if (magnitude <= range) return range;
  }
  return info.ranges.back();
}

double ReadingModel::Scale(const MeasurementConfig& config) const {
  const FunctionInfo& info = InfoOf(config.function);
  switch (info.rangeUse) {
    case RangeUse::kMeasurement: return EffectiveRange(config);
    case RangeUse::kSignalLevel: {
      const double magnitude = std::fabs(Input(config.function));
      return magnitude > 0 ? magnitude : 1.0;
    }
    case RangeUse::kNone: break;
  }
  return info.fixedScale;
}

double ReadingModel::EffectiveResolution(const MeasurementConfig& config) const {
  const double scale = Scale(config);
  const double finest = scale * 1e-7;
  const double coarsest = scale * 1e-3;
  switch (config.resolution.kind) {
    case ResolutionSetting::kMin: return finest;
    case ResolutionSetting::kMax: return coarsest;
    case ResolutionSetting::kValue: return std::clamp(config.resolution.value, finest, coarsest);
    case ResolutionSetting::kDefault: break;
  }
  return scale * 3e-6;
}

double ReadingModel::NextReading(const MeasurementConfig& config) {
  const FunctionInfo& info = InfoOf(config.function);
  const double input = Input(config.function);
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
  double value = std::clamp(input + sigma * noise_.Gaussian(), low, high);
  const double step = EffectiveResolution(config);
  if (step > 0) value = std::round(value / step) * step;
  return value;
}

}  // namespace zxsim
