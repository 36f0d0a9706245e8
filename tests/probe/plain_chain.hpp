// The benchmark's reference for the exact offline solver: the solver it
// replaced, its way of solving kept as it was but for a time budget, on the
// session, the rules of play and the errors of the exact solver's chain
// (odds/chain.hpp, rules/offline.hpp). It solves every state's
// four figures with Gauss-Seidel sweeps over each cycle in the order the
// states were found, until nothing moves by more than 1e-15. Test-only,
// built into the probe module; never shipped.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "odds/chain.hpp"
#include "rules/offline.hpp"

namespace plain {

// The session, its figures, its errors, one spin's arithmetic and the
// wheel's odds are the exact solver's; only the way of solving is the old one.
using odds::kLoss;
using odds::kWin;
using odds::Session;
using odds::Solution;
using odds::StakeOverflow;
using odds::TooManyStates;

// `Round` is the simulator's round-to-2-decimals.
template <double (*Round)(double)>
class Chain {
public:
    Chain(const Session& s, std::size_t max_states, double seconds)
        : s_(s),
          max_states_(max_states),
          deadline_(std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds))) {}

    // Whether every cycle settled before the budget ran out, and the sweeps made.
    bool converged = true;
    long long sweeps = 0;

    Solution solve() {
        explore();
        order_and_solve();
        const Node& start = nodes_[0];
        return {start.p, start.spins, start.staked, start.final_balance, nodes_.size()};
    }

private:
    static constexpr int kTerminal = -1;

    struct Node {
        double balance;
        std::int32_t loses;
        std::int32_t one_win;  // succ_wins, kept only with loses > 0: only then does it decide anything
        std::int32_t win = kTerminal, loss = kTerminal;
        double bet = 0.0;
        double p = 0.0, spins = 0.0, staked = 0.0, final_balance = 0.0;
    };

    struct Key {
        std::uint64_t bits;
        std::int64_t tag;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            std::uint64_t h =
                k.bits * 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(k.tag) + 0x632BE59BD9B4E019ull);
            h ^= h >> 29;
            return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
        }
    };

    static Key key(double balance, int loses, int one_win) {
        std::uint64_t bits;
        const double b = balance == 0.0 ? 0.0 : balance;  // -0.0 and 0.0 behave alike from here on
        std::memcpy(&bits, &b, sizeof bits);
        return {bits, static_cast<std::int64_t>(loses) * 2 + one_win};
    }

    int intern(double balance, std::int32_t loses, std::int32_t succ_wins) {
        const std::int32_t one_win = loses > 0 ? succ_wins : 0;
        auto [it, fresh] = index_.try_emplace(key(balance, loses, one_win), static_cast<int>(nodes_.size()));
        if (fresh) {
            if (nodes_.size() >= max_states_) throw TooManyStates(max_states_);
            nodes_.push_back(Node{balance, loses, one_win});
            pending_.push_back(it->second);
        }
        return it->second;
    }

    // The state a spin from `from` leads to, by the session's progression.
    int next(const Node& from, bool won, double balance) {
        std::int32_t loses = from.loses, succ_wins = from.one_win;
        offline_rules::after_spin(won, loses, succ_wins);
        return intern(balance, loses, succ_wins);
    }

    void explore() {
        intern(Round(s_.initial_balance), 0, 0);
        while (!pending_.empty()) {
            const int i = pending_.back();
            pending_.pop_back();
            const Node from = nodes_[i];
            const odds::Spin spun = odds::spin<Round>(s_, from.balance, from.loses);
            if (!spun.played) continue;  // the session ends here
            const int win = next(from, true, spun.after_win);
            const int loss = next(from, false, spun.after_loss);
            nodes_[i].bet = spun.bet;
            nodes_[i].win = win;
            nodes_[i].loss = loss;
        }
    }

    // Tarjan's strongly connected components, without recursion. Components
    // come out sinks first, so each is solved once everything it leads to is.
    void order_and_solve() {
        const int n = static_cast<int>(nodes_.size());
        std::vector<int> low(n), number(n, -1), stack, component;
        std::vector<char> on_stack(n, 0);
        struct Frame {
            int node, next_edge;
        };
        std::vector<Frame> frames;
        int counter = 0;
        for (int root = 0; root < n; ++root) {
            if (number[root] != -1) continue;
            frames.push_back({root, 0});
            number[root] = low[root] = counter++;
            stack.push_back(root);
            on_stack[root] = 1;
            while (!frames.empty()) {
                Frame& f = frames.back();
                const int v = f.node;
                const int edges[2] = {nodes_[v].win, nodes_[v].loss};
                if (f.next_edge < 2) {
                    const int w = edges[f.next_edge++];
                    if (w == kTerminal) continue;
                    if (number[w] == -1) {
                        number[w] = low[w] = counter++;
                        stack.push_back(w);
                        on_stack[w] = 1;
                        frames.push_back({w, 0});
                    } else if (on_stack[w]) {
                        low[v] = std::min(low[v], number[w]);
                    }
                    continue;
                }
                frames.pop_back();
                if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
                if (low[v] != number[v]) continue;
                component.clear();
                int w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    on_stack[w] = 0;
                    component.push_back(w);
                } while (w != v);
                solve_component(component);
            }
        }
    }

    void set_terminal(Node& node) const {
        node.p = offline_rules::reached_goal(node.balance, s_.initial_balance + s_.goal) ? 1.0 : 0.0;
        node.spins = 0.0;
        node.staked = 0.0;
        node.final_balance = node.balance;
    }

    // One Bellman update of a continuing node from its two successors.
    void update(Node& node) const {
        const Node& w = nodes_[node.win];
        const Node& l = nodes_[node.loss];
        node.p = kWin * w.p + kLoss * l.p;
        node.spins = 1.0 + kWin * w.spins + kLoss * l.spins;
        node.staked = node.bet + kWin * w.staked + kLoss * l.staked;
        node.final_balance = kWin * w.final_balance + kLoss * l.final_balance;
    }

    void solve_component(const std::vector<int>& component) {
        if (component.size() == 1) {
            Node& node = nodes_[component[0]];
            if (node.win == kTerminal) return set_terminal(node);
            const int self = component[0];
            const bool loop_win = node.win == self, loop_loss = node.loss == self;
            if (!loop_win && !loop_loss) return update(node);
            // x = a + r x with r the chance of staying put: solve it outright.
            const double r = (loop_win ? kWin : 0.0) + (loop_loss ? kLoss : 0.0);
            const Node* other = loop_win ? (loop_loss ? nullptr : &nodes_[node.loss]) : &nodes_[node.win];
            const double c = loop_win ? kLoss : kWin;
            const double k = 1.0 / (1.0 - r);
            node.p = other ? c * other->p * k : 0.0;
            node.spins = (1.0 + (other ? c * other->spins : 0.0)) * k;
            node.staked = (node.bet + (other ? c * other->staked : 0.0)) * k;
            node.final_balance = other ? c * other->final_balance * k : 0.0;
            return;
        }
        // A cycle among states (rounding can make one): Gauss-Seidel sweeps
        // until nothing moves by more than the solver's tolerance.
        for (;;) {
            double change = 0.0;
            for (int i : component) {
                Node& node = nodes_[i];
                const double before[4] = {node.p, node.spins, node.staked, node.final_balance};
                update(node);
                const double after[4] = {node.p, node.spins, node.staked, node.final_balance};
                change = std::max(change, std::fabs(after[0] - before[0]));
                for (int j = 1; j < 4; ++j)
                    change = std::max(change, std::fabs(after[j] - before[j]) / std::max(1.0, std::fabs(after[j])));
            }
            ++sweeps;
            if (change < 1e-15) return;
            if (std::chrono::steady_clock::now() > deadline_) {
                converged = false;
                return;
            }
        }
    }

    Session s_;
    std::size_t max_states_;
    std::chrono::steady_clock::time_point deadline_;
    std::vector<Node> nodes_;
    std::vector<int> pending_;
    std::unordered_map<Key, int, KeyHash> index_;
};

}  // namespace plain
