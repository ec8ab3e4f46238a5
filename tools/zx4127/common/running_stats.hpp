// Count, minimum, maximum, mean and sample standard deviation of a stream of readings, in one
// pass (Welford's update: no sum of squares that cancels out for readings with a large offset).
#pragma once

#include <cmath>
#include <cstddef>

namespace zxcli {

class RunningStats {
public:
    void Add(double x) {
        ++count_;
        if (count_ == 1) {
            min_ = max_ = x;
        } else {
            if (x < min_) min_ = x;
            if (x > max_) max_ = x;
        }
        const double delta = x - mean_;
        mean_ += delta / static_cast<double>(count_);
        m2_ += delta * (x - mean_);
    }
    std::size_t count() const { return count_; }
    double min() const { return min_; }
    double max() const { return max_; }
    double mean() const { return mean_; }
    // Sample (n - 1) deviation; 0 for fewer than two readings.
    double stddev() const { return count_ < 2 ? 0.0 : std::sqrt(m2_ / static_cast<double>(count_ - 1)); }

private:
    std::size_t count_ = 0;
    double min_ = 0.0;
    double max_ = 0.0;
    double mean_ = 0.0;
    double m2_ = 0.0;
};

}  // namespace zxcli
