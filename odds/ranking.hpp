// The settings that best_settings weighs and how it ranks them, once
// solved: every base unit of whole chips up to the table's limit with every
// reset limit up to a bound; the best one; the frontier. Pure C++.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/money.hpp"
#include "odds/best_settings.hpp"
#include "odds/expected_loss.hpp"
#include "odds/live.hpp"
#include "odds/table.hpp"

namespace odds::best_settings {

// How many settings the grid holds: one base unit per whole chip whose base
// stake the table takes, each with the reset limits 0 to `resets`. A double,
// so that a grid too large to count in an integer still compares.
inline double grid_size(const live::Session& shape, std::int64_t resets) noexcept {
    return std::floor(table::chips_in(shape.table_max, shape.smallest_chip)) * static_cast<double>(resets + 1);
}

// The grid, base unit rising and then reset limit, none solved yet.
inline std::vector<Setting> grid(const live::Session& shape, std::int64_t resets) {
    const auto units = static_cast<std::int64_t>(std::floor(table::chips_in(shape.table_max, shape.smallest_chip)));
    std::vector<Setting> settings;
    for (std::int64_t j = 1; j <= units; ++j)
        for (std::int64_t r = 0; r <= resets; ++r)
            settings.push_back({money::round_nanos(static_cast<double>(j) * shape.smallest_chip), r, false, {}});
    return settings;
}

inline double won(const Setting& s) noexcept { return s.result.outcomes[live::Won]; }

inline double loss_of(const Setting& s, double initial_balance) noexcept {
    return expected_loss(initial_balance, s.result.expected_final_balance);
}

// The solved settings, in the grid's order.
inline std::vector<const Setting*> solved(const std::vector<Setting>& settings) {
    std::vector<const Setting*> out;
    for (const auto& s : settings)
        if (s.solved) out.push_back(&s);
    return out;
}

// Best: the greatest chance of "Won", then the least expected loss, then the
// first in the grid's order (smaller base unit, then smaller reset limit).
// None when nothing was solved.
inline const Setting* best(const std::vector<const Setting*>& solved, double initial_balance) {
    auto ranked = solved;
    std::sort(ranked.begin(), ranked.end(), [&](const Setting* a, const Setting* b) {
        if (won(*a) != won(*b)) return won(*a) > won(*b);
        if (loss_of(*a, initial_balance) != loss_of(*b, initial_balance))
            return loss_of(*a, initial_balance) < loss_of(*b, initial_balance);
        return a < b;
    });
    return ranked.empty() ? nullptr : ranked.front();
}

// The frontier: the settings that no other beats on both the chance of "Won"
// and the expected loss, by rising expected loss. Taken in that order (of
// equal loss the greater chance first), a setting is on it if it reaches the
// goal more often than every one before it. Of settings equal on both, the
// first in the grid stands for them: on a wide grid hundreds of base units
// too large to start a session are all equal at nothing won, nothing lost.
inline std::vector<const Setting*> frontier(const std::vector<const Setting*>& solved, double initial_balance) {
    auto by_loss = solved;
    std::sort(by_loss.begin(), by_loss.end(), [&](const Setting* a, const Setting* b) {
        if (loss_of(*a, initial_balance) != loss_of(*b, initial_balance))
            return loss_of(*a, initial_balance) < loss_of(*b, initial_balance);
        if (won(*a) != won(*b)) return won(*a) > won(*b);
        return a < b;
    });
    std::vector<const Setting*> kept;
    double highest = -1.0;
    for (const Setting* s : by_loss) {
        if (!(won(*s) > highest)) continue;
        highest = won(*s);
        kept.push_back(s);
    }
    return kept;
}

}  // namespace odds::best_settings
