// The live session. Not built yet: it refuses to run rather than pretend.
#include "strategy/exports.hpp"

namespace tt {

Ref Twin_Tier_Strategy(PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*, PyObject*,
                       PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Twin_Tier_Strategy is not implemented yet");
    glue::raise();
}

}  // namespace tt
