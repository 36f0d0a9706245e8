// A component solved outright through the few states that all its cycles
// pass through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "odds/markov/block.hpp"
#include "odds/markov/graph.hpp"

namespace odds::markov {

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

}  // namespace odds::markov
