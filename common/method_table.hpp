// The wrappers and method entries that a module's table of exported
// functions expands to. Header-only, like pyglue.hpp.
#pragma once

#include <tuple>

#include "common/pyglue.hpp"

// The wrapper and the method entry of one exported function, for a
// module's X-macro table of them. The wrapper, named `prefix` and the
// function's name, runs the C++ function `fn` on the bound arguments behind
// the one boundary, whose traceback entry reads `module`.`fn`; the entry
// carries the text signature, which lets `inspect` and the stub checker see
// the parameters and leaves `__doc__` as the bare docstring (None for "").
// The wrappers are not noexcept, for the reason the boundary is not.
//
// One argument, by position only:
#define GLUE_WRAPPER_ONE(prefix, module, fn)                            \
    PyObject* prefix##fn(PyObject*, PyObject* arg) {                    \
        return glue::boundary(module "." #fn, [&] { return fn(arg); }); \
    }
#define GLUE_ENTRY_ONE(prefix, fn, parameter, doc) \
    {#fn, prefix##fn, METH_O, #fn "($module, " parameter ", /)\n--\n\n" doc},

// By position or keyword, the parameters written as the text signature
// shows them ("base_unit, ..., quiet=False"): the keyword names and the
// argument format follow from that text, a parameter with a default being
// optional (NULL when left out).
#define GLUE_WRAPPER_KEYWORDS(prefix, module, fn, params)                                                         \
    constexpr auto prefix##fn##_parameters = glue::parameters<glue::parameter_count(params)>(#fn, params);        \
    PyObject* prefix##fn(PyObject*, PyObject* args, PyObject* kwargs) {                                           \
        return glue::boundary(module "." #fn,                                                                     \
                              [&] { return std::apply(fn, glue::bind(args, kwargs, prefix##fn##_parameters)); }); \
    }
#define GLUE_ENTRY_KEYWORDS(prefix, fn, params, doc) \
    {#fn, glue::as_cfunction(prefix##fn), METH_VARARGS | METH_KEYWORDS, #fn "($module, /, " params ")\n--\n\n" doc},
