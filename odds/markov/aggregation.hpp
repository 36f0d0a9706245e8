// Sweeps alternating with an aggregation over ranges of balance, for the
// large components.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "odds/markov/block.hpp"
#include "odds/markov/dense_lu.hpp"
#include "odds/markov/graph.hpp"
#include "odds/markov/sweeps.hpp"

namespace odds::markov {

// The aggregation step's own rounding: the chain of ranges is solved only as
// well as its condition allows.
constexpr double kAggregationFloor = 1e-11;

// The aggregation step of a large component: its states grouped into ranges
// of balance, each range holding about the same number of states and every
// balance in one range only.
class Aggregation {
public:
    static constexpr std::size_t kRanges = 512;
    // A factorisation serves a few iterations: the ranges' chain changes
    // little from one to the next, and refinement absorbs the difference.
    static constexpr int kRefinementStepsPerSolve = 6;

    Aggregation(const Graph& g, const Block& b) : block_(b) {
        const std::size_t m = b.size();
        std::vector<std::int32_t> by_balance(m);
        for (std::size_t j = 0; j < m; ++j) by_balance[j] = static_cast<std::int32_t>(j);
        auto balance = [&](std::int32_t j) {
            return g.balance[static_cast<std::size_t>(b.members[static_cast<std::size_t>(j)])];
        };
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
            for (int step = 0; step < kRefinementStepsPerSolve; ++step) {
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
constexpr int kExactResidualRounds = 8;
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
            for (int round = 0; round < kExactResidualRounds; ++round) {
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

}  // namespace odds::markov
