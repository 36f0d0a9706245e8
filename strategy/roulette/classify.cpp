// Dozens and columns of a winning number, and the pickers over a history.
// Everything goes through Python's own comparisons and containers, so odd
// values behave exactly as the interpreter would treat them.
#include "strategy/exports.hpp"
#include "strategy/names.hpp"
#include "strategy/roulette/default_pair.hpp"
#include "strategy/small_ints.hpp"

namespace tt {
namespace {

using glue::compare;
using glue::Constant;
using glue::contains;
using glue::own;
using glue::remainder;

const auto kFirstDozenHigh = Constant::integer(12);
const auto kSecondDozenLow = Constant::integer(13);
const auto kSecondDozenHigh = Constant::integer(24);
const auto kThirdDozenLow = Constant::integer(25);
const auto kThirdDozenHigh = Constant::integer(36);
const auto kNumbersEnd = Constant::integer(37);

Ref code(long value) { return own(PyLong_FromLong(value)); }

// `low <= x <= high` as an `if` tests it: the second comparison only when
// the first holds.
bool between(glue::Handle low, glue::Handle x, glue::Handle high) {
    return compare(low, x, Py_LE) && compare(x, high, Py_LE);
}

// The two pickers: the first two different non-zero codes that `classifier`
// (looked up by name for every item) gives along `results`.
Ref first_two(glue::Handle results, glue::Handle classifier) {
    Ref all = own(PySet_New(nullptr));
    for (PyObject* c : {kOne.get(), kTwo.get(), kThree.get()}) glue::check(PySet_Add(all.get(), c));
    Ref seen = own(PySet_New(nullptr));
    Ref unique = own(PyList_New(0));
    Ref it = glue::iterate(results);
    // Nothing in the walk runs bytecode: an endless history must still stop
    // on Ctrl-C, and must not starve the host's other threads.
    glue::Breaks breaks;
    while (Ref item = glue::next(it)) {
        breaks();
        Ref classify = global(classifier);
        Ref dz = glue::call(classify, item);
        if (compare(dz, kZero, Py_EQ)) continue;
        if (!glue::check(PySet_Contains(seen.get(), dz.get()))) {
            glue::check(PySet_Add(seen.get(), dz.get()));
            glue::append(unique, dz);
            if (PyList_GET_SIZE(unique.get()) == 2) break;
        }
    }
    const Py_ssize_t n = PyList_GET_SIZE(unique.get());
    if (n == 2) return unique;
    if (n == 1) {
        Ref rest = glue::sub(all, seen);
        Ref other = glue::call(bound.min, rest);
        return glue::list(PyList_GET_ITEM(unique.get(), 0), other);
    }
    return default_pair();
}

}  // namespace

Ref get_dozen(glue::Handle result) {
    if (between(kOne, result, kFirstDozenHigh)) return code(1);
    if (between(kSecondDozenLow, result, kSecondDozenHigh)) return code(2);
    if (between(kThirdDozenLow, result, kThirdDozenHigh)) return code(3);
    return code(0);
}

Ref get_column(glue::Handle result) {
    Ref numbers = glue::call(bound.range, kOne, kNumbersEnd);
    if (!contains(numbers, result)) return code(0);
    if (compare(remainder(result, kThree), kOne, Py_EQ)) return code(1);
    if (compare(remainder(result, kThree), kTwo, Py_EQ)) return code(2);
    return code(3);
}

Ref last_two_hit(glue::Handle lst) {
    Ref last_two = own(PyList_New(0));
    Ref backwards = glue::call(bound.reversed, lst);
    Ref it = glue::iterate(backwards);
    while (Ref num = glue::next(it)) {
        if (!compare(num, kZero, Py_NE)) continue;
        const Py_ssize_t n = PyList_GET_SIZE(last_two.get());
        if (n == 2) break;
        bool add = n == 0;
        if (!add) {
            Ref last = Ref::borrow(PyList_GET_ITEM(last_two.get(), n - 1));
            add = compare(num, last, Py_NE);
        }
        if (add) glue::append(last_two, num);
    }
    Ref result = own(PyList_GetSlice(last_two.get(), 0, PyList_GET_SIZE(last_two.get())));
    glue::check(PyList_Reverse(result.get()));
    return result;
}

Ref first_two_dozens(glue::Handle results) { return first_two(results, names::get_dozen); }

Ref first_two_columns(glue::Handle results) { return first_two(results, names::get_column); }

}  // namespace tt
