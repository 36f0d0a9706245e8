// The ceiling's problem from the table's amounts, and its plan back in
// amounts: the balance moves on the lattice of smallest chips, so the
// solver sees whole chips only. Pure C++.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/money.hpp"
#include "odds/ceiling.hpp"
#include "odds/table.hpp"

namespace odds::ceiling {

// Chips past this are beyond any bound of states or stakes the solver could meet.
constexpr double kMostChips = 1e15;

inline std::int64_t whole_chips(double quotient, bool up) noexcept {
    const double q = std::clamp(up ? std::ceil(quotient) : std::floor(quotient), -kMostChips, kMostChips);
    return static_cast<std::int64_t>(q);
}

struct Amounts {
    double initial_balance, goal, max_loss, chip;
    std::array<double, kLimits> limits;  // in the order of the table's limits
    std::array<bool, kBets> allowed;     // the bets the plan may place
};

// No balance goes below nothing, whatever the loss limit allows: a player
// cannot stake chips they do not hold. The room above the loss limit is
// rounded down, the goal up.
inline double room_in_chips(const Amounts& a) noexcept {
    return table::chips_in(std::min(a.max_loss, a.initial_balance), a.chip);
}

// The balances to solve, those between the loss limit and the goal at which
// a stake is possible: a double, so that one beyond any integer compares.
inline double balances(const Amounts& a) noexcept {
    const double room = room_in_chips(a), to_win = table::chips_in(a.goal, a.chip);
    return room > 0.0 && to_win > 0.0 ? std::floor(room) + std::ceil(to_win) - 1.0 : 0.0;
}

inline Problem problem(const Amounts& a) noexcept {
    std::array<std::int64_t, kBets> most{};
    for (std::size_t b = 0; b < kBets; ++b) {
        const double chips = table::chips_in(a.limits[kBet[b].limit], a.chip);
        most[b] = a.allowed[b] ? std::max<std::int64_t>(0, whole_chips(chips, false)) : 0;
    }
    return {whole_chips(room_in_chips(a), false), whole_chips(table::chips_in(a.goal, a.chip), true), most};
}

// A number of chips as an amount.
inline double amount_of(double chips, double chip) noexcept { return money::round_nanos(chips * chip); }

// The balance at room i of the lattice.
inline double balance_at(const Amounts& a, const Problem& p, std::size_t i) noexcept {
    const double offset = static_cast<double>(i) - static_cast<double>(p.room);
    return money::round_nanos(a.initial_balance + offset * a.chip);
}

// The starting balance less the expected final balance.
inline double expected_loss(const Result& r, double chip) noexcept { return 0.0 - r.expected_gain * chip; }

// The rooms at which the plan places a stake and which it can bring the
// session to.
inline bool placed_at(const Result& r, std::size_t i) noexcept { return r.plan[i].bet >= 0 && r.reached[i]; }

}  // namespace odds::ceiling
