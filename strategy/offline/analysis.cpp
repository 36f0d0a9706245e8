// The offline analysis. Not built yet: each function refuses to run rather
// than return a made-up figure.
#include "strategy/exports.hpp"

namespace tt {
namespace {
[[noreturn]] void not_yet(const char* name) {
    PyErr_Format(PyExc_NotImplementedError, "%s is not implemented yet", name);
    glue::raise();
}
}  // namespace

Ref Twin_Tier_Simulator(PyObject*, PyObject*, PyObject*, PyObject*) { not_yet("Twin_Tier_Simulator"); }

Ref Twin_Tier_Percentage(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
    not_yet("Twin_Tier_Percentage");
}

Ref Twin_Tier_Optimal_Base_Unit(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*) {
    not_yet("Twin_Tier_Optimal_Base_Unit");
}

}  // namespace tt
