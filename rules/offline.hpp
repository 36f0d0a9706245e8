// The offline session's rules of play, written once for its three copies:
// the simulator in Python's numbers and in doubles
// (strategy/offline/session.cpp: by_objects and Plan::play) and the exact
// solver's chain (odds/chain.hpp). As the simulator writes them:
//
//   while (balance >= (initial_balance - max_loss) + base_unit * 2 ** (loses + 1)
//          and balance < initial_balance + goal):
//       ... a win: succ_wins += 1, and two in a row after losses: loses = succ_wins = 0
//       ... a loss: loses += 1; succ_wins = 0
//   return balance >= initial_balance + goal
//
// Each copy computes the amounts in its own arithmetic and hands them in.
// The object path can take only the progression from here: it compares
// Python objects, so its stop rule is written there again, with the tests
// that keep it equal to the others (test_offline_simulator.py holds the two
// paths of the simulator to each other, test_odds_validation.py the chain to
// the simulator). The benchmark's reference solver in the probe module plays
// by these rules too. Plain C++, no Python; each loop keeps the counters as
// its own locals, so the native spin holds them and the balance in registers.
#pragma once

namespace offline_rules {

// The stake of the next spin is base_unit * 2 ** stake_exponent(loses).
template <class Count>
constexpr Count stake_exponent(Count loses) noexcept {
    return loses + 1;
}

// Whether another spin is played: the balance covers the stake above the
// loss limit (`lowest` is (initial_balance - max_loss) + stake) and the
// target (initial_balance + goal) is still ahead.
constexpr bool plays(double balance, double lowest, double target) noexcept {
    return balance >= lowest && balance < target;
}

// Whether a session that stopped at `balance` reached its goal.
constexpr bool reached_goal(double balance, double target) noexcept { return balance >= target; }

template <class Count>
constexpr void after_win(Count& loses, Count& succ_wins) noexcept {
    ++succ_wins;
    if (succ_wins == 2 && loses > 0) {
        loses = 0;
        succ_wins = 0;
    }
}

template <class Count>
constexpr void after_loss(Count& loses, Count& succ_wins) noexcept {
    ++loses;
    succ_wins = 0;
}

template <class Count>
constexpr void after_spin(bool won, Count& loses, Count& succ_wins) noexcept {
    if (won) {
        after_win(loses, succ_wins);
    } else {
        after_loss(loses, succ_wins);
    }
}

}  // namespace offline_rules
