// What a double holds, named once for the native arithmetic of every module
// that follows Python's floats: the simulator, both solvers and their
// checks of the arguments. Plain C++ with no Python dependency.
#pragma once

#include <cstdint>
#include <limits>

namespace doubles {

// 2**53: every integer of at most this magnitude is exact in a double, and
// so is any sum, difference or product of two of them that stays within
// it. From here on every double is a whole number.
inline constexpr int kExactBits = std::numeric_limits<double>::digits;
inline constexpr double kExactIntegers = 0x1p53;
inline constexpr std::int64_t kExactIntegersInt = std::int64_t{1} << kExactBits;
static_assert(kExactIntegers == static_cast<double>(kExactIntegersInt));

// 1023: the largest k for which 2.0 ** k is a finite double. Python turns
// 2 ** k into a float up to there and raises OverflowError from 2 ** 1024
// on, so a float stake of base_unit * 2 ** k cannot be formed past it.
inline constexpr int kLargestExponent = std::numeric_limits<double>::max_exponent - 1;
static_assert(kLargestExponent == 1023);

}  // namespace doubles
