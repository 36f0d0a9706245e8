#pragma once

#include <cmath>

namespace odds {

// Sums that keep the error of one addition (Neumaier's): the solvers' totals
// add up to a million small terms.
class Sum {
public:
    void add(double x) noexcept {
        const double t = sum_ + x;
        compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const noexcept { return sum_ + compensation_; }

private:
    double sum_ = 0.0, compensation_ = 0.0;
};

}  // namespace odds
