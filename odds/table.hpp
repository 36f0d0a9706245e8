// The simulated table's arithmetic of chips: nearest_upper_multiple, by
// which the live session halves its stake, and the chips in an amount, by
// which the ceiling and best_settings count, in plain C++.
// tests/test_common/test_rounding.py holds it, and the nine-digit rounding
// it is built on, against the table bit for bit through the probe module.
#pragma once

#include <cmath>

#include "common/money.hpp"

namespace odds::table {

// A whole number of chips in an amount, as the simulated table counts them:
// the quotient rounded to nine digits first, so that 0.3 / 0.1 is 3.
inline double chips_in(double amount, double chip) noexcept { return money::round_nanos(amount / chip); }

// What `math.ceil` raises for its argument, if anything.
enum class Ceiling { Ok, Overflow, NotANumber };

// Spin_Pilot.nearest_upper_multiple(amount, step) of the simulated table:
//     steps = math.ceil(round(amount / step, 9)); return round(steps * step, 2)
// `steps` is a Python int there; as the ceiling of a double it converts back
// to the same double, so steps * step is the float product (an int has no
// negative zero, hence the + 0.0). Where math.ceil would raise, `failure`
// says which and the result is meaningless.
inline double nearest_upper_multiple(double amount, double step, Ceiling& failure) noexcept {
    const double quotient = money::round_nanos(amount / step);
    if (std::isnan(quotient)) {
        failure = Ceiling::NotANumber;
        return 0.0;
    }
    if (std::isinf(quotient)) {
        failure = Ceiling::Overflow;
        return 0.0;
    }
    failure = Ceiling::Ok;
    return money::round_cents((std::ceil(quotient) + 0.0) * step);
}

}  // namespace odds::table
