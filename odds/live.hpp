// The live session as an absorbing Markov chain on a fair single-zero wheel,
// with the arithmetic, stop rules and outcome rules of Twin_Tier_Strategy
// (strategy/live/session.cpp) step for step: which values it rounds and
// which it leaves as they are, and the unrounded arguments in its tests.
// tests/test_twin_tier_odds/test_odds_live.py holds the two together, spin
// by spin.
//
// A state is what the session carries from one spin to the next that can
// change its future: the balance, the stake (the total of both positions),
// the peak, `recovery`, `loses` and `succ_wins`. Which two dozens or columns
// are bet does not enter: any two cover 24 pockets. `loses` counts only up
// to the level where base_unit * 2 ** loses first exceeds the table maximum;
// beyond it every test on it answers as it does there.
//
// Only the outcome rule that tells "Table Limit" from "Tied" reads the count
// of losses; every other rule asks only whether there were any. So the
// chain is first built with that question alone, on far fewer states: it
// runs exactly as long, with the same stakes and balances, and gives the
// lengths and, when no session can end undecided between those two
// outcomes, everything else too. Otherwise the chain that counts is solved
// for the figures.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "odds/interner.hpp"
#include "odds/markov/graph.hpp"
#include "odds/markov/lengths.hpp"
#include "odds/markov/sum.hpp"
#include "odds/markov/visits.hpp"
#include "odds/table.hpp"

namespace odds::live {

struct Session {
    double base_unit, initial_balance, goal, max_loss;
    std::int64_t reset_on_wins;  // at least 0
    double table_max;            // item 5 of max_bets: the most one position may hold
    double smallest_chip;        // the least of get_base_units
};

enum Outcome : std::uint8_t { Won, Lost, TableLimit, Tied, TableLimitOrTied };
constexpr std::size_t kOutcomes = 4;  // the session's own; the last needs the count of losses

// Thrown where the simulated table's nearest_upper_multiple would raise:
// math.ceil of an infinite quotient (a chip so small that stake / chip
// overflows).
struct HalvingOverflow : std::runtime_error {
    HalvingOverflow() : std::runtime_error("the halving overflows") {}
};

struct State {
    double balance, bet, peak;
    std::int32_t loses, succ_wins;
    bool recovery;

    bool operator==(const State& s) const noexcept {
        return bits_of(balance) == bits_of(s.balance) && bits_of(bet) == bits_of(s.bet) &&
               bits_of(peak) == bits_of(s.peak) && loses == s.loses && succ_wins == s.succ_wins &&
               recovery == s.recovery;
    }
    std::uint64_t hash() const noexcept {
        const std::uint64_t counters = static_cast<std::uint64_t>(static_cast<std::uint32_t>(loses)) |
                                       static_cast<std::uint64_t>(static_cast<std::uint32_t>(succ_wins)) << 32;
        return mix(bits_of(balance) * 0x9E3779B97F4A7C15ull ^ bits_of(bet) * 0xC2B2AE3D27D4EB4Full ^
                   bits_of(peak) * 0x165667B19E3779F9ull ^ (counters << 1 | (recovery ? 1u : 0u)));
    }
};

struct End {
    double balance;
    Outcome outcome;
    bool operator==(const End& e) const noexcept {
        return bits_of(balance) == bits_of(e.balance) && outcome == e.outcome;
    }
    std::uint64_t hash() const noexcept { return mix(bits_of(balance) ^ outcome); }
};

// The session's rules over doubles. `Round` is round(x, 2) as Python does it.
template <double (*Round)(double)>
class Rules {
public:
    // Without `count_losses` the chain keeps only whether there were losses:
    // it then runs exactly as long, but cannot tell "Table Limit" from "Tied".
    Rules(const Session& s, bool count_losses)
        : s_(s),
          count_losses_(count_losses),
          base_stake_(Round(2.0 * s.base_unit)),
          // The table takes no chip the balance cannot cover, so a loss
          // limit beyond the balance acts as the balance: a session whose
          // stake the balance cannot cover ends there.
          floor_(std::max(s.initial_balance - s.max_loss, 0.0)),
          target_(s.initial_balance + s.goal) {
        // The first level where base_unit * 2 ** loses exceeds the table
        // maximum, and at least 1 so that "loses > 0" is kept.
        std::int32_t level = 0;
        while (!(std::ldexp(s.base_unit, level) > s.table_max)) ++level;
        most_loses_ = count_losses ? std::max<std::int32_t>(level, 1) : 1;
    }

    State start() const {
        const double balance = Round(s_.initial_balance);
        return {balance, base_stake_, Round(s_.initial_balance), 0, 0, false};
    }

    // The three stop rules of a betting round: the stake must fit above the
    // loss limit, the goal must still be ahead, and one position's stake
    // must be within the table maximum. The arguments enter unrounded.
    bool plays(const State& s) const {
        return s.balance >= floor_ + s.bet && s.balance < target_ && Round(s.bet / 2.0) <= s_.table_max;
    }

    Outcome outcome(const State& s) const {
        if (s.balance >= target_) return Won;
        if (s.balance < floor_ + Round(s.bet) && s.balance != s_.initial_balance) return Lost;
        if (!count_losses_) return TableLimitOrTied;
        if (std::ldexp(s_.base_unit, s.loses) > s_.table_max) return TableLimit;
        return Tied;
    }

    // The state after the spin, won or lost.
    State next(const State& s, bool won) const {
        State t = s;
        const double after_stake = Round(s.balance - s.bet);
        if (!won) {
            t.balance = after_stake;
            t.recovery = true;
            t.loses = std::min(s.loses + 1, most_loses_);
            t.succ_wins = 0;
            t.bet = Round(2.0 * s.bet);
            return t;
        }
        // The winning position pays back three times its half of the stake.
        t.balance = Round(after_stake + (3.0 * s.bet) / 2.0);
        const std::int32_t wins = s.succ_wins + 1;
        if (wins == 2 && s.loses > 0) {
            t.loses = 0;
            t.succ_wins = 0;
            step_back(t);
        } else if (wins == 1 && s.loses > 0) {
            t.succ_wins = 1;
            step_back(t);
        } else if (s.loses == 0 && wins <= s_.reset_on_wins && !s.recovery) {
            t.succ_wins = wins;
            t.bet = s.bet + base_stake_;  // not rounded, as the session adds it
        } else {
            step_back(t);
            t.succ_wins = 0;
            t.loses = 0;
        }
        return t;
    }

private:
    // Back to the base stake at a new peak, else half the stake per position
    // brought up to a multiple of the smallest chip the way the simulated
    // table's nearest_upper_multiple does.
    void step_back(State& t) const {
        if (t.balance >= t.peak) {
            t.peak = Round(t.balance);
            t.bet = base_stake_;
            t.recovery = false;
            return;
        }
        t.bet = halved(t.bet);
    }

    // A session meets few distinct stakes: each one's halving is kept.
    double halved(double bet) const {
        const std::uint64_t bits = bits_of(bet);
        Halving& h = halvings_[mix(bits) % halvings_.size()];
        if (h.known && h.bits == bits) return h.value;
        table::Ceiling failure;
        const double upper = table::nearest_upper_multiple(bet / 4.0, s_.smallest_chip, failure);
        if (failure != table::Ceiling::Ok) throw HalvingOverflow();
        h = Halving{bits, 2.0 * Round(upper), true};
        return h.value;
    }

    struct Halving {
        std::uint64_t bits;
        double value;
        bool known;
    };

    Session s_;
    bool count_losses_;
    double base_stake_, floor_, target_;
    std::int32_t most_loses_;
    mutable std::array<Halving, 64> halvings_{};
};

struct Result {
    std::array<double, kOutcomes> outcomes;
    double expected_spins, expected_staked, expected_final_balance;
    std::vector<std::pair<double, double>> final_balances;  // ascending balance, probability
    std::array<std::uint64_t, 3> spins;                     // median, 90th and 99th percentile, or kBeyondSpins
    double playing_after_cap;                               // still going after kMostSpins spins
    std::size_t states;
};

constexpr double kSpinLevels[3] = {0.5, 0.9, 0.99};

// The chain from the session's start; its ends told apart by balance and
// outcome.
template <double (*Round)(double), class Pace>
Graph explore(const Rules<Round>& rules, std::size_t max_states, std::vector<End>& ends, Pace& pace) {
    Interner<State> states;
    Interner<End> end_index;
    std::vector<std::int32_t> pending;
    Graph g;
    auto link = [&](const State& s) -> Link {
        if (!rules.plays(s)) {
            const auto [number, fresh] = end_index.intern(End{s.balance, rules.outcome(s)});
            if (fresh && states.size() + end_index.size() > max_states) throw TooManyStates(max_states);
            return end_link(static_cast<std::size_t>(number));
        }
        const auto [number, fresh] = states.intern(s);
        if (fresh) {
            if (states.size() + end_index.size() > max_states) throw TooManyStates(max_states);
            g.add_state(s.balance);
            pending.push_back(number);
        }
        return number;
    };
    g.start = link(rules.start());
    while (!pending.empty()) {
        const auto k = static_cast<std::size_t>(pending.back());
        pending.pop_back();
        const State s = states[k];
        const Link win = link(rules.next(s, true));
        const Link loss = link(rules.next(s, false));
        g.win[k] = win;
        g.loss[k] = loss;
        g.bet[k] = s.bet;
        pace.step(1);
    }
    g.ends = end_index.size();
    ends.clear();
    for (std::size_t e = 0; e < end_index.size(); ++e) ends.push_back(end_index[e]);
    return g;
}

// The probability of every final balance, equal balances of different
// outcomes together.
inline std::vector<std::pair<double, double>> final_balances(const std::vector<End>& ends, const Visits& v) {
    std::vector<std::pair<double, double>> out;
    for (std::size_t e = 0; e < ends.size(); ++e) out.emplace_back(ends[e].balance, v.end[e]);
    std::sort(out.begin(), out.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kept > 0 && out[kept - 1].first == out[i].first) {
            out[kept - 1].second += out[i].second;
        } else {
            out[kept++] = out[i];
        }
    }
    out.resize(kept);
    return out;
}

template <double (*Round)(double), class Pace>
Result solve(const Session& session, std::size_t max_states, Pace& pace) {
    Result r{};
    std::vector<End> ends;
    Graph g = explore(Rules<Round>(session, false), max_states, ends, pace);
    const SpinQuantiles spins_at = spin_quantiles_within(g, kSpinLevels, kMostSpins, pace);
    std::copy(spins_at.spins.begin(), spins_at.spins.end(), r.spins.begin());
    r.playing_after_cap = spins_at.playing;
    if (std::any_of(ends.begin(), ends.end(), [](const End& e) { return e.outcome == TableLimitOrTied; })) {
        g = Graph();
        g = explore(Rules<Round>(session, true), max_states, ends, pace);
    }
    const Visits v = solve_visits(g, pace);
    Sum spins, staked, final_balance;
    std::array<Sum, kOutcomes + 1> outcomes;  // the last stays empty: the chain that counts decides
    for (std::size_t i = 0; i < g.size(); ++i) {
        spins.add(v.state[i]);
        staked.add(v.state[i] * g.bet[i]);
    }
    for (std::size_t e = 0; e < ends.size(); ++e) {
        outcomes[ends[e].outcome].add(v.end[e]);
        final_balance.add(v.end[e] * ends[e].balance);
    }
    for (std::size_t o = 0; o < kOutcomes; ++o) r.outcomes[o] = outcomes[o].value();
    r.expected_spins = spins.value();
    r.expected_staked = staked.value();
    r.expected_final_balance = final_balance.value();
    r.final_balances = final_balances(ends, v);
    r.states = g.size() + g.ends;
    return r;
}

}  // namespace odds::live
