// The distribution of a session's length in spins.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "odds/markov/graph.hpp"
#include "odds/markov/sum.hpp"

namespace odds {
namespace markov {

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
        auto renumbered = [&](Link l) {
            return is_end(l) ? ended : static_cast<std::uint32_t>(number[static_cast<std::size_t>(l)]);
        };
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

}  // namespace markov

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
    markov::Lengths lengths(g);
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

}  // namespace odds
