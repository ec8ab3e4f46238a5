// Seedable source of the measurement noise and of garbage bytes; the same seed gives the
// same sequence on every build (no library distributions, whose output may differ).
#pragma once

#include <cstdint>
#include <random>

namespace zxsim {

class NoiseModel {
public:
    explicit NoiseModel(std::uint64_t seed) { Reseed(seed); }
    void Reseed(std::uint64_t seed);
    // Standard normal deviate (Box-Muller on two uniform draws).
    double Gaussian();
    // Uniform in [0, 1).
    double Uniform();
    std::uint8_t Byte();

private:
    std::mt19937_64 engine_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

}  // namespace zxsim
