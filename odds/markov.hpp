// Absorbing Markov chains of a session on a fair single-zero wheel: every
// state places one stake, wins with 24/37 and loses with 13/37, and goes on
// to another state or to an end. Pure C++, no Python: the module runs it with
// the interpreter's lock released and hands it a pacer (`pace.step(work)`,
// called every so often, which may throw to abandon the solve: Ctrl-C).
//
// What is solved is the expected number of visits of every state, starting
// from the first: the probability of every end, the expected spins, stakes
// and final balance are sums over it. The states are taken one strongly
// connected component at a time, upstream first, so a chain without cycles
// is solved in one pass. A component with cycles (rounding lets a balance
// recur, halving brings a stake back) whose cycles all pass through a few of
// its states is solved outright through those. Any other small one is
// iterated with Gauss-Seidel sweeps. In a large one the sweeps alternate with
// an aggregation step, which sums the visits of the states that share a range
// of balances, solves that small chain of ranges exactly and scales every
// state of a range to its solved total: the sweeps settle the states of one
// range among themselves, the aggregation moves the visits between ranges,
// which the sweeps alone do only a few balances per sweep (the error travels
// against the sweep order one step per sweep, some thousands of sweeps for
// the long-lived chains). Every iteration stops on a bound of its error from
// its observed rate of convergence, or at its rounding noise; the aggregation
// is then finished by corrections from an exactly computed residual.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace odds {

constexpr double kWin = 24.0 / 37.0;  // any two dozens or two columns hold 24 of the 37 pockets
constexpr double kLoss = 13.0 / 37.0;

// The largest amount the solvers take. An amount up to it is a whole number
// of cents far below 2**53 / 100, so its cents, and the sums and stakes
// the sessions form from such amounts, stay where a double follows them.
constexpr double kLargestAmount = 1e13;

// Thrown when the chain has more states than the caller allows.
struct TooManyStates : std::runtime_error {
    explicit TooManyStates(std::size_t limit_)
        : std::runtime_error("more than the allowed number of states"), limit(limit_) {}
    std::size_t limit;
};

// Thrown when some states can never reach an end: the session can go on
// forever (a stake of zero leaves everything as it was).
struct NeverEnds : std::runtime_error {
    NeverEnds() : std::runtime_error("the session can go on forever") {}
};

// A successor: a state (>= 0) or an end, ends numbered from 0 and stored as
// -1 - end.
using Link = std::int32_t;
constexpr Link end_link(std::size_t end) noexcept { return -1 - static_cast<Link>(end); }
constexpr bool is_end(Link link) noexcept { return link < 0; }
constexpr std::size_t end_of(Link link) noexcept { return static_cast<std::size_t>(-1 - link); }

struct Graph {
    Link start = 0;
    std::vector<Link> win, loss;  // per state
    std::vector<double> bet;      // the stake the state places
    std::vector<double> balance;  // groups states for the aggregation
    std::size_t ends = 0;

    std::size_t size() const noexcept { return win.size(); }
    void add_state(double state_balance) {
        win.push_back(end_link(0));
        loss.push_back(end_link(0));
        bet.push_back(0.0);
        balance.push_back(state_balance);
    }
};

// Sums that keep the error of one addition (Neumaier's): the totals below
// add up to a million small terms.
class Sum {
public:
    void add(double x) noexcept {
        const double t = sum_ + x;
        compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const noexcept { return sum_ + compensation_; }

private:
    double sum_ = 0.0, compensation_ = 0.0;
};

struct Visits {
    std::vector<double> state;  // expected visits of each state
    std::vector<double> end;    // probability of ending in each end
};

namespace detail {

// The states grouped by strongly connected component, components upstream
// first, and within one component in reverse order of finishing in the depth
// first search: close to the order in which visits flow. Tarjan's algorithm,
// without recursion.
struct Components {
    std::vector<std::int32_t> order;  // all states
    std::vector<std::size_t> begin;   // component c is order[begin[c], begin[c + 1])
};

template <class Pace>
Components components(const Graph& g, Pace& pace) {
    const std::size_t n = g.size();
    std::vector<std::int32_t> number(n, -1), low(n), component_of(n, -1), stack, finished;
    std::vector<char> on_stack(n, 0);
    struct Frame {
        std::int32_t state, next_edge;
    };
    std::vector<Frame> frames;
    std::int32_t counter = 0, count = 0;
    finished.reserve(n);
    for (std::size_t root = 0; root < n; ++root) {
        if (number[root] != -1) continue;
        const auto r = static_cast<std::int32_t>(root);
        frames.push_back({r, 0});
        number[root] = low[root] = counter++;
        stack.push_back(r);
        on_stack[root] = 1;
        while (!frames.empty()) {
            Frame& f = frames.back();
            const auto v = static_cast<std::size_t>(f.state);
            if (f.next_edge < 2) {
                const Link w = f.next_edge++ == 0 ? g.win[v] : g.loss[v];
                if (is_end(w)) continue;
                const auto u = static_cast<std::size_t>(w);
                if (number[u] == -1) {
                    number[u] = low[u] = counter++;
                    stack.push_back(w);
                    on_stack[u] = 1;
                    frames.push_back({w, 0});
                } else if (on_stack[u]) {
                    low[v] = std::min(low[v], number[u]);
                }
                continue;
            }
            frames.pop_back();
            finished.push_back(static_cast<std::int32_t>(v));
            pace.step(1);
            if (!frames.empty()) {
                auto& parent = low[static_cast<std::size_t>(frames.back().state)];
                parent = std::min(parent, low[v]);
            }
            if (low[v] != number[v]) continue;
            std::int32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                on_stack[static_cast<std::size_t>(w)] = 0;
                component_of[static_cast<std::size_t>(w)] = count;
            } while (static_cast<std::size_t>(w) != v);
            ++count;
        }
    }
    // Tarjan numbers components downstream first: reverse them, and place
    // the states by falling finishing time.
    Components out;
    out.begin.assign(static_cast<std::size_t>(count) + 1, 0);
    for (std::size_t v = 0; v < n; ++v) ++out.begin[static_cast<std::size_t>(count - 1 - component_of[v]) + 1];
    for (std::size_t c = 0; c < static_cast<std::size_t>(count); ++c) out.begin[c + 1] += out.begin[c];
    std::vector<std::size_t> fill(out.begin.begin(), out.begin.end() - 1);
    out.order.resize(n);
    for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        const auto c = static_cast<std::size_t>(count - 1 - component_of[static_cast<std::size_t>(*it)]);
        out.order[fill[c]++] = *it;
    }
    return out;
}

// Where each state's visits come from: predecessors with the chance of the
// step, in compressed rows.
struct Predecessors {
    std::vector<std::size_t> begin;  // n + 1
    std::vector<std::int32_t> from;
    std::vector<double> chance;
};

inline Predecessors predecessors(const Graph& g) {
    const std::size_t n = g.size();
    Predecessors p;
    p.begin.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_end(g.win[i])) ++p.begin[static_cast<std::size_t>(g.win[i]) + 1];
        if (!is_end(g.loss[i])) ++p.begin[static_cast<std::size_t>(g.loss[i]) + 1];
    }
    for (std::size_t i = 0; i < n; ++i) p.begin[i + 1] += p.begin[i];
    std::vector<std::size_t> fill(p.begin.begin(), p.begin.end() - 1);
    p.from.resize(p.begin[n]);
    p.chance.resize(p.begin[n]);
    for (std::size_t i = 0; i < n; ++i) {
        for (const auto& [link, chance] : {std::pair{g.win[i], kWin}, std::pair{g.loss[i], kLoss}}) {
            if (is_end(link)) continue;
            const std::size_t at = fill[static_cast<std::size_t>(link)]++;
            p.from[at] = static_cast<std::int32_t>(i);
            p.chance[at] = chance;
        }
    }
    return p;
}

// Dense LU with partial pivoting, for the small systems: a block's cut, the
// chain of balance ranges.
class DenseLu {
public:
    void factor(std::vector<double> a, std::size_t n) {
        n_ = n;
        lu_ = std::move(a);
        pivot_.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t p = k;
            for (std::size_t i = k + 1; i < n; ++i)
                if (std::fabs(lu_[i * n + k]) > std::fabs(lu_[p * n + k])) p = i;
            pivot_[k] = p;
            if (p != k) std::swap_ranges(&lu_[k * n], &lu_[k * n] + n, &lu_[p * n]);
            const double* row = &lu_[k * n];
            for (std::size_t i = k + 1; i < n; ++i) {
                double* target = &lu_[i * n];
                const double f = target[k] /= row[k];
                if (f != 0.0)
                    for (std::size_t j = k + 1; j < n; ++j) target[j] -= f * row[j];
            }
        }
    }
    void solve(std::vector<double>& x) const noexcept {
        const std::size_t n = n_;
        for (std::size_t k = 0; k < n; ++k) std::swap(x[k], x[pivot_[k]]);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) x[i] -= lu_[i * n + j] * x[j];
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = i + 1; j < n; ++j) x[i] -= lu_[i * n + j] * x[j];
            x[i] /= lu_[i * n + i];
        }
    }

private:
    std::size_t n_ = 0;
    std::vector<double> lu_;
    std::vector<std::size_t> pivot_;
};

// One component as a linear system over its own states, in sweep order:
//     x[j] * stay[j] = inflow[j] + sum over internal predecessors i of chance * x[i]
// where stay is 1 less the chance of a step from j back to j.
struct Block {
    std::span<const std::int32_t> members;
    std::vector<double> inflow, stay, leave;  // leave: 1 / stay
    std::vector<double> exits;                // the chance of a step to an end or out of the block
    std::vector<std::size_t> begin;  // internal predecessors, by local index
    std::vector<std::int32_t> from;
    std::vector<double> chance;

    std::size_t size() const noexcept { return members.size(); }

    // One Gauss-Seidel sweep: the sum of the changes and the new total
    // (plain sums: they only measure progress).
    std::pair<double, double> sweep(std::vector<double>& x) const noexcept {
        double change = 0.0, sum = 0.0;
        for (std::size_t j = 0; j < members.size(); ++j) {
            double v = inflow[j];
            for (std::size_t e = begin[j]; e < begin[j + 1]; ++e) v += chance[e] * x[static_cast<std::size_t>(from[e])];
            v *= leave[j];
            change += std::fabs(v - x[j]);
            sum += v;
            x[j] = v;
        }
        return {change, sum};
    }
};

// `local` maps a state to its index in the block, -1 outside it. The inflow
// comes from the states upstream, whose visits are final.
inline Block make_block(const Graph& g, const Predecessors& p, std::span<const std::int32_t> members,
                        std::vector<std::int32_t>& local, const std::vector<double>& visits) {
    Block b;
    b.members = members;
    const std::size_t m = members.size();
    for (std::size_t j = 0; j < m; ++j) local[static_cast<std::size_t>(members[j])] = static_cast<std::int32_t>(j);
    b.inflow.assign(m, 0.0);
    b.stay.assign(m, 1.0);
    b.begin.assign(m + 1, 0);
    bool leaves = false;
    for (std::size_t j = 0; j < m; ++j) {
        const auto s = static_cast<std::size_t>(members[j]);
        if (g.start == members[j]) b.inflow[j] = 1.0;
        for (std::size_t e = p.begin[s]; e < p.begin[s + 1]; ++e) {
            const auto i = static_cast<std::size_t>(p.from[e]);
            if (local[i] < 0) {
                b.inflow[j] += p.chance[e] * visits[i];
            } else if (i == s) {
                b.stay[j] -= p.chance[e];
            } else {
                b.from.push_back(local[i]);
                b.chance.push_back(p.chance[e]);
            }
        }
        b.begin[j + 1] = b.from.size();
    }
    b.exits.assign(m, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        const auto s = static_cast<std::size_t>(members[j]);
        for (const auto& [next, chance] : {std::pair{g.win[s], kWin}, std::pair{g.loss[s], kLoss}})
            if (is_end(next) || local[static_cast<std::size_t>(next)] < 0) b.exits[j] += chance;
        leaves = leaves || b.exits[j] > 0.0;
    }
    for (std::size_t j = 0; j < m; ++j) local[static_cast<std::size_t>(members[j])] = -1;
    if (!leaves) throw NeverEnds();
    b.leave.resize(m);
    for (std::size_t j = 0; j < m; ++j) b.leave[j] = 1.0 / b.stay[j];
    return b;
}

// The states of a block that a sweep computes from a value it has not yet
// updated: the heads of the edges that run against the sweep order. Once
// their values are known, one sweep gives every value exactly.
inline std::vector<std::int32_t> cut_of(const Block& b) {
    std::vector<std::int32_t> cut;
    for (std::size_t j = 0; j < b.size(); ++j) {
        for (std::size_t e = b.begin[j]; e < b.begin[j + 1]; ++e) {
            if (static_cast<std::size_t>(b.from[e]) > j) {
                cut.push_back(static_cast<std::int32_t>(j));
                break;
            }
        }
    }
    return cut;
}

// The cut's work (its coefficients over the block and its dense system)
// against some hundred sweeps, what a slowly converging block takes; and its
// coefficients kept to 64 MB.
inline bool cut_pays(const Block& b, const std::vector<std::int32_t>& cut) {
    const double k = static_cast<double>(cut.size()), m = static_cast<double>(b.size() + b.from.size());
    constexpr double kMostCoefficients = 8.0 * 1024 * 1024;
    return k * m + k * k * k / 3 <= 100 * m && (k + 1) * static_cast<double>(b.size()) <= kMostCoefficients;
}

// A block with a small cut, solved outright: one sweep with the cut's values
// left as unknowns gives every value as an affine function of them; the
// cut's own equations then form a small dense system. That system is solved
// without a subtraction, as in Grassmann, Taksar and Heyman's elimination:
// each diagonal is the chance of leaving its cut state for another one or
// for good (summed from the flows, not 1 less the chance of coming back),
// and elimination keeps those sums. In a long-lived chain the chance of
// coming back is 1 less a millionth, and the subtraction would lose six
// digits of every figure.
inline void solve_by_cut(const Block& b, const std::vector<std::int32_t>& cut, std::vector<double>& x) {
    const std::size_t m = b.size(), k = cut.size(), width = k + 1;  // the last column: the constant
    std::vector<std::int32_t> column(m, -1);
    for (std::size_t c = 0; c < k; ++c) column[static_cast<std::size_t>(cut[c])] = static_cast<std::int32_t>(c);
    std::vector<double> coefficient(m * width, 0.0);
    // escape[d]: the flow from a visit of cut state d that ends or leaves the
    // block before it meets a cut state.
    std::vector<double> escape(k, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        double* row = &coefficient[j * width];
        if (column[j] >= 0) {
            row[static_cast<std::size_t>(column[j])] = 1.0;
        } else {
            row[k] = b.inflow[j];
            for (std::size_t e = b.begin[j]; e < b.begin[j + 1]; ++e) {
                const double* from = &coefficient[static_cast<std::size_t>(b.from[e]) * width];
                for (std::size_t c = 0; c < width; ++c) row[c] += b.chance[e] * from[c];
            }
            for (std::size_t c = 0; c < width; ++c) row[c] *= b.leave[j];
        }
        if (b.exits[j] > 0.0)
            for (std::size_t c = 0; c < k; ++c) escape[c] += b.exits[j] * row[c];
    }
    // For each state t of the cut: stay[t] x[t] - sum of chance * x[i] = inflow[t],
    // its diagonal left to the sums below.
    std::vector<double> a(k * k, 0.0), rhs(k, 0.0);
    for (std::size_t c = 0; c < k; ++c) {
        const auto t = static_cast<std::size_t>(cut[c]);
        rhs[c] = b.inflow[t];
        for (std::size_t e = b.begin[t]; e < b.begin[t + 1]; ++e) {
            const double* from = &coefficient[static_cast<std::size_t>(b.from[e]) * width];
            for (std::size_t d = 0; d < k; ++d) a[c * k + d] += b.chance[e] * from[d];  // flow from d into c
            rhs[c] += b.chance[e] * from[k];
        }
    }
    // a[c][d], c != d: the flow from d into c, all >= 0; the diagonal: escape[d]
    // and the flows from d into the cut states not yet eliminated.
    auto diagonal = [&](std::size_t d, std::size_t first) {
        double v = escape[d];
        for (std::size_t c = first; c < k; ++c)
            if (c != d) v += a[c * k + d];
        return v;
    };
    std::vector<double> pivot(k);
    for (std::size_t p = 0; p < k; ++p) {
        pivot[p] = diagonal(p, p + 1);
        if (!(pivot[p] > 0.0)) throw NeverEnds();
        for (std::size_t i = p + 1; i < k; ++i) {
            const double f = a[i * k + p] / pivot[p];
            if (f == 0.0) continue;
            // a[i][i] too, which nothing reads: the loop stays branch-free.
            for (std::size_t j = p + 1; j < k; ++j) a[i * k + j] += f * a[p * k + j];
            rhs[i] += f * rhs[p];
        }
        for (std::size_t j = p + 1; j < k; ++j) escape[j] += a[p * k + j] * escape[p] / pivot[p];
    }
    for (std::size_t p = k; p-- > 0;) {
        double v = rhs[p];
        for (std::size_t j = p + 1; j < k; ++j) v += a[p * k + j] * rhs[j];
        rhs[p] = v / pivot[p];
    }
    for (std::size_t j = 0; j < m; ++j) {
        const double* row = &coefficient[j * width];
        double v = row[k];
        for (std::size_t c = 0; c < k; ++c) v += row[c] * rhs[c];
        x[j] = v;
    }
}

// When to stop iterating: once the observed rate bounds the remaining error
// (a geometric tail: change * rate / (1 - rate), with the slowest of the last
// few rates) below a part in 1e15 of the total, or once the changes are down
// to the iteration's rounding noise (`floor`, relative to the total) and
// have stopped falling. Changes that stop falling above that noise mean a
// fault in the solver: it gives up rather than iterate for ever.
class Convergence {
public:
    static constexpr double kTolerance = 1e-15;
    static constexpr int kPatience = 32;
    static constexpr int kGiveUp = 4000;

    explicit Convergence(double floor) : floor_(floor) {}

    bool done(double change, double total) {
        if (!(total > 0.0) || change == 0.0) return true;
        const double rate = previous_ > 0.0 ? change / previous_ : 1.0;
        const double worst = std::max({rate, rates_[0], rates_[1]});
        rates_[1] = rates_[0];
        rates_[0] = rate;
        previous_ = change;
        if (worst < 1.0 && change * worst / (1.0 - worst) <= kTolerance * total) return true;
        if (change < 0.99 * best_) {
            best_ = change;
            since_best_ = 0;
            return false;
        }
        ++since_best_;
        if (best_ <= floor_ * total && since_best_ >= kPatience) return true;
        if (since_best_ >= kGiveUp) throw std::runtime_error("the solver did not converge");
        return false;
    }

private:
    double floor_;
    double previous_ = 0.0, best_ = HUGE_VAL;
    double rates_[2] = {1.0, 1.0};
    int since_best_ = 0;
};

// A sweep's own rounding: every state's new value is good to a few units in
// the last place.
constexpr double kSweepFloor = 1e-13;
// The aggregation step's: the chain of ranges is solved only as well as its
// condition allows.
constexpr double kAggregationFloor = 1e-11;

// The iteration limit: far beyond what any chain here needs, so that only a
// fault in the solver reaches it.
constexpr int kMostIterations = 10'000'000;

template <class Pace>
void sweep_to_convergence(const Block& b, std::vector<double>& x, Pace& pace, int most = kMostIterations) {
    Convergence convergence(kSweepFloor);
    for (int sweep = 0; sweep < most; ++sweep) {
        const auto [change, sum] = b.sweep(x);
        pace.step(b.size() + b.from.size());
        if (convergence.done(change, sum)) return;
    }
    if (most == kMostIterations) throw std::runtime_error("the solver did not converge");
}

// The aggregation step of a large component: its states grouped into ranges
// of balance, each range holding about the same number of states and every
// balance in one range only.
class Aggregation {
public:
    static constexpr std::size_t kRanges = 512;
    // A factorisation serves a few iterations: the ranges' chain changes
    // little from one to the next, and refinement absorbs the difference.
    static constexpr int kRefinements = 6;

    Aggregation(const Graph& g, const Block& b) : block_(b) {
        const std::size_t m = b.size();
        std::vector<std::int32_t> by_balance(m);
        for (std::size_t j = 0; j < m; ++j) by_balance[j] = static_cast<std::int32_t>(j);
        auto balance = [&](std::int32_t j) { return g.balance[static_cast<std::size_t>(b.members[static_cast<std::size_t>(j)])]; };
        std::sort(by_balance.begin(), by_balance.end(),
                  [&](auto x, auto y) { return balance(x) < balance(y) || (balance(x) == balance(y) && x < y); });
        range_.resize(m);
        const std::size_t per_range = (m + kRanges - 1) / kRanges;
        std::size_t ranges = 0, in_range = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const bool same_balance = k > 0 && balance(by_balance[k]) == balance(by_balance[k - 1]);
            if (k == 0 || (in_range >= per_range && !same_balance)) {
                ++ranges;
                in_range = 0;
            }
            range_[static_cast<std::size_t>(by_balance[k])] = ranges - 1;
            ++in_range;
        }
        ranges_ = ranges;
        members_.assign(ranges, 0);
        inflow_.assign(ranges, 0.0);
        for (std::size_t j = 0; j < m; ++j) {
            ++members_[range_[j]];
            inflow_[range_[j]] += b.inflow[j];
        }
        source_range_.resize(b.from.size());
        for (std::size_t e = 0; e < b.from.size(); ++e) source_range_[e] = range_[static_cast<std::size_t>(b.from[e])];
    }

    std::size_t ranges() const noexcept { return ranges_; }

    // Scales every range of `x` to the visits that the chain of ranges,
    // weighted by `x` within each range, gives it.
    void correct(std::vector<double>& x) {
        const std::size_t n = ranges_, m = block_.size();
        std::vector<double> mass(n, 0.0), weight(m);
        for (std::size_t j = 0; j < m; ++j) mass[range_[j]] += x[j];
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t r = range_[j];
            weight[j] = mass[r] > 0.0 ? x[j] / mass[r] : 1.0 / static_cast<double>(members_[r]);
        }
        // Row r: what reaches range r for one visit to each range.
        coarse_.assign(n * n, 0.0);
        for (std::size_t r = 0; r < n; ++r) coarse_[r * n + r] = 1.0;
        for (std::size_t j = 0; j < m; ++j) {
            double* row = &coarse_[range_[j] * n];
            row[range_[j]] -= (1.0 - block_.stay[j]) * weight[j];
            for (std::size_t e = block_.begin[j]; e < block_.begin[j + 1]; ++e)
                row[source_range_[e]] -= block_.chance[e] * weight[static_cast<std::size_t>(block_.from[e])];
        }
        const std::vector<double> solved = solve(coarse_, inflow_);
        for (std::size_t j = 0; j < m; ++j) x[j] = weight[j] * solved[range_[j]];
        weight_ = std::move(weight);
    }

    // Once `correct` has settled: the error left is the rounding of the
    // ranges' own solve, which scaling whole visits cannot undo. Its residual,
    // computed with the error of every product and sum kept, summed over each
    // range and solved by the ranges' chain, corrects it by the small
    // difference alone. Returns the size of the correction.
    double refine(std::vector<double>& x) {
        const std::size_t m = block_.size();
        std::vector<double> residual(ranges_, 0.0);
        for (std::size_t j = 0; j < m; ++j) residual[range_[j]] += exact_residual(j, x);
        const std::vector<double> correction = solve(coarse_, residual);
        double size = 0.0;
        for (std::size_t j = 0; j < m; ++j) {
            const double dx = weight_[j] * correction[range_[j]];
            x[j] += dx;
            size += std::fabs(dx);
        }
        return size;
    }

private:
    // inflow + sum of chance * x[i] - stay * x[j], for state j, as if in exact
    // arithmetic and then rounded once.
    double exact_residual(std::size_t j, const std::vector<double>& x) const noexcept {
        double sum = block_.inflow[j], error = 0.0;
        auto add = [&](double a, double b) {
            const double product = a * b;
            const double t = sum + product;
            const double b_part = t - sum;
            error += (sum - (t - b_part)) + (product - b_part) + std::fma(a, b, -product);
            sum = t;
        };
        for (std::size_t e = block_.begin[j]; e < block_.begin[j + 1]; ++e)
            add(block_.chance[e], x[static_cast<std::size_t>(block_.from[e])]);
        add(-block_.stay[j], x[j]);
        return sum + error;
    }

    // a x = b, by the current factorisation refined against `a`, or by a new
    // one when refinement does not settle.
    std::vector<double> solve(const std::vector<double>& a, const std::vector<double>& b) {
        const std::size_t n = ranges_;
        if (factored_) {
            std::vector<double> x(n, 0.0), residual = b;
            for (int step = 0; step < kRefinements; ++step) {
                std::vector<double> dx = residual;
                lu_.solve(dx);
                double change = 0.0, size = 0.0;
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] += dx[i];
                    change += std::fabs(dx[i]);
                    size += std::fabs(x[i]);
                }
                if (change <= 1e-15 * size) return x;
                for (std::size_t i = 0; i < n; ++i) {
                    double r = b[i];
                    for (std::size_t k = 0; k < n; ++k) r -= a[i * n + k] * x[k];
                    residual[i] = r;
                }
            }
        }
        lu_.factor(a, n);
        factored_ = true;
        std::vector<double> x = b;
        lu_.solve(x);
        return x;
    }

    const Block& block_;
    std::vector<std::size_t> range_, members_, source_range_;
    std::vector<double> inflow_, coarse_, weight_;
    std::size_t ranges_ = 0;
    DenseLu lu_;
    bool factored_ = false;
};

// Components this large, spread over enough balances, take the aggregation.
constexpr std::size_t kAggregateFrom = 4096;
constexpr std::size_t kFewestRanges = 16;
constexpr int kPolishingSweeps = 64;
constexpr int kRefinements = 8;
constexpr int kSweepsPerRefinement = 4;

template <class Pace>
void aggregate_to_convergence(const Graph& g, const Block& b, std::vector<double>& x, Pace& pace) {
    Aggregation aggregation(g, b);
    if (aggregation.ranges() < kFewestRanges) return sweep_to_convergence(b, x, pace);
    b.sweep(x);
    Convergence convergence(kAggregationFloor);
    for (int iteration = 0; iteration < kMostIterations; ++iteration) {
        aggregation.correct(x);
        // What the sweep still moves after the correction measures progress.
        const auto [change, sum] = b.sweep(x);
        pace.step(3 * (b.size() + b.from.size()) + aggregation.ranges() * aggregation.ranges());
        if (convergence.done(change, sum)) {
            for (int round = 0; round < kRefinements; ++round) {
                const double size = aggregation.refine(x);
                for (int sweep = 0; sweep < kSweepsPerRefinement; ++sweep) b.sweep(x);
                pace.step(kSweepsPerRefinement * (b.size() + b.from.size()));
                if (size <= Convergence::kTolerance * sum) break;
            }
            // Plain sweeps settle what is left among neighbouring states.
            return sweep_to_convergence(b, x, pace, kPolishingSweeps);
        }
    }
    throw std::runtime_error("the solver did not converge");
}

// The chance of every state spin by spin, from the first. The states are
// renumbered in order of the first spin that can reach them, so that spin k
// only visits the prefix that can hold any chance yet; every end is one
// extra state past the others, whose chance is what ends on the spin.
class Lengths {
public:
    explicit Lengths(const Graph& g) {
        const std::size_t n = g.size();
        std::vector<std::int32_t> order{g.start}, number(n, -1);
        reach_.push_back(1);  // reach_[k]: the states that k spins can reach
        number[static_cast<std::size_t>(g.start)] = 0;
        for (std::size_t head = 0; head < order.size(); ++head) {
            if (head == reach_.back()) reach_.push_back(order.size());
            const auto s = static_cast<std::size_t>(order[head]);
            for (Link next : {g.win[s], g.loss[s]}) {
                if (is_end(next) || number[static_cast<std::size_t>(next)] >= 0) continue;
                number[static_cast<std::size_t>(next)] = static_cast<std::int32_t>(order.size());
                order.push_back(next);
            }
        }
        const auto ended = static_cast<std::uint32_t>(n);
        auto renumbered = [&](Link l) { return is_end(l) ? ended : static_cast<std::uint32_t>(number[static_cast<std::size_t>(l)]); };
        win_.resize(n);
        loss_.resize(n);
        for (std::size_t j = 0; j < n; ++j) {
            const auto s = static_cast<std::size_t>(order[j]);
            win_[j] = renumbered(g.win[s]);
            loss_[j] = renumbered(g.loss[s]);
        }
        if (!all_end(n)) throw NeverEnds();
        now_.assign(n + 1, 0.0);
        next_.assign(n + 1, 0.0);
        now_[0] = 1.0;
    }

    // One more spin; the chance that the session ends on it.
    double spin() noexcept {
        ++spins_;
        const std::size_t deepest = reach_.size() - 1;
        const std::size_t holding = reach_[std::min<std::size_t>(spins_ - 1, deepest)];
        const std::size_t upcoming = reach_[std::min<std::size_t>(spins_, deepest)];
        const std::size_t ended = win_.size();
        // `next_` was emptied as it was read on the spin before.
        next_[ended] = 0.0;
        for (std::size_t i = 0; i < holding; ++i) {
            const double mass = now_[i];
            now_[i] = 0.0;
            next_[win_[i]] += kWin * mass;
            next_[loss_[i]] += kLoss * mass;
        }
        std::swap(now_, next_);
        work_ = holding + upcoming;
        return now_[ended];
    }

    // Whether any state still holds a chance.
    bool going() const noexcept {
        return std::any_of(now_.begin(), now_.end() - 1, [](double x) { return x > 0.0; });
    }

    std::size_t work() const noexcept { return work_; }

    // The chance that the session is still going.
    double playing() const noexcept {
        Sum left;
        for (std::size_t i = 0; i + 1 < now_.size(); ++i) left.add(now_[i]);
        return left.value();
    }

private:
    // Whether an end is reachable from every state: carried forward, a chance
    // that can never end would keep the count of spins going for ever.
    bool all_end(std::size_t n) const {
        std::vector<std::size_t> begin(n + 2, 0);
        for (std::size_t j = 0; j < n; ++j) {
            ++begin[win_[j] + 1];
            ++begin[loss_[j] + 1];
        }
        for (std::size_t j = 0; j <= n; ++j) begin[j + 1] += begin[j];
        std::vector<std::uint32_t> before(begin[n + 1]);
        std::vector<std::size_t> fill(begin.begin(), begin.end() - 1);
        for (std::size_t j = 0; j < n; ++j) {
            before[fill[win_[j]]++] = static_cast<std::uint32_t>(j);
            before[fill[loss_[j]]++] = static_cast<std::uint32_t>(j);
        }
        std::vector<char> seen(n + 1, 0);
        std::vector<std::uint32_t> queue{static_cast<std::uint32_t>(n)};
        seen[n] = 1;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            for (std::size_t e = begin[queue[head]]; e < begin[queue[head] + 1]; ++e) {
                if (seen[before[e]]) continue;
                seen[before[e]] = 1;
                queue.push_back(before[e]);
            }
        }
        return queue.size() == n + 1;
    }

    std::vector<std::size_t> reach_;
    std::vector<std::uint32_t> win_, loss_;
    std::vector<double> now_, next_;
    std::uint64_t spins_ = 0;
    std::size_t work_ = 0;
};

}  // namespace detail

// Expected visits of every state from g.start, and the chance of every end.
// `pace.step(work)` is called every so often with the work done since; it
// may throw to abandon the solve.
template <class Pace>
Visits solve_visits(const Graph& g, Pace& pace) {
    Visits out;
    out.state.assign(g.size(), 0.0);
    out.end.assign(g.ends, 0.0);
    if (is_end(g.start)) {
        out.end[end_of(g.start)] = 1.0;
        return out;
    }
    const detail::Components parts = detail::components(g, pace);
    const detail::Predecessors p = detail::predecessors(g);
    std::vector<std::int32_t> local(g.size(), -1);
    std::vector<double> x;
    for (std::size_t c = 0; c + 1 < parts.begin.size(); ++c) {
        const std::span<const std::int32_t> members(parts.order.data() + parts.begin[c],
                                                    parts.begin[c + 1] - parts.begin[c]);
        const detail::Block b = detail::make_block(g, p, members, local, out.state);
        x.assign(b.size(), 0.0);
        const std::vector<std::int32_t> cut = detail::cut_of(b);
        if (detail::cut_pays(b, cut)) {
            detail::solve_by_cut(b, cut, x);
        } else if (b.size() >= detail::kAggregateFrom) {
            detail::aggregate_to_convergence(g, b, x, pace);
        } else {
            detail::sweep_to_convergence(b, x, pace);
        }
        for (std::size_t j = 0; j < b.size(); ++j) out.state[static_cast<std::size_t>(members[j])] = x[j];
        pace.step(b.size() + b.from.size());
    }
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (is_end(g.win[i])) out.end[end_of(g.win[i])] += kWin * out.state[i];
        if (is_end(g.loss[i])) out.end[end_of(g.loss[i])] += kLoss * out.state[i];
    }
    return out;
}

// The spins the length distribution follows at most: its work is the
// spins times the states, and the longest-lived chains (a goal far off, a
// loss limit further still) take billions of spins to play out.
constexpr std::uint64_t kMostSpins = 10'000'000;
// A level the session does not reach within the spins followed.
constexpr std::uint64_t kBeyondSpins = ~std::uint64_t{0};

struct SpinQuantiles {
    std::vector<std::uint64_t> spins;  // per level; kBeyondSpins for one not reached
    double playing = 0.0;              // the chance of a session still going after the last spin followed
};

// The least k, up to `most_spins`, such that the session has ended within k
// spins with at least the chance levels[i], for ascending levels below 1.
template <class Pace>
SpinQuantiles spin_quantiles_within(const Graph& g, std::span<const double> levels, std::uint64_t most_spins,
                                    Pace& pace) {
    SpinQuantiles q;
    std::vector<std::uint64_t>& out = q.spins;
    out.assign(levels.size(), 0);
    if (is_end(g.start) || levels.empty()) return q;
    detail::Lengths lengths(g);
    Sum ended;
    std::size_t reached = 0;
    std::uint64_t last = 0;  // the last spin on which the session could end
    for (std::uint64_t k = 1; reached < levels.size(); ++k) {
        if (k > most_spins) {
            q.playing = lengths.playing();
            while (reached < levels.size()) out[reached++] = kBeyondSpins;
            break;
        }
        const double ends = lengths.spin();
        if (ends > 0.0) last = k;
        ended.add(ends);
        pace.step(lengths.work());
        while (reached < levels.size() && ended.value() >= levels[reached]) out[reached++] = k;
        // Nothing left to end: a level not met is short only by rounding.
        if (k % 256 == 0 && !lengths.going())
            while (reached < levels.size()) out[reached++] = last;
    }
    return q;
}

// The same within kMostSpins, without the chance left.
template <class Pace>
std::vector<std::uint64_t> spin_quantiles(const Graph& g, std::span<const double> levels, Pace& pace) {
    return spin_quantiles_within(g, levels, kMostSpins, pace).spins;
}

}  // namespace odds
