// Python's round(x, 9) for a float, and the simulated table's
// nearest_upper_multiple built on it, in plain C++. Built the way the cent
// rounding of strategy/offline/money.hpp is: the exact binary value goes to
// the nearest multiple of 1e-9, exact ties to even, and that decimal is read
// back as the nearest double. tests/test_rounding.py holds both against
// Python bit for bit through the probe module.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>

#include "strategy/offline/money.hpp"

namespace odds::decimal {

namespace detail {

// Exact decimal text and back, for magnitudes beyond the fast path. 400
// characters hold any finite double in fixed notation with nine decimals.
inline double round_nanos_by_text(double x) noexcept {
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 9);
    double back = x;
    std::from_chars(text, written.ptr, back);
    return back;
}

}  // namespace detail

// Below this magnitude x * 1e9 stays under 2**52 (2**52 / 1e9 is 4503599.6),
// where the fraction of a double is exact.
inline constexpr double kNanoFastLimit = 0x1p22;
// From here on every double is a whole number and rounds to itself.
inline constexpr double kWholeLimit = 0x1p53;

// The nearest whole number of nanos to a * 1e9 for 0 <= a < kNanoFastLimit,
// ties to even. The same reasoning as money::nearest_cents: 1e9 is exact,
// the fraction and 0.5 are multiples of ulp(y), which exceeds the product's
// error, so only a product that lands exactly halfway needs its exact
// remainder.
inline double nearest_nanos(double a) noexcept {
    const double y = a * 1e9;
    const double whole = static_cast<double>(static_cast<std::int64_t>(y));
    const double frac = y - whole;
    if (frac != 0.5) return whole + (frac > 0.5 ? 1.0 : 0.0);
    const double e = std::fma(a, 1e9, -y);  // a * 1e9 == y + e exactly
    if (e != 0.0) return whole + (e > 0.0 ? 1.0 : 0.0);
    return whole + static_cast<double>(static_cast<std::int64_t>(whole) & 1);
}

// round(x, 9) as Python computes it for a float, the sign of a result that
// rounds to zero included; NaN and infinities come back as given.
inline double round_nanos(double x) noexcept {
    const double a = std::fabs(x);
    // A whole number of nanos below 2**52 divided by the exact 1e9: the
    // correctly rounded quotient is the double nearest to that decimal.
    if (a < kNanoFastLimit) return std::copysign(nearest_nanos(a) / 1e9, x);
    if (!(a < kWholeLimit)) return x;
    return detail::round_nanos_by_text(x);
}

// What `math.ceil` raises for its argument, if anything.
enum class Ceiling { Ok, Overflow, NotANumber };

// Spin_Pilot.nearest_upper_multiple(amount, step) of the simulated table:
//     steps = math.ceil(round(amount / step, 9)); return round(steps * step, 2)
// `steps` is a Python int there; as the ceiling of a double it converts back
// to the same double, so steps * step is the float product (an int has no
// negative zero, hence the + 0.0). Where math.ceil would raise, `failure`
// says which and the result is meaningless.
inline double nearest_upper_multiple(double amount, double step, Ceiling& failure) noexcept {
    const double quotient = round_nanos(amount / step);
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

}  // namespace odds::decimal
