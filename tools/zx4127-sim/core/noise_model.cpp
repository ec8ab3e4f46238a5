#include "core/noise_model.hpp"

#include <cmath>

namespace zxsim {

void NoiseModel::Reseed(std::uint64_t seed) {
    engine_.seed(seed);
    haveSpare_ = false;
}

double NoiseModel::Uniform() {
    // 53 random bits give every double of [0, 1) on the same grid everywhere.
    return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0);
}

double NoiseModel::Gaussian() {
    if (haveSpare_) {
        haveSpare_ = false;
        return spare_;
    }
    const double kTwoPi = 6.283185307179586;
    const double u1 = 1.0 - Uniform();  // (0, 1]: log stays finite
    const double u2 = Uniform();
    const double radius = std::sqrt(-2.0 * std::log(u1));
    spare_ = radius * std::sin(kTwoPi * u2);
    haveSpare_ = true;
    return radius * std::cos(kTwoPi * u2);
}

std::uint8_t NoiseModel::Byte() { return static_cast<std::uint8_t>(engine_() >> 56); }

}  // namespace zxsim
