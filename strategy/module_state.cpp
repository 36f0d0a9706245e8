#include "strategy/module_state.hpp"
#include "strategy/names.hpp"
#include "strategy/small_ints.hpp"

namespace tt {

namespace names {
#define TT_NAME(n, ...) const glue::Constant n = glue::Constant::text(#n);
TT_NAME(Spin_Pilot) TT_NAME(time) TT_NAME(datetime) TT_NAME(Odds_Sheet) TT_NAME(json) TT_NAME(Trend_Chart)
TT_NAME(sleep) TT_NAME(result_check) TT_NAME(get_base_units)
#define ONE TT_NAME
#define KEYWORDS TT_NAME
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS
#undef TT_NAME
}  // namespace names

Bound bound;

namespace {
const auto s_print = glue::Constant::text("print");
}

void Bound::clear() noexcept {
    for (glue::Slot* s : {&open, &range, &reversed, &min, &round, &max, &print}) s->clear();
}

void require_positive_base_unit(PyObject* base_unit, std::source_location where) {
    if (!glue::compare(base_unit, k0, Py_GT, where)) reject_base_unit(where);
}

void reject_base_unit(std::source_location where) {
    PyErr_SetString(PyExc_ValueError, "base_unit must be greater than 0");
    glue::raise(where);
}

void pause(glue::Handle seconds, std::source_location where) {
    glue::call(glue::Target(global_attr(names::time, names::sleep, where), where), seconds);
}

Ref round2(glue::Handle x, std::source_location where) { return glue::call(glue::Target(bound.round, where), x, k2); }

PyObject* print_builtin(std::source_location where) {
    if (bound.print.get() == nullptr) bound.print.set(bound.ns.builtin(s_print, where));
    return bound.print;
}

}  // namespace tt
