// Turns the simulated input of a function into readings as the configured range and
// resolution would show them: noise, clipping, overload and rounding.
#pragma once

#include <array>
#include <cstdint>

#include "core/functions.hpp"
#include "core/noise_model.hpp"

namespace zxsim {

struct ResolutionSetting {
    enum Kind { kDefault, kMin, kMax, kValue } kind = kDefault;
    double value = 0.0;  // absolute, for kValue
};

struct MeasurementConfig {
    Function function = Function::kDcVolts;
    bool autoRange = true;
    double range = 10.0;  // the selected range when autoRange is false
    ResolutionSetting resolution;
    char thermocouple = 'J';
};

class ReadingModel {
public:
    ReadingModel(std::uint64_t seed, double noisePpm);

    void SetInput(Function function, double value) { inputs_[Index(function)] = value; }
    double Input(Function function) const { return inputs_[Index(function)]; }
    void SetNoisePpm(double ppm) { noisePpm_ = ppm; }
    double NoisePpm() const { return noisePpm_; }
    void Reseed(std::uint64_t seed) { noise_.Reseed(seed); }
    NoiseModel& Noise() { return noise_; }

    // The range in use: the selected one, or with auto-ranging the smallest that holds the
    // input (the top range when none does). 0 for functions without ranges.
    double EffectiveRange(const MeasurementConfig& config) const;
    // The rounding step of readings: the setting bounded to 1e-7 .. 1e-3 of the scale.
    double EffectiveResolution(const MeasurementConfig& config) const;
    double NextReading(const MeasurementConfig& config);

private:
    static int Index(Function function) { return static_cast<int>(function); }
    double Scale(const MeasurementConfig& config) const;

    std::array<double, kFunctionCount> inputs_{};
    double noisePpm_;
    NoiseModel noise_;
};

}  // namespace zxsim
