// The expected number of visits of every state of a chain, starting from the
// first: the probability of every end, the expected spins, stakes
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

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "odds/markov/aggregation.hpp"
#include "odds/markov/block.hpp"
#include "odds/markov/components.hpp"
#include "odds/markov/cut.hpp"
#include "odds/markov/graph.hpp"
#include "odds/markov/sweeps.hpp"

namespace odds {

struct Visits {
    std::vector<double> state;  // expected visits of each state
    std::vector<double> end;    // probability of ending in each end
};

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
    const markov::Components parts = markov::components(g, pace);
    const markov::Predecessors p = markov::predecessors(g);
    std::vector<std::int32_t> local(g.size(), -1);
    std::vector<double> x;
    for (std::size_t c = 0; c + 1 < parts.begin.size(); ++c) {
        const std::span<const std::int32_t> members(parts.order.data() + parts.begin[c],
                                                    parts.begin[c + 1] - parts.begin[c]);
        const markov::Block b = markov::make_block(g, p, members, local, out.state);
        x.assign(b.size(), 0.0);
        const std::vector<std::int32_t> cut = markov::cut_of(b);
        if (markov::cut_pays(b, cut)) {
            markov::solve_by_cut(b, cut, x);
        } else if (b.size() >= markov::kAggregateFrom) {
            markov::aggregate_to_convergence(g, b, x, pace);
        } else {
            markov::sweep_to_convergence(b, x, pace);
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

}  // namespace odds
