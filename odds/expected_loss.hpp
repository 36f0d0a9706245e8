// What a session is expected to cost: its starting balance, rounded to
// cents as both sessions round it before the first spin, less the expected
// final balance. One formula for the offline and the live session's figures
// and for every setting of best_settings, so the four agree to the bit.
#pragma once

#include "common/money.hpp"

namespace odds {

inline double expected_loss(double initial_balance, double expected_final_balance) noexcept {
    return money::round_cents(initial_balance) - expected_final_balance;
}

}  // namespace odds
