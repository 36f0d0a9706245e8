// Twin_Tier_Odds: the exact odds, on a fair single-zero wheel, of the offline
// session (`solve`) and of the live session as Twin_Tier_Strategy plays it
// (`solve_live`), the greatest chance any staking plan has (`ceiling`) and
// the live session's best settings (`best_settings`). The solvers and their
// rankings are pure C++ in the headers of odds/ and run with the
// interpreter's lock released; this file converts their arguments and
// results and raises what they refuse.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/doubles.hpp"
#include "common/method_table.hpp"
#include "common/money.hpp"
#include "common/pyglue.hpp"
#include "common/version_check.hpp"
#include "odds/best_settings.hpp"
#include "odds/ceiling.hpp"
#include "odds/ceiling_chips.hpp"
#include "odds/chain.hpp"
#include "odds/expected_loss.hpp"
#include "odds/live.hpp"
#include "odds/ranking.hpp"

namespace {

using glue::Handle;
using glue::Ref;

// The defaults a solver applies when an argument is left out: one number
// each, which the text signatures in exports.inc show as the default.
#define ODDS_DEFAULT_MAX_STATES 1000000
#define ODDS_DEFAULT_MAX_RESET 5
#define ODDS_TEXT_OF(x) #x
#define ODDS_TEXT(x) ODDS_TEXT_OF(x)
constexpr std::size_t kDefaultMaxStates = ODDS_DEFAULT_MAX_STATES;
constexpr std::int64_t kDefaultMaxReset = ODDS_DEFAULT_MAX_RESET;

// A host number the sessions' native arithmetic follows exactly: a float, a
// bool, or an int a double holds exactly.
double amount(Handle value, const char* name) {
    double x;
    if (PyFloat_Check(value)) {
        x = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_Check(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) glue::raise();
        if (overflow != 0 || n > doubles::kExactIntegersInt || n < -doubles::kExactIntegersInt) {
            glue::raise_format(PyExc_ValueError, "%s is too large to solve exactly", name);
        }
        x = static_cast<double>(n);
    } else {
        glue::raise_format(PyExc_TypeError, "%s must be an int or a float, not %.200s", name, Py_TYPE(value)->tp_name);
    }
    if (std::isnan(x)) glue::raise_format(PyExc_ValueError, "%s must not be NaN", name);
    static_assert(odds::kLargestAmount == 1e13, "the message below names the bound");
    if (!(std::fabs(x) <= odds::kLargestAmount)) {
        glue::raise_format(PyExc_ValueError, "%s must be finite and at most 1e13 in size", name);
    }
    return x;
}

double positive(Handle value, const char* name) {
    const double x = amount(value, name);
    if (!(x > 0.0)) glue::raise_format(PyExc_ValueError, "%s must be greater than 0", name);
    return x;
}

// The limit of unit additions on wins: a whole number, as the session's
// settings reader makes it. Past the largest int32 no session could count
// that many wins within a bounded chain, so larger ones act alike.
std::int64_t wins_limit(Handle value, const char* name = "reset_on_wins") {
    if (!PyLong_Check(value)) {
        glue::raise_format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(value)->tp_name);
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) glue::raise();
    constexpr long long most = std::numeric_limits<std::int32_t>::max();
    if (overflow > 0) return most;
    if (overflow < 0 || n < 0) glue::raise_format(PyExc_ValueError, "%s must not be negative", name);
    return n > most ? most : n;
}

// A bound on the work of a solve, named `name` ("max_states", "max_balances"
// or "max_settings").
std::size_t work_bound(Handle value, const char* name) {
    if (value == nullptr) return kDefaultMaxStates;
    if (!PyLong_Check(value)) {
        glue::raise_format(PyExc_TypeError, "%s must be an int, not %.200s", name, Py_TYPE(value)->tp_name);
    }
    // A bound beyond what the solvers count in is refused as one below 1
    // is, with ValueError rather than the conversion's OverflowError.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (n == -1 && PyErr_Occurred()) glue::raise();
    if (overflow < 0 || (overflow == 0 && n < 1)) glue::raise_format(PyExc_ValueError, "%s must be at least 1", name);
    constexpr auto most = static_cast<unsigned long long>(
        std::min<std::uintmax_t>(std::numeric_limits<long long>::max(), std::numeric_limits<std::size_t>::max()));
    if (overflow > 0 || static_cast<unsigned long long>(n) > most)
        glue::raise_format(PyExc_ValueError, "%s must be at most %llu", name, most);
    return static_cast<std::size_t>(n);
}

// The interpreter's lock released while a solver computes, so that other
// threads run meanwhile. Every few tens of milliseconds the lock is taken
// back for the signal handlers: Ctrl-C then stops the solve with
// KeyboardInterrupt (raised from `step`, which the solvers call as they go).
class Unlocked {
public:
    Unlocked() : saved_(PyEval_SaveThread()), last_(Clock::now()) {}
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

    void step(std::size_t work) {
        work_ += work;
        if (work_ < kWorkBetweenClockReads) return;
        work_ = 0;
        const auto now = Clock::now();
        if (now - last_ < kSignalInterval) return;
        last_ = now;
        glue::take_back(saved_);
        const int failed = PyErr_CheckSignals();
        saved_ = PyEval_SaveThread();
        if (failed != 0) glue::raise();
    }

    // Taking the lock back may end a daemon thread at finalization by
    // unwinding its stack (see glue::holds_interpreter), which a destructor,
    // being noexcept, would turn into std::terminate: so it is done here,
    // called outside any destructor.
    void relock() { glue::take_back(saved_); }

private:
    using Clock = std::chrono::steady_clock;
    // A few microseconds of work between reads of the clock.
    static constexpr std::size_t kWorkBetweenClockReads = 4096;
    static constexpr auto kSignalInterval = std::chrono::milliseconds(20);

    PyThreadState* saved_;
    Clock::time_point last_;
    std::size_t work_ = 0;
};

// `solver(pace)` run without the interpreter's lock, which is held again
// when it returns or throws. The solvers throw glue::PyError and the
// library's exceptions; a thread ended by unwinding (not caught here) does
// not take the lock back.
template <class Solver>
auto unlocked(Solver&& solver) {
    Unlocked pace;
    std::exception_ptr failure;
    try {
        auto result = solver(pace);
        pace.relock();
        return result;
    } catch (const glue::PyError&) {
        failure = std::current_exception();
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    pace.relock();
    std::rethrow_exception(failure);
}

Ref number(double x) { return glue::own(PyFloat_FromDouble(x)); }
Ref count(std::uint64_t n) { return glue::own(PyLong_FromUnsignedLongLong(n)); }

// ---- The module's state: its exception type. ----

struct State {
    PyObject* too_large;  // Twin_Tier_Odds.TooLarge
};

State& state_of(Handle module) { return *static_cast<State*>(PyModule_GetState(module)); }

// `raise TooLarge(message)` with the bound in force and the parameter that
// sets it as attributes, so that a caller need not read them from the text.
[[noreturn]] void too_large(Handle module, std::size_t bound, const char* parameter, Ref message) {
    Ref exc = glue::own(PyObject_CallOneArg(state_of(module).too_large, message.get()));
    glue::check(PyObject_SetAttrString(exc.get(), "bound", count(bound).get()));
    glue::check(PyObject_SetAttrString(exc.get(), "parameter", glue::own(PyUnicode_FromString(parameter)).get()));
    PyErr_SetRaisedException(exc.release());
    glue::raise();
}

[[noreturn]] void too_many_states(Handle module, std::size_t limit, const char* parameter) {
    too_large(
        module, limit, parameter,
        glue::own(PyUnicode_FromFormat(
            "the session has more than %zu states; raise %s to solve it (memory grows with it)", limit, parameter)));
}

void put(Handle dict, const char* key, Handle value) { glue::check(PyDict_SetItemString(dict, key, value)); }

// ---- The solvers' refusals. ----

// `solver(pace)` run without the interpreter's lock, and what it refuses
// raised as callers know it; `bound` names the parameter of the bound in
// force, for a chain beyond it. Each solver meets only some of these.
template <class Solver>
auto solved(Handle module, const char* bound, Solver&& solver) {
    try {
        return unlocked(std::forward<Solver>(solver));
    } catch (const odds::TooManyStates& e) {
        too_many_states(module, e.limit, bound);
    } catch (const odds::StakeOverflow&) {
        glue::raise(PyExc_ValueError,
                    "base_unit is so small that the simulator's stake overflows (OverflowError) before the session "
                    "can end");
    } catch (const odds::NeverEnds&) {
        glue::raise(PyExc_ValueError,
                    "the session can go on forever: a stake that rounds to 0.00 never moves the balance");
    } catch (const odds::live::HalvingOverflow&) {
        glue::raise(PyExc_ValueError,
                    "smallest_chip is so small that the table's halving overflows (math.ceil raises OverflowError)");
    } catch (const std::runtime_error& e) {
        glue::raise(PyExc_ArithmeticError, e.what());
    }
}

// ---- The offline session. ----

Ref solve(Handle module, Handle base_unit, Handle initial_balance, Handle goal, Handle max_loss, Handle max_states) {
    const odds::Session session{amount(base_unit, "base_unit"), amount(initial_balance, "initial_balance"),
                                amount(goal, "goal"), amount(max_loss, "max_loss")};
    const std::size_t bound = work_bound(max_states, "max_states");
    if (!(session.base_unit > 0.0)) glue::raise(PyExc_ValueError, "base_unit must be greater than 0");
    const odds::Solution s = solved(module, "max_states", [&](Unlocked& pace) {
        return odds::Chain<money::round_cents>(session, bound).solve(pace);
    });
    Ref result = glue::own(PyDict_New());
    put(result, "probability", number(s.probability));
    put(result, "expected_spins", number(s.expected_spins));
    put(result, "expected_staked", number(s.expected_staked));
    put(result, "expected_final_balance", number(s.expected_final_balance));
    put(result, "expected_loss", number(odds::expected_loss(session.initial_balance, s.expected_final_balance)));
    put(result, "states", count(s.states));
    return result;
}

// ---- The live session. ----

// The outcome texts of the live session's report, in odds::live::Outcome's order.
constexpr const char* kOutcomeTexts[odds::live::kOutcomes] = {"Won", "Lost", "Table Limit", "Tied"};

Ref live_result(const odds::live::Result& r, double initial_balance) {
    Ref result = glue::own(PyDict_New());
    Ref outcomes = glue::own(PyDict_New());
    for (std::size_t o = 0; o < odds::live::kOutcomes; ++o) put(outcomes, kOutcomeTexts[o], number(r.outcomes[o]));
    put(result, "outcomes", outcomes);
    put(result, "expected_spins", number(r.expected_spins));
    put(result, "expected_staked", number(r.expected_staked));
    put(result, "expected_final_balance", number(r.expected_final_balance));
    put(result, "expected_loss", number(odds::expected_loss(initial_balance, r.expected_final_balance)));
    put(result, "states", count(r.states));
    Ref balances = glue::own(PyList_New(static_cast<Py_ssize_t>(r.final_balances.size())));
    for (std::size_t i = 0; i < r.final_balances.size(); ++i) {
        Ref balance = number(r.final_balances[i].first);
        Ref probability = number(r.final_balances[i].second);
        PyList_SET_ITEM(balances.get(), static_cast<Py_ssize_t>(i),
                        glue::own(PyTuple_Pack(2, balance.get(), probability.get())).release());
    }
    put(result, "final_balances", balances);
    static_assert(odds::kMostSpins == 10'000'000, "the docstring names the cap");
    const char* const spin_keys[] = {"spins_median", "spins_p90", "spins_p99"};
    for (std::size_t i = 0; i < 3; ++i)
        put(result, spin_keys[i], r.spins[i] == odds::kBeyondSpins ? Ref::borrow(Py_None) : count(r.spins[i]));
    put(result, "playing_after_cap", number(r.playing_after_cap));
    return result;
}

Ref solve_live(Handle module, Handle base_unit, Handle initial_balance, Handle goal, Handle max_loss,
               Handle reset_on_wins, Handle table_max, Handle smallest_chip, Handle max_states) {
    const odds::live::Session session{positive(base_unit, "base_unit"),
                                      amount(initial_balance, "initial_balance"),
                                      amount(goal, "goal"),
                                      amount(max_loss, "max_loss"),
                                      wins_limit(reset_on_wins),
                                      positive(table_max, "table_max"),
                                      positive(smallest_chip, "smallest_chip")};
    const std::size_t bound = work_bound(max_states, "max_states");
    const odds::live::Result r = solved(module, "max_states", [&](Unlocked& pace) {
        return odds::live::solve<money::round_cents>(session, bound, pace);
    });
    return live_result(r, session.initial_balance);
}

// ---- The ceiling of any staking plan. ----

// The table's seven limits, as amounts.
std::array<double, odds::ceiling::kLimits> table_limits(Handle limits) {
    if (PyUnicode_Check(limits) || PyBytes_Check(limits) || !PySequence_Check(limits)) {
        glue::raise_format(PyExc_TypeError, "limits must be a sequence of %zu numbers, not %.200s",
                           odds::ceiling::kLimits, Py_TYPE(limits)->tp_name);
    }
    Ref items = glue::own(PySequence_Fast(limits, "limits must be a sequence"));
    if (PySequence_Fast_GET_SIZE(items.get()) != static_cast<Py_ssize_t>(odds::ceiling::kLimits)) {
        glue::raise_format(PyExc_ValueError, "limits must hold the table's %zu limits, not %zd", odds::ceiling::kLimits,
                           PySequence_Fast_GET_SIZE(items.get()));
    }
    std::array<double, odds::ceiling::kLimits> limit{};
    for (std::size_t i = 0; i < odds::ceiling::kLimits; ++i)
        limit[i] = positive(PySequence_Fast_GET_ITEM(items.get(), static_cast<Py_ssize_t>(i)), "each of limits");
    return limit;
}

// Which bets the plan may place: all, or those named.
std::array<bool, odds::ceiling::kBets> allowed_bets(Handle bets) {
    std::array<bool, odds::ceiling::kBets> allowed{};
    if (bets == nullptr || bets == Py_None) {
        allowed.fill(true);
        return allowed;
    }
    if (PyUnicode_Check(bets) || PyBytes_Check(bets)) {
        glue::raise(PyExc_TypeError, "bets must be a list of bet names or None, not a single str");
    }
    Ref items = glue::own(PySequence_Fast(bets, "bets must be a list of bet names or None"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    if (n == 0) glue::raise(PyExc_ValueError, "bets must name at least one bet");
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* name = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!PyUnicode_Check(name)) {
            glue::raise_format(PyExc_TypeError, "bets must hold str, not %.200s", Py_TYPE(name)->tp_name);
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &size);
        if (text == nullptr) glue::raise();
        const std::string_view given(text, static_cast<std::size_t>(size));
        bool known = false;
        for (std::size_t b = 0; b < odds::ceiling::kBets; ++b) {
            if (given != odds::ceiling::kBet[b].name) continue;
            allowed[b] = known = true;
        }
        if (!known) {
            glue::raise_format(PyExc_ValueError,
                               "unknown bet %R: the bets are \"straight\", \"split\", \"street\", \"corner\", "
                               "\"six line\", \"dozen\", \"even chance\" and \"two dozens\"",
                               name);
        }
    }
    return allowed;
}

// A bet and its stake per position, as a tuple; None where no stake is placed.
Ref action(const odds::ceiling::Action& a, double chip) {
    if (a.bet < 0) return glue::own(Py_NewRef(Py_None));
    Ref name = glue::own(PyUnicode_FromString(odds::ceiling::kBet[static_cast<std::size_t>(a.bet)].name));
    Ref stake = number(odds::ceiling::amount_of(static_cast<double>(a.stake), chip));
    return glue::own(PyTuple_Pack(2, name.get(), stake.get()));
}

Ref ceiling(Handle module, Handle initial_balance, Handle goal, Handle max_loss, Handle limits, Handle smallest_chip,
            Handle bets, Handle max_balances) {
    const double start = amount(initial_balance, "initial_balance");
    const double target = amount(goal, "goal");
    const double loss = amount(max_loss, "max_loss");
    const double chip = positive(smallest_chip, "smallest_chip");
    const odds::ceiling::Amounts amounts{start, target, loss, chip, table_limits(limits), allowed_bets(bets)};
    const std::size_t bound = work_bound(max_balances, "max_balances");
    if (odds::ceiling::balances(amounts) > static_cast<double>(bound)) too_many_states(module, bound, "max_balances");
    const odds::ceiling::Problem problem = odds::ceiling::problem(amounts);
    const odds::ceiling::Result r =
        solved(module, "max_balances", [&](Unlocked& pace) { return odds::ceiling::solve(problem, pace); });

    Ref result = glue::own(PyDict_New());
    put(result, "probability", number(r.probability));
    put(result, "expected_spins", number(r.expected_spins));
    put(result, "expected_loss", number(odds::ceiling::expected_loss(r, chip)));
    const auto first = static_cast<std::size_t>(std::max<std::int64_t>(problem.room, 0));
    put(result, "first_bet", first < r.plan.size() ? action(r.plan[first], chip) : glue::own(Py_NewRef(Py_None)));
    std::size_t placed = 0;
    for (std::size_t i = 0; i < r.plan.size(); ++i) placed += odds::ceiling::placed_at(r, i) ? 1 : 0;
    Ref plan = glue::own(PyList_New(static_cast<Py_ssize_t>(placed)));
    Py_ssize_t at = 0;
    for (std::size_t i = 0; i < r.plan.size(); ++i) {
        if (!odds::ceiling::placed_at(r, i)) continue;
        const odds::ceiling::Action& a = r.plan[i];
        Ref balance = number(odds::ceiling::balance_at(amounts, problem, i));
        Ref name = glue::own(PyUnicode_FromString(odds::ceiling::kBet[static_cast<std::size_t>(a.bet)].name));
        Ref stake = number(odds::ceiling::amount_of(static_cast<double>(a.stake), chip));
        PyList_SET_ITEM(plan.get(), at++, glue::own(PyTuple_Pack(3, balance.get(), name.get(), stake.get())).release());
    }
    put(result, "plan", plan);
    put(result, "states", count(r.states));
    return result;
}

// ---- The strategy's own best settings. ----

Ref setting(const odds::best_settings::Setting& s, double initial_balance) {
    Ref d = glue::own(PyDict_New());
    put(d, "base_unit", number(s.base_unit));
    put(d, "reset_on_wins", count(static_cast<std::uint64_t>(s.reset_on_wins)));
    put(d, "won", number(odds::best_settings::won(s)));
    put(d, "expected_loss", number(odds::best_settings::loss_of(s, initial_balance)));
    put(d, "expected_spins", number(s.result.expected_spins));
    return d;
}

Ref settings_list(const std::vector<const odds::best_settings::Setting*>& settings, double initial_balance) {
    Ref list = glue::own(PyList_New(0));
    for (const auto* s : settings) glue::append(list, setting(*s, initial_balance));
    return list;
}

Ref best_settings(Handle module, Handle initial_balance, Handle goal, Handle max_loss, Handle table_max,
                  Handle smallest_chip, Handle max_reset, Handle max_settings) {
    const odds::live::Session shape{0.0,
                                    amount(initial_balance, "initial_balance"),
                                    amount(goal, "goal"),
                                    amount(max_loss, "max_loss"),
                                    0,
                                    positive(table_max, "table_max"),
                                    positive(smallest_chip, "smallest_chip")};
    const std::int64_t resets = max_reset == nullptr ? kDefaultMaxReset : wins_limit(max_reset, "max_reset");
    // One number bounds the settings and each one's chain, as max_states
    // did when it was the only name.
    const std::size_t bound = work_bound(max_settings, "max_settings");
    if (odds::best_settings::grid_size(shape, resets) > static_cast<double>(bound)) {
        too_large(module, bound, "max_settings",
                  glue::own(PyUnicode_FromFormat("more than max_settings (%zu) settings to solve", bound)));
    }
    std::vector<odds::best_settings::Setting> settings = odds::best_settings::grid(shape, resets);
    solved(module, "max_settings", [&](Unlocked& pace) {
        odds::best_settings::solve_all<money::round_cents>(settings, shape, bound, pace);
        return true;
    });

    const double start = shape.initial_balance;
    const std::vector<const odds::best_settings::Setting*> answered = odds::best_settings::solved(settings);
    Ref unsolved = glue::own(PyList_New(0));
    for (const auto& s : settings) {
        if (s.solved) continue;
        Ref unit = number(s.base_unit);
        Ref reset = count(static_cast<std::uint64_t>(s.reset_on_wins));
        glue::append(unsolved, glue::own(PyTuple_Pack(2, unit.get(), reset.get())));
    }
    const odds::best_settings::Setting* best = odds::best_settings::best(answered, start);
    Ref result = glue::own(PyDict_New());
    put(result, "best", best == nullptr ? glue::own(Py_NewRef(Py_None)) : setting(*best, start));
    put(result, "frontier", settings_list(odds::best_settings::frontier(answered, start), start));
    put(result, "settings", settings_list(answered, start));
    put(result, "unsolved", unsolved);
    return result;
}

// ---- The module. ----

// The bounds that once were max_states, by their function: that name is
// still taken for them, with a DeprecationWarning, so that older callers
// keep working.
constexpr const char* kOldBound = "max_states";
const char* renamed_bound(std::string_view function) {
    if (function == "ceiling") return "max_balances";
    if (function == "best_settings") return "max_settings";
    return nullptr;
}

// The keyword arguments, with max_states given the new name of the bound
// it stands for; `position` is that bound's place among the parameters.
Ref keywords_of(std::string_view function, Handle args, Handle kwargs, std::size_t position) {
    const char* name = renamed_bound(function);
    if (kwargs == nullptr || name == nullptr) return Ref::borrow(kwargs);
    PyObject* old = PyDict_GetItemString(kwargs, kOldBound);
    if (old == nullptr) return Ref::borrow(kwargs);
    const bool given = PyDict_GetItemString(kwargs, name) != nullptr ||
                       static_cast<std::size_t>(PyTuple_GET_SIZE(args.get())) > position;
    const std::string text(function);
    if (given)
        glue::raise_format(PyExc_TypeError, "%s() got both %s and %s, its old name", text.c_str(), name, kOldBound);
    glue::check(PyErr_WarnFormat(PyExc_DeprecationWarning, 1, "%s of %s() is deprecated; use %s", kOldBound,
                                 text.c_str(), name));
    Ref renamed = glue::own(PyDict_Copy(kwargs));
    glue::check(PyDict_SetItemString(renamed.get(), name, old));
    glue::check(PyDict_DelItemString(renamed.get(), kOldBound));
    return renamed;
}

// Where the renamed bound of `function` stands among its parameters (past
// the end when it has none).
template <class P>
std::size_t position_of_bound(std::string_view function, const P& p) {
    const char* name = renamed_bound(function);
    if (name == nullptr) return std::size(p.start);
    const std::string_view wanted(name);
    std::size_t k = 0;
    for (; k < std::size(p.start); ++k) {
        const std::size_t from = p.start[k];
        if (from + wanted.size() < std::size(p.names) && std::string_view(p.names + from, wanted.size()) == wanted &&
            p.names[from + wanted.size()] == '\0')
            break;
    }
    return k;
}

// The wrapper of each function: the module (whose state holds TooLarge)
// handed in first, then the bound arguments.
#define KEYWORDS(fn, params, doc)                                                                                   \
    constexpr auto twin_tier_odds_##fn##_parameters = glue::parameters<glue::parameter_count(params)>(#fn, params); \
    PyObject* twin_tier_odds_##fn(PyObject* module, PyObject* args, PyObject* kwargs) {                             \
        return glue::boundary("Twin_Tier_Odds." #fn, [&] {                                                          \
            const std::size_t at = position_of_bound(#fn, twin_tier_odds_##fn##_parameters);                        \
            Ref keywords = keywords_of(#fn, args, kwargs, at);                                                      \
            return std::apply(fn, std::tuple_cat(std::tuple<Handle>(module),                                        \
                                                 glue::bind(args, keywords, twin_tier_odds_##fn##_parameters)));    \
        });                                                                                                         \
    }
#include "odds/exports.inc"
#undef KEYWORDS

PyMethodDef g_methods[] = {
#define KEYWORDS(fn, params, doc) GLUE_ENTRY_KEYWORDS(twin_tier_odds_, fn, params, doc)
#include "odds/exports.inc"
#undef KEYWORDS
    {nullptr, nullptr, 0, nullptr},
};

constexpr char kModuleName[] = "Twin_Tier_Odds";

constexpr char kTooLargeDoc[] =
    "A solve beyond its bound: bound is the bound in force, parameter the\n"
    "argument that sets it (\"max_states\", \"max_balances\" or \"max_settings\").";

// The exception type is the module's own, one per module object, as a
// sub-interpreter that loads the module gets a module object of its own.
int exec_module(PyObject* module) {
    if (glue::warn_on_load<kModuleName>(module) != 0) return -1;
    const bool made = glue::run_caught(
        [&] {
            Ref unset = glue::own(Py_BuildValue("{sOsO}", "bound", Py_None, "parameter", Py_None));
            Ref type = glue::own(
                PyErr_NewExceptionWithDoc("Twin_Tier_Odds.TooLarge", kTooLargeDoc, PyExc_ValueError, unset.get()));
            glue::check(PyModule_AddObjectRef(module, "TooLarge", type.get()));
            state_of(module).too_large = type.release();
        },
        nullptr);
    return made ? 0 : -1;
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(state_of(module).too_large);
    return 0;
}

int clear_module(PyObject* module) {
    Py_CLEAR(state_of(module).too_large);
    return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    {0, nullptr},
};

PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = kModuleName,
    .m_doc =
        "Exact odds of the Twin Tier sessions: solve (the offline session), solve_live (the live\n"
        "session), ceiling (the greatest chance any staking plan has of reaching the goal) and\n"
        "best_settings (the live session's best settings for a goal and a loss limit).",
    .m_size = sizeof(State),
    .m_methods = g_methods,
    .m_slots = g_slots,
    .m_traverse = traverse_module,
    .m_clear = clear_module,
    .m_free = free_module,
};

}  // namespace

PyMODINIT_FUNC PyInit_Twin_Tier_Odds(void) { return PyModuleDef_Init(&g_def); }
