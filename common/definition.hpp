// What each module is to the interpreter: its definition, for PyInit_<name>
// to return, and the wrappers and method entries that a module's table of
// exported functions expands to. Header-only, like pyglue.hpp.
#pragma once

#include "common/pyglue.hpp"

namespace glue {

// The definition of a module: multi-phase initialisation and no module
// state. `Module` names the module (`name`) and may give its docstring
// (`doc`), its method table (`methods`, ended by an empty entry) and its
// slots (`slots`, ended by a zero one); what it leaves out stays empty.
template <class Module>
class Definition {
public:
    static PyObject* init() noexcept { return PyModuleDef_Init(&def_); }

private:
    static constexpr const char* doc() noexcept {
        if constexpr (requires { Module::doc; }) {
            return Module::doc;
        } else {
            return nullptr;
        }
    }
    static constexpr PyMethodDef* methods() noexcept {
        if constexpr (requires { Module::methods; }) {
            return Module::methods;
        } else {
            return nullptr;
        }
    }
    static PyModuleDef_Slot* slots() noexcept {
        if constexpr (requires { Module::slots; }) {
            return Module::slots;
        } else {
            return no_slots_;
        }
    }

    static inline PyModuleDef_Slot no_slots_[] = {{0, nullptr}};
    static inline PyModuleDef def_ = {
        .m_base = PyModuleDef_HEAD_INIT,
        .m_name = Module::name,
        .m_doc = doc(),
        .m_size = 0,
        .m_methods = methods(),
        .m_slots = slots(),
        .m_traverse = nullptr,
        .m_clear = nullptr,
        .m_free = nullptr,
    };
};

}  // namespace glue

// The wrapper and the method entry of one exported function, for a
// module's X-macro table of them. The wrapper, named `prefix` and the
// function's name, runs the C++ function `fn` on the bound arguments behind
// the one boundary, whose traceback entry reads `module`.`fn`; the entry
// carries the text signature, which lets `inspect` and the stub checker see
// the parameters and leaves `__doc__` as the bare docstring (None for "").
// The wrappers are not noexcept, for the reason the boundary is not.
//
// One argument, by position only:
#define GLUE_WRAPPER_ONE(prefix, module, fn)                                 \
    PyObject* prefix##fn(PyObject*, PyObject* arg) {                         \
        return glue::boundary(module "." #fn, [&] { return fn(arg); });      \
    }
#define GLUE_ENTRY_ONE(prefix, fn, parameter, doc) \
    {#fn, prefix##fn, METH_O, #fn "($module, " parameter ", /)\n--\n\n" doc},

// By position or keyword, the parameters written as the text signature
// shows them ("base_unit, ..., quiet=False"): the keyword names and the
// argument format follow from that text, a parameter with a default being
// optional (NULL when left out).
#define GLUE_WRAPPER_KEYWORDS(prefix, module, fn, params)                                                \
    constexpr auto prefix##fn##_parameters = glue::parameters<glue::parameter_count(params)>(#fn, params); \
    PyObject* prefix##fn(PyObject*, PyObject* args, PyObject* kwargs) {                                    \
        return glue::boundary(module "." #fn, [&] {                                                       \
            return std::apply(fn, glue::bind(args, kwargs, prefix##fn##_parameters));                     \
        });                                                                                                \
    }
#define GLUE_ENTRY_KEYWORDS(prefix, fn, params, doc)                       \
    {#fn, glue::as_cfunction(prefix##fn), METH_VARARGS | METH_KEYWORDS, \
     #fn "($module, /, " params ")\n--\n\n" doc},
