// The Twin_Tier module: its definition, the create and execute steps, and the
// table of exported functions.
#include "common/method_table.hpp"
#include "common/version_check.hpp"
#include "strategy/exports.hpp"
#include "strategy/module_state.hpp"
#include "strategy/names.hpp"

namespace tt {
namespace {

using glue::Constant;

constexpr const char kModuleName[] = "Twin_Tier";

const auto s_module_name = Constant::text(kModuleName);

// The names the execute step imports, in its order. `datetime` binds the
// class of that name, as `from datetime import datetime` would.
const Constant* const kImports[] = {&names::Spin_Pilot, &names::time, &names::datetime,   &names::os,
                                    &names::Odds_Sheet, &names::json, &names::Trend_Chart};

glue::Slot g_functions[static_cast<int>(Export::Count)];

// ---- The exported functions, each behind the one boundary. ----

#define ONE(fn, parameter, doc) GLUE_WRAPPER_ONE(twin_tier_, "Twin_Tier", fn)
#define KEYWORDS(fn, params, doc) GLUE_WRAPPER_KEYWORDS(twin_tier_, "Twin_Tier", fn, params)
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS

// It has no null sentinel at the end, so it can only be walked by count, as create_functions does.
// Each function object keeps a pointer to its entry, which therefore has to outlive it.
PyMethodDef g_defs[] = {
#define ONE(fn, parameter, doc) GLUE_ENTRY_ONE(twin_tier_, fn, parameter, doc)
#define KEYWORDS(fn, params, doc) GLUE_ENTRY_KEYWORDS(twin_tier_, fn, params, doc)
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS
};

// ---- Execute step. ----

void bind_builtins() {
    struct Entry {
        const char* name;
        glue::Slot* slot;
    };
    const Entry entries[] = {{"open", &bound.open}, {"range", &bound.range}, {"reversed", &bound.reversed},
                             {"min", &bound.min},   {"round", &bound.round}, {"max", &bound.max}};
    // Each builtin is taken once here, so replacing `round` later does not change what round2
    // calls. `print` is absent because print_builtin fetches it on demand.
    for (const Entry& e : entries) {
        Ref name = glue::own(PyUnicode_InternFromString(e.name));
        e.slot->set(bound.ns.builtin(name));
    }
}

void import_bindings() {
    for (const Constant* name : kImports) {
        Ref value;
        // The class is bound under the module's own name, so `datetime.now` resolves directly on
        // the global.
        if (name == &names::datetime) {
            Ref fromlist = glue::own(PyTuple_Pack(1, names::datetime.get()));
            Ref module = glue::own(
                PyImport_ImportModuleLevelObject(names::datetime, bound.ns.globals(), nullptr, fromlist.get(), 0));
            value = glue::own(PyObject_GetAttr(module.get(), names::datetime));
        } else {
            value = glue::own(PyImport_ImportModuleLevelObject(*name, bound.ns.globals(), nullptr, nullptr, 0));
        }
        // Imports live in the module's dictionary rather than in slots, so global_attr sees a name
        // that was rebound after execution.
        glue::check(PyDict_SetItem(bound.ns.globals(), *name, value.get()));
    }
}

void create_functions(glue::Handle module) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Export::Count); ++i) {
        Ref fn = glue::own(PyCFunction_NewEx(&g_defs[i], module, s_module_name));
        glue::check(PyDict_SetItemString(bound.ns.globals(), g_defs[i].ml_name, fn.get()));
        // The dictionary took its own reference, so this one moves to the slot. Rebinding the name
        // later leaves the slot on the original function, which gives own_function something to
        // compare with.
        g_functions[i].set(std::move(fn));
    }
}

// ---- The module. ----

void execute(glue::Handle module) {
    glue::warn_compiletime_version(kModuleName);
    // The namespace and the constants come first because the steps below look names up through
    // both.
    bound.ns.bind(module);
    Constant::create_all();
    PyObject* modules = PyImport_GetModuleDict();
    // An entry already registered under this name is left in place. Null alone does not tell a
    // missing key from a failed lookup, hence the error check.
    if (PyDict_GetItemWithError(modules, s_module_name) == nullptr) {
        if (PyErr_Occurred()) glue::raise();
        glue::check(PyDict_SetItem(modules, s_module_name, module));
    }
    bind_builtins();
    import_bindings();
    create_functions(module);
}

void forget() {
    for (glue::Slot& f : g_functions) f.clear();
    bound.clear();
}

glue::SingleModule g_frame{kModuleName, bound.ns};

PyObject* create_step(PyObject* spec, PyModuleDef*) { return g_frame.create(spec); }
int exec_step(PyObject* module) { return g_frame.exec(module, execute, forget); }

PyModuleDef_Slot g_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(&create_step)},
    {Py_mod_exec, reinterpret_cast<void*>(&exec_step)},
    {0, nullptr},
};

// No method table: the execute step makes the functions in its own order.
PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = kModuleName,
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = nullptr,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

// The reference is borrowed, and null while the slot is empty, as after `forget`.
PyObject* own_function(Export which) noexcept { return g_functions[static_cast<int>(which)].get(); }

}  // namespace tt

// Returns the definition rather than a module: under multi-phase initialisation the import system
// then runs create_step, followed by exec_step.
PyMODINIT_FUNC PyInit_Twin_Tier(void) { return PyModuleDef_Init(&tt::g_def); }
