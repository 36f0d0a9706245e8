// The absorbing Markov chains of a session on a fair single-zero wheel: every
// state places one stake, wins with 24/37 and loses with 13/37, and goes on
// to another state or to an end. Pure C++, no Python: the module runs the
// solvers with the interpreter's lock released and hands them a pacer
// (`pace.step(work)`, called every so often, which may throw to abandon the
// solve: Ctrl-C).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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

}  // namespace odds
