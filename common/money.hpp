// Amounts rounded to a number of decimals the way Python's round(x, n)
// rounds a float: the exact binary value goes to the nearest multiple of
// 10**-n, exact ties to the even one, and that decimal is read back as the
// nearest double. Plain C++ with no Python dependency: the simulator and
// both solvers round to cents with it, and the live solver's copy of the
// simulated table's halving rounds its quotients to nine decimals.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/doubles.hpp"

namespace money {

namespace detail {

// 10**n, exact for the n used here (below 10**23 every power of ten is).
constexpr double power_of_ten(int n) noexcept {
    double p = 1.0;
    for (int i = 0; i < n; ++i) p *= 10.0;
    return p;
}

// The largest power of two below which x * scale stays under 2**52, where
// the fraction of a double is exact and a whole number of units divides by
// the scale exactly: 2**45 for cents, 2**22 for nanos (2**52 / 1e9 is
// 4503599.6).
constexpr double fast_limit(double scale) noexcept {
    double limit = 0x1p52;
    while (limit * scale > 0x1p52) limit /= 2.0;
    return limit;
}

// The nearest whole number of units to a * scale for 0 <= a below the fast
// limit, ties to even. Only exact operations decide, so neither the error of
// the product nor the floating-point rounding mode can change the choice.
inline double nearest_units(double a, double scale) noexcept {
    const double y = a * scale;
    // y < 2**52: truncation is the floor and the fraction is exact.
    const double whole = static_cast<double>(static_cast<std::int64_t>(y));
    const double frac = y - whole;
    // frac and 0.5 are multiples of ulp(y), which exceeds the error of y, so
    // unless y lies exactly halfway the exact product rounds the same way.
    if (frac != 0.5) return whole + (frac > 0.5 ? 1.0 : 0.0);
    const double e = std::fma(a, scale, -y);  // a * scale == y + e exactly
    if (e != 0.0) return whole + (e > 0.0 ? 1.0 : 0.0);
    return whole + static_cast<double>(static_cast<std::int64_t>(whole) & 1);  // a true tie: to even
}

// Exact decimal text and back. Only for magnitudes where the fast path's
// integer arithmetic no longer has room and below 2**53, whose whole part
// has at most 16 digits; both conversions are exact.
inline double round_by_text(double x, int digits) noexcept {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, digits);
    double back = x;
    std::from_chars(text, written.ptr, back);
    return back;
}

}  // namespace detail

// round(x, Digits) as Python computes it for a float, -0.0 and the sign of a
// result that rounds to zero included; NaN and infinities come back as
// given. A whole number of units below 2**52 divided by the exact scale:
// the correctly rounded quotient is the double nearest to that decimal.
template <int Digits>
inline double round_decimals(double x) noexcept {
    static_assert(Digits >= 0 && Digits <= 15);
    constexpr double scale = detail::power_of_ten(Digits);
    constexpr double fast = detail::fast_limit(scale);
    const double a = std::fabs(x);
    if (a < fast) return std::copysign(detail::nearest_units(a, scale) / scale, x);
    // From 2**53 on every double is a whole number and rounds to itself.
    if (!(a < doubles::kExactIntegers)) return x;
    return detail::round_by_text(x, Digits);
}

// round(x, 2): money amounts in cents.
inline double round_cents(double x) noexcept { return round_decimals<2>(x); }

// round(x, 9): the quotients of the simulated table's halving.
inline double round_nanos(double x) noexcept { return round_decimals<9>(x); }

static_assert(detail::fast_limit(detail::power_of_ten(2)) == 0x1p45);
static_assert(detail::fast_limit(detail::power_of_ten(9)) == 0x1p22);

}  // namespace money
