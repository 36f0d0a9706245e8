// The best that any staking plan can do on a fair single-zero wheel: the
// greatest chance of reaching a goal before a loss limit, one bet per spin,
// every stake a whole number of the smallest chip within the table's limit
// for its bet. Pure C++, no Python, paced like the chains of odds/markov/.
//
// The balance moves on the lattice of smallest chips, so a state is a whole
// number: the chips of room above the loss limit. Room 0 to `goal + room at
// the start`, exclusive, and everything at or past the goal is "Won". The
// optimal values are found by value iteration, which comes close, then by
// policy iteration: each policy's values solved by Gauss-Seidel sweeps to
// their rounding noise (the values of every state are wanted, which the
// visits of odds/markov/visits.hpp, counted from one start, do not give),
// and the policy improved where another bet is better by more than a tie.
// Where the limits leave only small stakes the chain is long-lived and the
// sweeps settle it too slowly: its values are then solved outright, by an
// elimination that subtracts nothing (see `solve_outright`).
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "odds/markov/sweeps.hpp"
#include "odds/pool.hpp"

namespace odds::ceiling {

struct Bet {
    const char* name;
    std::int32_t pockets;  // of the 37 that win it
    std::int32_t pays;     // chips won per chip of stake
    std::int32_t risk;     // chips lost per chip of stake: the positions covered
    std::size_t limit;     // which of the table's seven limits holds a position
};

// In the order of the table's limits; the strategy's own bet last: the same
// stake on two dozens (or two columns), one wins twice its stake and the
// other loses its own.
constexpr std::size_t kBets = 8;
constexpr std::size_t kLimits = 7;
constexpr std::array<Bet, kBets> kBet = {{
    {"straight", 1, 35, 1, 0},
    {"split", 2, 17, 1, 1},
    {"street", 3, 11, 1, 2},
    {"corner", 4, 8, 1, 3},
    {"six line", 6, 5, 1, 4},
    {"dozen", 12, 2, 1, 5},
    {"even chance", 18, 1, 1, 6},
    {"two dozens", 24, 1, 2, 5},
}};
constexpr std::int32_t kMostPays = 35;

// Values within this of the best count as equal: far above the rounding of
// the solved values, far below any difference a player could see.
constexpr double kTie = 1e-12;

// A pass over the rooms is shared out over threads where the pool finds it
// long enough, in tasks of this many rooms; a stake weighs about this long.
constexpr std::size_t kRoomsPerTask = 64;
constexpr pool::Time kTimePerStake{0.6};

struct Problem {
    std::int64_t room;                     // chips above the loss limit at the start
    std::int64_t goal;                     // chips to win
    std::array<std::int64_t, kBets> most;  // the largest stake per position, 0 where the bet is not offered
};

struct Action {
    std::int8_t bet = -1;  // -1: no stake is possible, the plan ends "Lost"
    std::int32_t stake = 0;
};

struct Result {
    std::vector<Action> plan;  // by room, 0 to goal + room - 1
    double probability = 0.0, expected_spins = 0.0;
    double expected_gain = 0.0;  // chips, the final balance less the start
    std::size_t states = 0;      // the rooms at which a stake is possible
    std::vector<char> reached;   // by room: whether the plan can bring the session there
};

namespace detail {

class Process {
public:
    explicit Process(const Problem& p) : p_(p), n_(static_cast<std::size_t>(p.room + p.goal)) {
        for (std::size_t b = 0; b < kBets; ++b) {
            win_[b] = kBet[b].pockets / 37.0;
            loss_[b] = (37 - kBet[b].pockets) / 37.0;
        }
    }

    std::size_t size() const noexcept { return n_; }

    // The largest stake worth weighing of bet b at room i: within the limit,
    // leaving the balance at or above the loss limit if it loses, and no
    // larger than reaches the goal (a larger one only loses more).
    std::int64_t most_stake(std::size_t b, std::size_t i) const noexcept {
        const auto to_goal = static_cast<std::int64_t>(n_ - i);
        return std::min(
            {p_.most[b], static_cast<std::int64_t>(i) / kBet[b].risk, (to_goal + kBet[b].pays - 1) / kBet[b].pays});
    }

    // What bet b with stake s at room i is worth against the values v
    // (v past the goal holding the worth of a win there).
    double worth(const std::vector<double>& v, std::size_t b, std::size_t i, std::int64_t s) const noexcept {
        return win_[b] * v[i + static_cast<std::size_t>(s * kBet[b].pays)] +
               loss_[b] * v[i - static_cast<std::size_t>(s * kBet[b].risk)];
    }

    // The best action at room i, and its worth: of the actions within a tie
    // of the best, the first in a fixed order, the bets as listed and each
    // bet's stakes rising. With `keep` the current action stays unless the
    // best is better than it by more than a tie.
    std::pair<Action, double> best(const std::vector<double>& v, std::size_t i, const Action* keep,
                                   std::size_t& work) const noexcept {
        std::array<double, kBets> most_of{};
        double most = -1.0;
        for (std::size_t b = 0; b < kBets; ++b) {
            most_of[b] = -1.0;
            const std::int64_t top = most_stake(b, i);
            if (top <= 0) continue;
            most_of[b] = best_worth(v, b, i, top);
            most = std::max(most, most_of[b]);
            work += static_cast<std::size_t>(top);
        }
        if (most < 0.0) return {Action{}, 0.0};
        if (keep != nullptr && keep->bet >= 0) {
            const double kept = worth(v, static_cast<std::size_t>(keep->bet), i, keep->stake);
            if (!(most > kept + kTie)) return {*keep, kept};
        }
        for (std::size_t b = 0; b < kBets; ++b) {
            if (most_of[b] < most - kTie) continue;
            const std::int64_t top = most_stake(b, i);
            for (std::int64_t s = 1; s <= top; ++s) {
                const double value = worth(v, b, i, s);
                if (value >= most - kTie)
                    return {Action{static_cast<std::int8_t>(b), static_cast<std::int32_t>(s)}, value};
            }
        }
        return {Action{}, 0.0};  // not reached: the best is among them
    }

    // The greatest worth of bet b at room i over stakes 1 to top: the inner
    // loop of every pass, kept free of branches.
    double best_worth(const std::vector<double>& v, std::size_t b, std::size_t i, std::int64_t top) const noexcept {
        const double w = win_[b], l = loss_[b];
        const auto up = static_cast<std::size_t>(kBet[b].pays), down = static_cast<std::size_t>(kBet[b].risk);
        const double* win_at = v.data() + i;
        const double* loss_at = v.data() + i;
        double m0 = -1.0, m1 = -1.0;
        const auto n = static_cast<std::size_t>(top);
        std::size_t s = 1;
        for (; s + 1 <= n; s += 2) {
            const double x0 = w * win_at[s * up] + l * loss_at[-static_cast<std::ptrdiff_t>(s * down)];
            const double x1 = w * win_at[(s + 1) * up] + l * loss_at[-static_cast<std::ptrdiff_t>((s + 1) * down)];
            m0 = x0 > m0 ? x0 : m0;
            m1 = x1 > m1 ? x1 : m1;
        }
        if (s <= n) {
            const double x0 = w * win_at[s * up] + l * loss_at[-static_cast<std::ptrdiff_t>(s * down)];
            m0 = x0 > m0 ? x0 : m0;
        }
        return std::max(m0, m1);
    }

    double win_chance(std::size_t b) const noexcept { return win_[b]; }
    double loss_chance(std::size_t b) const noexcept { return loss_[b]; }

private:
    Problem p_;
    std::size_t n_;
    std::array<double, kBets> win_{}, loss_{};
};

// ---- A plan's values solved outright. ----

// Sweeps first: past this many, a plan's chain is long-lived (small stakes
// far from both ends; the tables' own sessions take a few hundred) and is
// solved outright where that fits the bounds below, and so is every later
// plan of the same problem.
constexpr int kOutrightAfter = 4000;
// The elimination's rows are kept to 64 MB and its work to a second or so.
constexpr std::size_t kMostEntries = std::size_t{8} << 20;
constexpr double kMostWork = 1e9;

// The rows of the elimination in room order: row i spans the rooms from
// its loss (`low`) to the furthest room any row it is combined with reaches
// (`high`), and fill stays within that span.
struct Envelope {
    std::vector<std::size_t> low, high, offset;
    std::size_t entries = 0;
    double work = 0.0;  // multiply-adds of the elimination
};

inline bool active(const std::vector<Action>& plan, std::size_t i) noexcept { return i > 0 && plan[i].bet >= 0; }

inline std::pair<std::size_t, std::size_t> moves(const Action& a, std::size_t i) noexcept {
    const auto b = static_cast<std::size_t>(a.bet);
    const auto s = static_cast<std::size_t>(a.stake);
    return {i + s * static_cast<std::size_t>(kBet[b].pays), i - s * static_cast<std::size_t>(kBet[b].risk)};
}

// The spans, or none where they pass the bounds.
inline bool envelope_of(const std::vector<Action>& plan, std::size_t n, Envelope& e) {
    e.low.assign(n, 0);
    e.high.assign(n, 0);
    e.offset.assign(n, 0);
    for (std::size_t i = 1; i < n; ++i) {
        if (!active(plan, i)) continue;
        const auto [up, down] = moves(plan[i], i);
        std::size_t low = active(plan, down) ? down : i, high = up < n && active(plan, up) ? up : i;
        for (std::size_t k = low; k < i; ++k) {
            if (!active(plan, k)) continue;
            high = std::max(high, e.high[k]);
            e.work += static_cast<double>(e.high[k] - k);
        }
        e.low[i] = low;
        e.high[i] = high;
        e.offset[i] = e.entries;
        e.entries += high - low + 1;
        if (e.entries > kMostEntries || e.work > kMostWork) return false;
    }
    return true;
}

// v = reward + win * v[up] + loss * v[down] over the rooms that place a
// stake, by Gaussian elimination in room order as in Grassmann, Taksar and
// Heyman's: every coefficient is a chance, every pivot the chance of
// leaving its room for a later one or for an end, summed from the flows
// rather than 1 less the chance of coming back (in a long-lived chain that
// is 1 less a millionth, and the subtraction would lose six digits), so no
// step subtracts. `end` as for plan_values.
template <class Reward, class End, class Pace>
std::vector<double> solve_outright(const Process& process, const std::vector<Action>& plan, std::size_t past,
                                   const Envelope& e, Reward reward, End end, Pace& pace) {
    const std::size_t n = process.size();
    std::vector<double> v(n + past), rows(e.entries, 0.0), constant(n, 0.0), escape(n, 0.0), leave(n, 0.0);
    for (std::size_t i = 0; i < n + past; ++i) v[i] = i < n && active(plan, i) ? 0.0 : end(i);
    for (std::size_t i = 1; i < n; ++i) {
        if (!active(plan, i)) continue;
        double* row = rows.data() + e.offset[i];  // row[j - low]: the coefficient of room j
        const std::size_t low = e.low[i];
        const auto b = static_cast<std::size_t>(plan[i].bet);
        const auto [up, down] = moves(plan[i], i);
        double c = reward(plan[i]), exit = 0.0;
        for (const auto& [to, chance] :
             {std::pair{up, process.win_chance(b)}, std::pair{down, process.loss_chance(b)}}) {
            if (to < n && active(plan, to)) {
                row[to - low] += chance;
            } else {
                c += chance * v[to];
                exit += chance;
            }
        }
        std::size_t work = 0;
        for (std::size_t k = low; k < i; ++k) {
            if (!active(plan, k) || row[k - low] == 0.0) continue;
            const double f = row[k - low] / leave[k];
            const double* from = rows.data() + e.offset[k];
            const std::size_t from_low = e.low[k];
            // Row i's own room too, which nothing reads: the loop stays branch-free.
            for (std::size_t j = k + 1; j <= e.high[k]; ++j) row[j - low] += f * from[j - from_low];
            c += f * constant[k];
            exit += f * escape[k];
            work += e.high[k] - k;
        }
        double later = 0.0;
        for (std::size_t j = i + 1; j <= e.high[i]; ++j) later += row[j - low];
        constant[i] = c;
        escape[i] = exit;
        leave[i] = exit + later;
        if (!(leave[i] > 0.0)) throw std::runtime_error("the solver did not converge");
        pace.step(work + 1);
    }
    for (std::size_t i = n; i-- > 1;) {
        if (!active(plan, i)) continue;
        const double* row = rows.data() + e.offset[i];
        double x = constant[i];
        for (std::size_t j = i + 1; j <= e.high[i]; ++j) x += row[j - e.low[i]] * v[j];
        v[i] = x / leave[i];
        pace.step(e.high[i] - i + 1);
    }
    return v;
}

// How a problem's plans are evaluated: by sweeps until one proves
// long-lived, outright from then on.
struct Evaluation {
    bool outright = false;
};

// Values over rooms 0 to n - 1 and `past` rooms beyond the goal.
inline std::vector<double> values(std::size_t n, std::size_t past, double lost, double won) {
    std::vector<double> v(n, lost);
    v.insert(v.end(), past, won);
    return v;
}

// The values of a fixed plan: v = reward + win * v[up] + loss * v[down],
// by Gauss-Seidel sweeps to their rounding, up and down by turns: upwards a
// run of losses is settled in one sweep, downwards a run of wins, and plans
// of long sessions (small stakes on long odds, under a table limit) lose
// mostly, which sweeps from the goal down alone take thousands to settle.
// `end` gives the value of a room at or past the goal and of one without a
// stake; `warm`, values to start from.
template <class Reward, class End, class Pace>
std::vector<double> plan_values(const Process& process, const std::vector<Action>& plan, std::size_t past,
                                Reward reward, End end, Pace& pace, Evaluation& evaluation,
                                const std::vector<double>* warm = nullptr) {
    const std::size_t n = process.size();
    Envelope envelope;
    if (evaluation.outright && envelope_of(plan, n, envelope))
        return solve_outright(process, plan, past, envelope, reward, end, pace);
    std::vector<double> v(n + past);
    for (std::size_t i = 0; i < n + past; ++i) v[i] = i < n && plan[i].bet >= 0 ? (warm ? (*warm)[i] : 0.0) : end(i);
    odds::markov::Convergence convergence(odds::markov::kSweepFloor);
    for (int sweep = 0; sweep < odds::markov::kMostIterations; ++sweep) {
        double change = 0.0, total = 0.0;
        for (std::size_t k = 1; k < n; ++k) {
            const std::size_t i = sweep % 2 == 0 ? k : n - k;
            const Action a = plan[i];
            if (a.bet < 0) continue;
            const auto b = static_cast<std::size_t>(a.bet);
            const auto s = static_cast<std::size_t>(a.stake);
            const double x = reward(a) + process.win_chance(b) * v[i + s * static_cast<std::size_t>(kBet[b].pays)] +
                             process.loss_chance(b) * v[i - s * static_cast<std::size_t>(kBet[b].risk)];
            change += std::fabs(x - v[i]);
            total += std::fabs(x);
            v[i] = x;
        }
        pace.step(n);
        if (convergence.done(change, total)) return v;
        if (sweep + 1 == kOutrightAfter && !evaluation.outright && envelope_of(plan, n, envelope)) {
            evaluation.outright = true;
            return solve_outright(process, plan, past, envelope, reward, end, pace);
        }
    }
    throw std::runtime_error("the solver did not converge");
}

// One pass over every room against fixed values: each room's best action
// (with `keep`, its current one unless the best beats it by more than a
// tie). The rooms are independent, so a large pass is shared out over
// threads; the calling thread alone paces. Whether any action changed.
template <class Pace>
bool improve(const Process& process, const std::vector<double>& v, std::vector<Action>& plan, bool keep,
             std::size_t work, Pace& pace) {
    // A pass as a whole weighs `work` stakes.
    const std::size_t n = process.size();
    const unsigned threads =
        pool::threads_for(static_cast<double>(work) * kTimePerStake, (n + kRoomsPerTask - 1) / kRoomsPerTask);
    std::atomic<std::size_t> next{1};
    std::atomic<bool> changed{false};
    auto run = [&](bool own) {
        std::size_t done = 0;
        bool moved = false;
        for (std::size_t from; (from = next.fetch_add(kRoomsPerTask)) < n;) {
            for (std::size_t i = from; i < std::min(n, from + kRoomsPerTask); ++i) {
                if (plan[i].bet < 0) continue;
                const Action a = process.best(v, i, keep ? &plan[i] : nullptr, done).first;
                moved = moved || a.bet != plan[i].bet || a.stake != plan[i].stake;
                plan[i] = a;
            }
            if (own) pace.step(std::exchange(done, 0));
        }
        if (moved) changed.store(true);
    };
    // The helpers leave after the rooms they hold.
    pool::side_by_side(threads, run, [&]() noexcept { next.store(n); });
    return changed.load();
}

// The rooms the plan can bring the session to from the start.
inline std::vector<char> reached(const std::vector<Action>& plan, std::size_t start) {
    std::vector<char> seen(plan.size(), 0);
    std::vector<std::size_t> pending{start};
    seen[start] = 1;
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        const Action a = plan[i];
        if (a.bet < 0) continue;
        const auto b = static_cast<std::size_t>(a.bet);
        const auto s = static_cast<std::size_t>(a.stake);
        const std::size_t up = i + s * static_cast<std::size_t>(kBet[b].pays);
        const std::size_t down = i - s * static_cast<std::size_t>(kBet[b].risk);
        for (std::size_t to : {up, down}) {
            if (to >= plan.size() || seen[to]) continue;
            seen[to] = 1;
            pending.push_back(to);
        }
    }
    return seen;
}

}  // namespace detail

// Value iteration: a few sweeps from the goal down, while the largest
// change is above this; policy iteration then finishes.
constexpr double kCloseEnough = 1e-2;
constexpr int kMostValueSweeps = 4;
constexpr int kMostPolicySteps = 256;

template <class Pace>
Result solve(const Problem& p, Pace& pace) {
    Result r;
    if (p.goal <= 0) {  // "Won" before any stake
        r.probability = 1.0;
        return r;
    }
    if (p.room <= 0) return r;  // no stake is possible: "Lost"
    const detail::Process process(p);
    const std::size_t n = process.size();
    const auto start = static_cast<std::size_t>(p.room);
    std::size_t work = 0;
    if (process.best(detail::values(n, kMostPays, 0.0, 1.0), start, nullptr, work).first.bet < 0) return r;
    // Past the goal: the largest stake worth weighing wins at most one
    // stake's pay beyond it.
    constexpr std::size_t past = kMostPays;
    std::vector<double> v = detail::values(n, past, 0.0, 1.0);
    std::vector<Action> plan(n);

    for (int sweep = 0; sweep < kMostValueSweeps; ++sweep) {
        double change = 0.0;
        for (std::size_t i = n; i-- > 1;) {
            const auto [a, value] = process.best(v, i, nullptr, work);
            if (a.bet < 0) continue;
            change = std::max(change, value - v[i]);
            v[i] = value;
            plan[i] = a;
            pace.step(std::exchange(work, 0));
        }
        if (change <= kCloseEnough) break;
    }
    std::size_t pass_work = 0;
    for (std::size_t i = 1; i < n; ++i)
        for (std::size_t b = 0; b < kBets; ++b)
            pass_work += static_cast<std::size_t>(std::max<std::int64_t>(process.most_stake(b, i), 0));

    auto lost_or_won = [&](std::size_t i) { return i < n ? 0.0 : 1.0; };
    auto none = [](const Action&) { return 0.0; };
    detail::Evaluation evaluation;
    for (int step = 0; step < kMostPolicySteps; ++step) {
        v = detail::plan_values(process, plan, past, none, lost_or_won, pace, evaluation, &v);
        if (!detail::improve(process, v, plan, true, pass_work, pace)) break;
    }

    // The plan given: at every room the first of the best actions against
    // the optimal values, in the fixed order of `best`.
    detail::improve(process, v, plan, false, pass_work, pace);
    v = detail::plan_values(process, plan, past, none, lost_or_won, pace, evaluation, &v);
    r.probability = v[start];
    auto spin = [](const Action&) { return 1.0; };
    auto ended = [](std::size_t) { return 0.0; };
    r.expected_spins = detail::plan_values(process, plan, past, spin, ended, pace, evaluation)[start];
    auto gain = [&](std::size_t i) { return static_cast<double>(i) - static_cast<double>(p.room); };
    r.expected_gain = detail::plan_values(process, plan, past, none, gain, pace, evaluation)[start];
    r.states =
        static_cast<std::size_t>(std::count_if(plan.begin(), plan.end(), [](const Action& a) { return a.bet >= 0; }));
    r.reached = detail::reached(plan, start);
    r.plan = std::move(plan);
    return r;
}

}  // namespace odds::ceiling
