// Twin_Tier_Odds: the exact odds, on a fair single-zero wheel, of the offline
// session (`solve`) and of the live session as Twin_Tier_Strategy plays it
// (`solve_live`). The solvers are pure C++ and run with the interpreter's
// lock released.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/doubles.hpp"
#include "common/money.hpp"
#include "common/pyglue.hpp"
#include "odds/chain.hpp"
#include "odds/live.hpp"

namespace {

using glue::Ref;

constexpr std::size_t kDefaultMaxStates = 1'000'000;
// A host number the sessions' native arithmetic follows exactly: a float, a
// bool, or an int a double holds exactly.
double amount(PyObject* value, const char* name) {
    double x;
    if (PyFloat_Check(value)) {
        x = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_Check(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) glue::raise();
        if (overflow != 0 || n > doubles::kExactIntegersInt || n < -doubles::kExactIntegersInt) {
            PyErr_Format(PyExc_ValueError, "%s is too large to solve exactly", name);
            glue::raise();
        }
        x = static_cast<double>(n);
    } else {
        PyErr_Format(PyExc_TypeError, "%s must be an int or a float, not %.200s", name, Py_TYPE(value)->tp_name);
        glue::raise();
    }
    if (std::isnan(x)) {
        PyErr_Format(PyExc_ValueError, "%s must not be NaN", name);
        glue::raise();
    }
    static_assert(odds::kLargestAmount == 1e13, "the message below names the bound");
    if (!(std::fabs(x) <= odds::kLargestAmount)) {
        PyErr_Format(PyExc_ValueError, "%s must be finite and at most 1e13 in size", name);
        glue::raise();
    }
    return x;
}

double positive(PyObject* value, const char* name) {
    const double x = amount(value, name);
    if (!(x > 0.0)) {
        PyErr_Format(PyExc_ValueError, "%s must be greater than 0", name);
        glue::raise();
    }
    return x;
}

// The limit of unit additions on wins: a whole number, as the session's
// settings reader makes it. Past the largest int32 no session could count
// that many wins within a bounded chain, so larger ones act alike.
std::int64_t wins_limit(PyObject* value) {
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "reset_on_wins must be an int, not %.200s", Py_TYPE(value)->tp_name);
        glue::raise();
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) glue::raise();
    constexpr long long most = std::numeric_limits<std::int32_t>::max();
    if (overflow > 0) return most;
    if (overflow < 0 || n < 0) {
        PyErr_SetString(PyExc_ValueError, "reset_on_wins must not be negative");
        glue::raise();
    }
    return n > most ? most : n;
}

std::size_t state_bound(PyObject* value) {
    if (value == nullptr) return kDefaultMaxStates;
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "max_states must be an int, not %.200s", Py_TYPE(value)->tp_name);
        glue::raise();
    }
    const long long n = PyLong_AsLongLong(value);
    if (n == -1 && PyErr_Occurred()) glue::raise();
    if (n < 1) {
        PyErr_SetString(PyExc_ValueError, "max_states must be at least 1");
        glue::raise();
    }
    return static_cast<std::size_t>(n);
}

// The interpreter's lock released while a solver computes, so that other
// threads run meanwhile. Every few tens of milliseconds the lock is taken
// back for the signal handlers: Ctrl-C then stops the solve with
// KeyboardInterrupt (raised from `step`, which the solvers call as they go).
class Unlocked {
public:
    Unlocked() : saved_(PyEval_SaveThread()), last_(Clock::now()) {}
    ~Unlocked() { PyEval_RestoreThread(saved_); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

    void step(std::size_t work) {
        work_ += work;
        if (work_ < kWorkBetweenClockReads) return;
        work_ = 0;
        const auto now = Clock::now();
        if (now - last_ < kSignalInterval) return;
        last_ = now;
        PyEval_RestoreThread(saved_);
        const int failed = PyErr_CheckSignals();
        saved_ = PyEval_SaveThread();
        if (failed != 0) glue::raise();
    }

private:
    using Clock = std::chrono::steady_clock;
    // A few microseconds of work between reads of the clock.
    static constexpr std::size_t kWorkBetweenClockReads = 4096;
    static constexpr auto kSignalInterval = std::chrono::milliseconds(20);

    PyThreadState* saved_;
    Clock::time_point last_;
    std::size_t work_ = 0;
};

[[noreturn]] void too_many_states(std::size_t limit) {
    PyErr_Format(PyExc_ValueError,
                 "the session has more than %zu states; raise max_states to solve it (memory grows with it)", limit);
    glue::raise();
}

Ref number(double x) { return glue::own(PyFloat_FromDouble(x)); }
Ref count(std::uint64_t n) { return glue::own(PyLong_FromUnsignedLongLong(n)); }

void put(PyObject* dict, const char* key, const Ref& value) {
    glue::check(PyDict_SetItemString(dict, key, value.get()));
}

constexpr auto sig_solve =
    glue::signature("OOOO|O:solve", "base_unit", "initial_balance", "goal", "max_loss", "max_states");

PyObject* twin_tier_odds_solve(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier_Odds.solve", [&] {
        auto [u, ib, g, ml, bound] = glue::bind(args, kwargs, sig_solve);
        const odds::Session session{amount(u, "base_unit"), amount(ib, "initial_balance"), amount(g, "goal"),
                                    amount(ml, "max_loss")};
        const std::size_t max_states = state_bound(bound);
        if (!(session.base_unit > 0.0)) {
            PyErr_SetString(PyExc_ValueError, "base_unit must be greater than 0");
            glue::raise();
        }
        odds::Solution s;
        try {
            Unlocked pace;
            s = odds::Chain<money::round_cents>(session, max_states).solve(pace);
        } catch (const odds::TooManyStates& e) {
            too_many_states(e.limit);
        } catch (const odds::StakeOverflow&) {
            PyErr_SetString(PyExc_ValueError,
                            "base_unit is so small that the simulator's stake overflows (OverflowError) before "
                            "the session can end");
            glue::raise();
        } catch (const std::runtime_error& e) {
            PyErr_SetString(PyExc_ArithmeticError, e.what());
            glue::raise();
        }
        Ref result = glue::own(PyDict_New());
        put(result.get(), "probability", number(s.probability));
        put(result.get(), "expected_spins", number(s.expected_spins));
        put(result.get(), "expected_staked", number(s.expected_staked));
        put(result.get(), "expected_final_balance", number(s.expected_final_balance));
        put(result.get(), "expected_loss", number(money::round_cents(session.initial_balance) - s.expected_final_balance));
        put(result.get(), "states", count(s.states));
        return result;
    });
}

constexpr auto sig_solve_live =
    glue::signature("OOOOOOO|O:solve_live", "base_unit", "initial_balance", "goal", "max_loss", "reset_on_wins",
                    "table_max", "smallest_chip", "max_states");

// The outcome texts of the live session's report, in odds::live::Outcome's order.
constexpr const char* kOutcomeTexts[odds::live::kOutcomes] = {"Won", "Lost", "Table Limit", "Tied"};

odds::live::Result solve_live(const odds::live::Session& session, std::size_t max_states) {
    try {
        Unlocked pace;
        return odds::live::solve<money::round_cents>(session, max_states, pace);
    } catch (const odds::TooManyStates& e) {
        too_many_states(e.limit);
    } catch (const odds::NeverEnds&) {
        PyErr_SetString(PyExc_ValueError,
                        "the session can go on forever: a stake that rounds to 0.00 never moves the balance");
        glue::raise();
    } catch (const odds::live::HalvingOverflow&) {
        PyErr_SetString(PyExc_ValueError,
                        "smallest_chip is so small that the table's halving overflows (math.ceil raises "
                        "OverflowError)");
        glue::raise();
    } catch (const std::runtime_error& e) {
        PyErr_SetString(PyExc_ArithmeticError, e.what());
        glue::raise();
    }
}

Ref live_result(const odds::live::Result& r, double initial_balance) {
    Ref result = glue::own(PyDict_New());
    Ref outcomes = glue::own(PyDict_New());
    for (std::size_t o = 0; o < odds::live::kOutcomes; ++o) put(outcomes.get(), kOutcomeTexts[o], number(r.outcomes[o]));
    put(result.get(), "outcomes", outcomes);
    put(result.get(), "expected_spins", number(r.expected_spins));
    put(result.get(), "expected_staked", number(r.expected_staked));
    put(result.get(), "expected_final_balance", number(r.expected_final_balance));
    put(result.get(), "expected_loss", number(money::round_cents(initial_balance) - r.expected_final_balance));
    put(result.get(), "states", count(r.states));
    Ref balances = glue::own(PyList_New(static_cast<Py_ssize_t>(r.final_balances.size())));
    for (std::size_t i = 0; i < r.final_balances.size(); ++i) {
        Ref balance = number(r.final_balances[i].first);
        Ref probability = number(r.final_balances[i].second);
        PyList_SET_ITEM(balances.get(), static_cast<Py_ssize_t>(i),
                        glue::own(PyTuple_Pack(2, balance.get(), probability.get())).release());
    }
    put(result.get(), "final_balances", balances);
    put(result.get(), "spins_median", count(r.spins[0]));
    put(result.get(), "spins_p90", count(r.spins[1]));
    put(result.get(), "spins_p99", count(r.spins[2]));
    return result;
}

PyObject* twin_tier_odds_solve_live(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier_Odds.solve_live", [&] {
        auto [u, ib, g, ml, row, top, chip, bound] = glue::bind(args, kwargs, sig_solve_live);
        const double base_unit = positive(u, "base_unit");
        const double initial_balance = amount(ib, "initial_balance");
        const double goal = amount(g, "goal");
        const double max_loss = amount(ml, "max_loss");
        const std::int64_t reset_on_wins = wins_limit(row);
        const double table_max = positive(top, "table_max");
        const double smallest_chip = positive(chip, "smallest_chip");
        const std::size_t max_states = state_bound(bound);
        const odds::live::Session session{base_unit, initial_balance, goal, max_loss,
                                          reset_on_wins, table_max, smallest_chip};
        return live_result(solve_live(session, max_states), initial_balance);
    });
}

PyMethodDef g_methods[] = {
    {"solve", glue::as_cfunction(twin_tier_odds_solve),
     METH_VARARGS | METH_KEYWORDS,
     "solve($module, /, base_unit, initial_balance, goal, max_loss, max_states=1000000)\n--\n\n"
     "The exact outcome of the offline session on a fair single-zero wheel.\n"
     "\n"
     "Solves the session's absorbing Markov chain over the states the simulator\n"
     "reaches (balance as it rounds it, losses since the last reset, whether one\n"
     "win has followed them), with the simulator's own arithmetic and stop rules.\n"
     "Returns a dict: probability (of reaching the goal), expected_spins,\n"
     "expected_staked, expected_final_balance, expected_loss (starting balance\n"
     "minus expected final balance) and states (the number of states solved).\n"
     "The figures are exact up to floating-point rounding, within about 1e-12\n"
     "(long-lived chains of hundreds of thousands of states come close to that,\n"
     "realistic ones are far closer).\n"
     "\n"
     "The interpreter's lock is released while it computes; Ctrl-C stops it\n"
     "with KeyboardInterrupt.\n"
     "\n"
     "Raises TypeError for a value that is not an int or a float, ValueError for\n"
     "NaN, infinite or too large amounts, a base_unit not greater than 0 or so\n"
     "small that the simulator's stake overflows, or a chain with more than\n"
     "max_states states.\n"},
    {"solve_live", glue::as_cfunction(twin_tier_odds_solve_live),
     METH_VARARGS | METH_KEYWORDS,
     "solve_live($module, /, base_unit, initial_balance, goal, max_loss, reset_on_wins, table_max,\n"
     "           smallest_chip, max_states=1000000)\n--\n\n"
     "The exact outcome of the live session that Twin_Tier_Strategy plays.\n"
     "\n"
     "Solves, as an absorbing Markov chain, the session with the live session's\n"
     "own arithmetic, stop rules and outcome rules; a state is what it carries\n"
     "from spin to spin (balance, stake, peak, recovery, losses and wins in a\n"
     "row). table_max is item 5 of Spin_Pilot.max_bets (the most one dozen or\n"
     "column may hold), smallest_chip the least of Spin_Pilot.get_base_units.\n"
     "\n"
     "It assumes: a fair single-zero wheel on which every spin wins with 24/37,\n"
     "whichever two dozens or columns are bet (static, trend-following, or the\n"
     "switches between dozens and columns do not move that); one stake and one\n"
     "settlement per spin, as the simulated table paces the session; and\n"
     "halving as the simulated table rounds it: a position's half stake brought\n"
     "up to a multiple of smallest_chip by nearest_upper_multiple, that is\n"
     "math.ceil(round(amount / chip, 9)) chips, rounded to cents.\n"
     "\n"
     "Returns a dict: outcomes (the probability of each of \"Won\", \"Lost\",\n"
     "\"Table Limit\" and \"Tied\"), expected_spins, expected_staked,\n"
     "expected_final_balance, expected_loss (starting balance, rounded, minus\n"
     "expected final balance), states (the number of states solved, the ends\n"
     "counted once per balance and outcome), final_balances (a list of\n"
     "(balance, probability) pairs in increasing balance) and spins_median,\n"
     "spins_p90, spins_p99 (the least k such that the session has ended within\n"
     "k spins with at least that probability). Exact up to floating-point\n"
     "rounding, as solve is.\n"
     "\n"
     "The interpreter's lock is released while it computes; Ctrl-C stops it\n"
     "with KeyboardInterrupt.\n"
     "\n"
     "Raises TypeError for an amount that is not an int or a float or a\n"
     "reset_on_wins that is not an int; ValueError for NaN, infinite or too\n"
     "large amounts, a base_unit, table_max or smallest_chip not greater than\n"
     "0, a negative reset_on_wins, a session that can go on forever (a stake\n"
     "that rounds to 0.00), or a chain with more than max_states states.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {{0, nullptr}};

PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Twin_Tier_Odds",
    .m_doc = "Exact odds of the Twin Tier offline and live sessions.",
    .m_size = 0,
    .m_methods = g_methods,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Twin_Tier_Odds(void) { return PyModuleDef_Init(&g_def); }
