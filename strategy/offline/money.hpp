#pragma once
#include <charconv>
#include <cmath>
namespace tt::money {
inline double round2(double x) {
    if (!std::isfinite(x)) return x;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    double y;
    std::from_chars(buf, r.ptr, y);
    return std::copysign(y, x);
}
}
