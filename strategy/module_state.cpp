/*
 * Holds the one shared `bound` and the helpers built on it: pausing resolves its function at each
 * call, while rounding relies on a slot that the execute step must have filled.
 */
#include "strategy/module_state.hpp"
#include "strategy/names.hpp"
#include "strategy/small_ints.hpp"

namespace tt {

Bound bound;

namespace {
const auto s_print = glue::Constant::text("print");
}

void Bound::clear() {
    // Only the slots are emptied; `ns` is left as it is.
    for (glue::Slot* s : {&open, &range, &reversed, &min, &round, &max, &print}) s->clear();
}

void require_positive_base_unit(glue::Handle base_unit, std::source_location where) {
    if (!glue::compare(base_unit, kZero, Py_GT, where)) reject_base_unit(where);
}

void reject_base_unit(std::source_location where) {
    glue::raise(PyExc_ValueError, "base_unit must be greater than 0", where);
}

void pause(glue::Handle seconds, std::source_location where) {
    glue::call(glue::Target(global_attr(names::time, names::sleep, where), where), seconds);
}

Ref round2(glue::Handle x, std::source_location where) { return glue::call(glue::Target(bound.round, where), x, kTwo); }

PyObject* print_builtin(std::source_location where) {
    // Later calls return this same object, borrowed from the slot.
    if (bound.print.get() == nullptr) bound.print.set(bound.ns.builtin(s_print, where));
    return bound.print;
}

}  // namespace tt
