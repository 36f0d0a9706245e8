// One strongly connected component as a linear system over its states.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "odds/markov/graph.hpp"

namespace odds::markov {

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

// One component as a linear system over its own states, in sweep order:
//     x[j] * stay[j] = inflow[j] + sum over internal predecessors i of chance * x[i]
// where stay is 1 less the chance of a step from j back to j.
struct Block {
    std::span<const std::int32_t> members;
    std::vector<double> inflow, stay, leave;  // leave: 1 / stay
    std::vector<double> exits;                // the chance of a step to an end or out of the block
    std::vector<std::size_t> begin;           // internal predecessors, by local index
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

}  // namespace odds::markov
