// Money amounts rounded to cents the way Python's round(x, 2) rounds a
// float: the exact binary value goes to the nearest multiple of 0.01, exact
// ties to the even cent, and that decimal is read back as the nearest
// double. Plain C++ with no Python dependency, so other modules can share it.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>

namespace money {

namespace detail {

// Exact decimal text and back. Only for magnitudes where the fast path's
// integer arithmetic no longer has room; both conversions are exact.
inline double round_cents_by_text(double x) noexcept {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 2);
    double back = x;
    std::from_chars(text, written.ptr, back);
    return back;
}

}  // namespace detail

// Below this magnitude x * 100 stays under 2**52, where the fraction of a
// double is exact and a whole number of cents divides by 100 exactly.
inline constexpr double kFastLimit = 0x1p45;
// From here on every double is a whole number and rounds to itself.
inline constexpr double kWholeLimit = 0x1p53;

// The nearest whole number of cents to a * 100 for 0 <= a < kFastLimit,
// ties to even. Only exact operations decide, so neither the error of the
// product nor the floating-point rounding mode can change the choice.
inline double nearest_cents(double a) noexcept {
    const double y = a * 100.0;
    // y < 2**52: truncation is the floor and the fraction is exact.
    const double whole = static_cast<double>(static_cast<std::int64_t>(y));
    const double frac = y - whole;
    // frac and 0.5 are multiples of ulp(y), which exceeds the error of y, so
    // unless y lies exactly halfway the exact product rounds the same way.
    if (frac != 0.5) return whole + (frac > 0.5 ? 1.0 : 0.0);
    const double e = std::fma(a, 100.0, -y);  // a * 100 == y + e exactly
    if (e != 0.0) return whole + (e > 0.0 ? 1.0 : 0.0);
    return whole + static_cast<double>(static_cast<std::int64_t>(whole) & 1);  // a true tie: to even
}

// round(x, 2) as Python computes it for a float, -0.0 and the sign of a
// result that rounds to zero included; NaN and infinities come back as given.
inline double round_cents(double x) noexcept {
    const double a = std::fabs(x);
    if (a < kFastLimit) return std::copysign(nearest_cents(a) / 100.0, x);
    if (!(a < kWholeLimit)) return x;
    return detail::round_cents_by_text(x);
}

}  // namespace money
