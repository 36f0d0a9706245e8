/*
 * Solves small dense linear systems in two steps: factor replaces a row-major n by n matrix with
 * its triangular factors and records the row swaps, then solve applies both to a right-hand side
 * in place, as often as needed.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

namespace odds::markov {

// Dense LU with partial pivoting, for the aggregation's small chain of
// balance ranges (a block's cut has an elimination of its own).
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
            // Whole rows move, stored multipliers included, so solve can make every swap before it
            // substitutes.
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
        // The swaps run in factor's order, each on the result of the last: pivots 1, 2, 2 turn (a,
        // b, c) into (b, c, a).
        for (std::size_t k = 0; k < n; ++k) std::swap(x[k], x[pivot_[k]]);
        // No division here: the lower factor's diagonal is an implied 1, its place holding the
        // upper factor's.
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

}  // namespace odds::markov
