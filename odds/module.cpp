// Twin_Tier_Odds: the exact goal probability, expected spins and expected
// stakes of the offline session on a fair single-zero wheel.
#include <cmath>
#include <limits>

#include "common/pyglue.hpp"
#include "odds/chain.hpp"
#include "strategy/offline/money.hpp"

namespace {

using glue::Ref;

constexpr std::size_t kDefaultMaxStates = 1'000'000;
// Beyond this a double no longer holds every cent exactly, and the
// simulator's integer arithmetic could leave what a double can follow.
constexpr double kLargest = 1e13;

double round2(double x) { return money::round_cents(x); }

// A host number the simulator's native arithmetic follows exactly: a float,
// a bool, or an int a double holds exactly.
double amount(PyObject* value, const char* name) {
    double x;
    if (PyFloat_Check(value)) {
        x = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_Check(value)) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (n == -1 && PyErr_Occurred()) glue::raise();
        if (overflow != 0 || n > (1LL << 53) || n < -(1LL << 53)) {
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
    if (!(std::fabs(x) <= kLargest)) {
        PyErr_Format(PyExc_ValueError, "%s must be finite and at most 1e13 in size", name);
        glue::raise();
    }
    return x;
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

Ref number(double x) { return glue::own(PyFloat_FromDouble(x)); }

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
            // Cycles can take seconds of sweeps: Ctrl-C must still end them.
            s = odds::Chain<round2, glue::Breaks>(session, max_states).solve();
        } catch (const odds::TooManyStates& e) {
            PyErr_Format(PyExc_ValueError,
                         "the session has more than %zu states; raise max_states to solve it (memory grows with it)",
                         e.limit);
            glue::raise();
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
        put(result.get(), "expected_loss", number(round2(session.initial_balance) - s.expected_final_balance));
        put(result.get(), "states", glue::own(PyLong_FromSize_t(s.states)));
        return result;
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
     "The figures are exact up to floating-point rounding, well within 1e-12.\n"
     "\n"
     "Raises TypeError for a value that is not an int or a float, ValueError for\n"
     "NaN, infinite or too large amounts, a base_unit not greater than 0 or so\n"
     "small that the simulator's stake overflows, or a chain with more than\n"
     "max_states states.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {{0, nullptr}};

PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "Twin_Tier_Odds",
    .m_doc = "Exact odds of the Twin Tier offline session.",
    .m_size = 0,
    .m_methods = g_methods,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Twin_Tier_Odds(void) { return PyModuleDef_Init(&g_def); }
