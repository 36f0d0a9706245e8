// Gauss-Seidel sweeps, and when an iteration has converged. The stopping
// rule is shared: the ceiling's sweeps over a plan's values stop by it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "odds/markov/block.hpp"

namespace odds::markov {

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

}  // namespace odds::markov
