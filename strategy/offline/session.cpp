// One simulated session: two dozens staked, the stake doubled after each
// loss and back to its first step after two wins in a row.
//
// Python's numbers are the reference. While every value is an int that a
// double holds exactly, or a float, the session runs on C++ doubles with
// rounding identical to round(x, 2). Anything else, or an int that outgrows
// the double mid-session, continues through Python's number protocol from
// the same state, so results, exceptions and the spins drawn stay Python's.
#include "strategy/offline/session.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "common/doubles.hpp"
#include "common/money.hpp"
#include "rules/offline.hpp"
#include "strategy/names.hpp"
#include "strategy/small_ints.hpp"

namespace tt::offline {
namespace {

using glue::add;
using glue::compare;
using glue::Constant;
using glue::mul;
using glue::own;
using glue::sub;

const auto s_spin_wheel = Constant::text("spin_wheel");

// The exponent field of 2.0 ** k holds k + 1023.
constexpr std::uint64_t kExponentBias = 1023;

// Checking for Ctrl-C costs little, but not nothing.
constexpr unsigned kSignalCheckMask = 0xfff;

bool exact(const Num& n) { return !n.integer || std::fabs(n.v) < doubles::kExactIntegers; }

// Python's int + int stays an int; anything with a float is a float of the
// same IEEE operation, since an int held here converts exactly.
bool add(Num a, Num b, Num& out) {
    out = {a.v + b.v, a.integer && b.integer};
    return exact(out);
}
bool sub(Num a, Num b, Num& out) {
    out = {a.v - b.v, a.integer && b.integer};
    return exact(out);
}
bool mul(Num a, Num b, Num& out) {
    out = {a.v * b.v, a.integer && b.integer};
    return exact(out);
}

// 2.0 ** k for 0 <= k <= doubles::kLargestExponent, without a library call.
double power_of_two(long long k) {
    return std::bit_cast<double>((kExponentBias + static_cast<std::uint64_t>(k)) << 52);
}

// The argument as a Num, if it is a plain int within 2**53, a bool or a
// float. Subclasses may redefine arithmetic, so they are left to Python.
bool as_num(glue::Handle o, Num& out) {
    if (PyFloat_CheckExact(o)) {
        out = {PyFloat_AS_DOUBLE(o), false};
        return true;
    }
    if (!PyLong_CheckExact(o) && !PyBool_Check(o)) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (v == -1 && PyErr_Occurred()) glue::raise();
    if (overflow != 0 || v > doubles::kExactIntegersInt || v < -doubles::kExactIntegersInt) return false;
    out = {static_cast<double>(v), true};
    return true;
}

Ref as_object(const Num& n) { return own(n.integer ? PyLong_FromDouble(n.v) : PyFloat_FromDouble(n.v)); }

// `owner.name` as getattr finds it. A plain module answers from its
// namespace, which is where getattr would look first anyway.
Ref attribute(glue::Handle owner, glue::Handle name) {
    if (PyModule_CheckExact(owner)) {
        PyObject* found = PyDict_GetItemWithError(glue::nonnull(PyModule_GetDict(owner)), name);
        if (found != nullptr) return Ref::borrow(found);
        if (PyErr_Occurred()) glue::raise();
    }
    return own(PyObject_GetAttr(owner, name));
}

Ref numbers(long first, long last) {
    Ref l = own(PyList_New(0));
    for (long n = first; n <= last; ++n) {
        glue::append(l, glue::integer(n));
    }
    return l;
}

// Odds_Sheet.spin_wheel, looked up by name for every spin. Those two
// lookups are the largest cost of a native spin, so while neither the module
// namespace nor the Odds_Sheet module's namespace changes, their answer is
// kept: a dict watcher drops it at the first change to either.
class SpinWheelLookup {
public:
    Ref get() {
        if (spin_wheel_ != nullptr) return Ref::borrow(spin_wheel_);
        Ref sheet = global(names::Odds_Sheet);
        Ref spin_wheel = attribute(sheet, s_spin_wheel);
        keep(sheet, spin_wheel);
        return spin_wheel;
    }

private:
    // Only a plain module bound in the namespace itself, whose namespace
    // holds the function, gives an answer that those two dicts alone decide.
    void keep(glue::Handle sheet, glue::Handle spin_wheel) {
        if (!PyModule_CheckExact(sheet) || watcher_ == kNoWatcher) return;
        PyObject* sheet_dict = glue::nonnull(PyModule_GetDict(sheet));
        if (PyDict_GetItemWithError(bound.ns.globals(), names::Odds_Sheet) != sheet ||
            PyDict_GetItemWithError(sheet_dict, s_spin_wheel) != spin_wheel) {
            if (PyErr_Occurred()) glue::raise();
            return;
        }
        if (watcher_ < 0) watcher_ = PyDict_AddWatcher(forget_all);
        // Without a watcher (the interpreter has a fixed number) every
        // spin simply looks up again.
        if (watcher_ < 0 || PyDict_Watch(watcher_, bound.ns.globals()) < 0 || PyDict_Watch(watcher_, sheet_dict) < 0) {
            PyErr_Clear();
            watcher_ = kNoWatcher;
            return;
        }
        spin_wheel_ = spin_wheel;
    }

    static int forget_all(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept;

    static constexpr int kNoWatcher = -2;
    int watcher_ = -1;
    PyObject* spin_wheel_ = nullptr;  // borrowed: the Odds_Sheet namespace holds it while it is kept
};

SpinWheelLookup g_spin_wheel;

int SpinWheelLookup::forget_all(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    g_spin_wheel.spin_wheel_ = nullptr;
    return 0;
}

// The wheel side of a session: the spins, and whether one hits either dozen.
class Wheel {
public:
    Ref spin() {
        if ((++spins_ & kSignalCheckMask) == 0) glue::check(PyErr_CheckSignals());
        // Owned for the call: the function may rebind itself while it runs.
        Ref spin_wheel = g_spin_wheel.get();
        return glue::call(spin_wheel);
    }

    // `result in First_twelve or result in Third_twelve`. A plain int needs
    // no lists; anything else is compared item by item as `in` does.
    bool wins(glue::Handle result) {
        if (PyLong_CheckExact(result)) {
            auto* number = reinterpret_cast<PyLongObject*>(result.get());
            if (!PyUnstable_Long_IsCompact(number)) return false;  // far outside 1 to 36
            const Py_ssize_t v = PyUnstable_Long_CompactValue(number);
            return (v >= 1 && v <= 12) || (v >= 25 && v <= 36);
        }
        if (!first_twelve_) {
            first_twelve_ = numbers(1, 12);
            third_twelve_ = numbers(25, 36);
        }
        return glue::contains(first_twelve_, result) || glue::contains(third_twelve_, result);
    }

private:
    Ref first_twelve_, third_twelve_;
    unsigned spins_ = 0;
};

Ref two_to_the(long long exponent) { return glue::power(kTwo, glue::integer(exponent)); }

// The session in Python's arithmetic, from the top of a spin with the given
// state, each operation in the order and grouping the algorithm writes:
//
//   while (balance >= (initial_balance - max_loss) + base_unit * 2 ** (loses + 1)
//          and balance < initial_balance + goal):
//       bet_amount = base_unit * 2 ** (loses + 1)
//       balance = round(balance - bet_amount, 2)
//       ... a win: balance = round(balance + (3 * bet_amount) / 2, 2)
//   return balance >= initial_balance + goal
//
// The progression is rules/offline.hpp's; the stop rule is written
// here again over Python objects, as the doubles of Plan::play below and of
// the solver's chain (odds/chain.hpp) take it from there. The two paths must
// agree to the bit, which test_offline_simulator.py holds them to (against
// one plain-Python model: test_matches_the_model, test_worked_sessions,
// test_sessions_that_only_the_rounding_of_every_step_decides, and
// test_int_stake_outgrows_the_double_mid_session for the hand-over);
// test_odds_validation.py holds the chain to the simulator over every spin
// sequence of small sessions.
bool by_objects(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss,
                Ref balance, long long loses, long long succ_wins, Wheel& wheel) {
    for (;;) {
        Ref floor = sub(initial_balance, max_loss);
        if (!compare(balance, add(floor, mul(base_unit, two_to_the(offline_rules::stake_exponent(loses)))), Py_GE))
            break;
        if (!compare(balance, add(initial_balance, goal), Py_LT)) break;

        Ref bet_amount = mul(base_unit, two_to_the(offline_rules::stake_exponent(loses)));
        balance = sub(balance, bet_amount);
        balance = round2(balance);
        Ref result = wheel.spin();
        if (wheel.wins(result)) {
            balance = add(balance, glue::true_div(mul(kThree, bet_amount), kTwo));
            balance = round2(balance);
            offline_rules::after_win(loses, succ_wins);
        } else {
            offline_rules::after_loss(loses, succ_wins);
        }
    }
    return compare(balance, add(initial_balance, goal), Py_GE);
}

}  // namespace

Plan::Plan(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss)
    : base_unit_(base_unit), initial_balance_(initial_balance), goal_(goal), max_loss_(max_loss) {
    Num initial{}, g{}, m{};
    if (!as_num(base_unit, base_) || !as_num(initial_balance, initial) || !as_num(goal, g) || !as_num(max_loss, m))
        return;
    if (!sub(initial, m, floor_) || !add(initial, g, target_)) return;
    // round() hands an int back unchanged.
    start_ = initial.integer ? initial : Num{money::round_cents(initial.v), false};
    native_ = true;
}

// The session in doubles, exactly as by_objects above computes it in
// Python's numbers (the tests named there keep the two equal), handing the
// state over to it where a value would leave what a double follows exactly.
bool Plan::play() const {
    Wheel wheel;
    if (!native_) {
        require_positive_base_unit(base_unit_);
        return by_objects(base_unit_, initial_balance_, goal_, max_loss_, round2(initial_balance_), 0, 0, wheel);
    }
    if (!(base_.v > 0.0)) reject_base_unit();

    Num balance = start_;
    long long loses = 0, succ_wins = 0;
    for (;;) {
        // Everything before the spin is free of side effects, so when a
        // value would leave the exact range the whole spin is handed over.
        const long long k = offline_rules::stake_exponent(loses);
        Num stake{};
        // As an int, 2 ** k leaves the exact integers from k = 53 on; as a
        // float it cannot be formed past the largest exponent, where Python
        // raises OverflowError, which the object path then meets.
        if (base_.integer ? k >= doubles::kExactBits : k > doubles::kLargestExponent) break;
        if (!mul(base_, Num{power_of_two(k), base_.integer}, stake)) break;
        Num limit{}, after{}, tripled{};
        if (!add(floor_, stake, limit)) break;
        if (!offline_rules::plays(balance.v, limit.v, target_.v))
            return offline_rules::reached_goal(balance.v, target_.v);
        if (!sub(balance, stake, after) || !mul(Num{3.0, true}, stake, tripled)) break;
        const double credit = tripled.v / 2.0;  // int / int: both exact, one IEEE division

        balance = after.integer ? after : Num{money::round_cents(after.v), false};
        Ref result = wheel.spin();
        if (wheel.wins(result)) {
            balance = Num{money::round_cents(balance.v + credit), false};
            offline_rules::after_win(loses, succ_wins);
        } else {
            offline_rules::after_loss(loses, succ_wins);
        }
    }
    return by_objects(base_unit_, initial_balance_, goal_, max_loss_, as_object(balance), loses, succ_wins, wheel);
}

}  // namespace tt::offline
