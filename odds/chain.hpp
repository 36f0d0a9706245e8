// The offline session as an absorbing Markov chain on a fair single-zero
// wheel, solved exactly. Pure C++: the states are the simulator's own
// (balance as it holds and rounds it, losses since the last reset, whether
// one win has followed them), reached with the simulator's arithmetic and
// its rules of play (rules/offline.hpp). test_odds.py holds the chain
// to the same rules written in plain Python and solved in rationals, and
// test_odds_validation.py to the simulator over every spin sequence of
// small sessions.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/doubles.hpp"
#include "odds/interner.hpp"
#include "odds/markov/graph.hpp"
#include "odds/markov/sum.hpp"
#include "odds/markov/visits.hpp"
#include "rules/offline.hpp"

namespace odds {

struct Session {
    double base_unit, initial_balance, goal, max_loss;
};

struct Solution {
    double probability;  // of ending with the goal reached
    double expected_spins;
    double expected_staked;  // total of all stakes placed
    double expected_final_balance;
    std::size_t states;
};

// Thrown when the session reaches a stake that the simulator cannot form:
// base_unit * 2 ** k with k past doubles::kLargestExponent (1023) needs a
// float of 2 ** 1024 or more, and the simulator raises OverflowError there.
struct StakeOverflow : std::runtime_error {
    StakeOverflow() : std::runtime_error("the stake overflows") {}
};

// One spin from a state of the session, in the simulator's arithmetic:
// whether it is played, its stake, and the balance after a loss and after a
// win. `Round` is the simulator's round-to-2-decimals.
struct Spin {
    bool played;
    double bet, after_loss, after_win;
};

template <double (*Round)(double)>
Spin spin(const Session& s, double balance, std::int32_t loses) {
    const std::int32_t exponent = offline_rules::stake_exponent(loses);
    if (exponent > doubles::kLargestExponent) throw StakeOverflow();
    // Exact in a double for every stake the limits let the session place.
    const double bet = std::ldexp(s.base_unit, exponent);
    if (!offline_rules::plays(balance, (s.initial_balance - s.max_loss) + bet, s.initial_balance + s.goal))
        return {false, bet, balance, balance};
    const double after_stake = Round(balance - bet);
    return {true, bet, after_stake, Round(after_stake + (3.0 * bet) / 2.0)};
}

template <double (*Round)(double)>
class Chain {
public:
    Chain(const Session& s, std::size_t max_states) : s_(s), max_states_(max_states) {}

    template <class Pace>
    Solution solve(Pace& pace) {
        explore(pace);
        const Graph g = graph();
        const Visits v = solve_visits(g, pace);
        const double target = s_.initial_balance + s_.goal;
        Sum probability, spins, staked, final_balance;
        for (std::size_t i = 0; i < g.size(); ++i) {
            spins.add(v.state[i]);
            staked.add(v.state[i] * g.bet[i]);
        }
        for (std::size_t e = 0; e < end_balance_.size(); ++e) {
            if (offline_rules::reached_goal(end_balance_[e], target)) probability.add(v.end[e]);
            final_balance.add(v.end[e] * end_balance_[e]);
        }
        return {probability.value(), spins.value(), staked.value(), final_balance.value(), nodes_.size()};
    }

private:
    struct Key {
        double balance;
        std::int32_t loses;
        std::int32_t succ_wins;  // 0 or 1, and kept only with loses > 0: only then does it decide anything
        bool operator==(const Key& k) const noexcept {
            return bits_of(balance) == bits_of(k.balance) && loses == k.loses && succ_wins == k.succ_wins;
        }
        std::uint64_t hash() const noexcept {
            return mix(bits_of(balance) ^
                       mix(static_cast<std::uint64_t>(loses) * 2 + static_cast<std::uint64_t>(succ_wins)));
        }
    };

    struct Node {
        Link win = end_link(0), loss = end_link(0);  // indices into nodes_ until graph()
        double bet = 0.0;
        bool plays = false;
    };

    std::int32_t intern(double balance, std::int32_t loses, std::int32_t succ_wins) {
        const auto [number, fresh] = index_.intern(Key{balance, loses, loses > 0 ? succ_wins : 0});
        if (fresh) {
            if (index_.size() > max_states_) throw TooManyStates(max_states_);
            nodes_.emplace_back();
            pending_.push_back(number);
        }
        return number;
    }

    // The state a spin from `from` leads to: the balance it leaves, and the
    // counters moved on by the session's progression.
    std::int32_t next(const Key& from, bool won, double balance) {
        std::int32_t loses = from.loses, succ_wins = from.succ_wins;
        offline_rules::after_spin(won, loses, succ_wins);
        return intern(balance, loses, succ_wins);
    }

    template <class Pace>
    void explore(Pace& pace) {
        intern(Round(s_.initial_balance), 0, 0);
        while (!pending_.empty()) {
            const auto i = static_cast<std::size_t>(pending_.back());
            pending_.pop_back();
            const Key k = index_[i];
            const Spin spun = spin<Round>(s_, k.balance, k.loses);
            pace.step(1);
            if (!spun.played) continue;  // the session ends here
            const std::int32_t win = next(k, true, spun.after_win);
            const std::int32_t loss = next(k, false, spun.after_loss);
            nodes_[i] = Node{win, loss, spun.bet, true};
        }
    }

    // The states that play become the chain's states, the others its ends.
    Graph graph() {
        Graph g;
        std::vector<Link> as(nodes_.size());
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (nodes_[i].plays) {
                as[i] = static_cast<Link>(g.size());
                g.add_state(index_[i].balance);
            } else {
                as[i] = end_link(end_balance_.size());
                end_balance_.push_back(index_[i].balance);
            }
        }
        g.ends = end_balance_.size();
        g.start = as[0];
        for (std::size_t i = 0; i < nodes_.size(); ++i) {
            if (!nodes_[i].plays) continue;
            const auto s = static_cast<std::size_t>(as[i]);
            g.win[s] = as[static_cast<std::size_t>(nodes_[i].win)];
            g.loss[s] = as[static_cast<std::size_t>(nodes_[i].loss)];
            g.bet[s] = nodes_[i].bet;
        }
        return g;
    }

    Session s_;
    std::size_t max_states_;
    Interner<Key> index_;
    std::vector<Node> nodes_;
    std::vector<std::int32_t> pending_;
    std::vector<double> end_balance_;
};

}  // namespace odds
