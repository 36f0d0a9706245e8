// The frame both extension modules are built on: one interpreter per
// process, one module object for it, executed once, and a namespace that the
// module's own code looks its names up in at the moment of use. Header-only
// like pyglue.hpp: each module compiles its own copy and keeps its own state.
//
// That state (the namespace, the constants, the function objects) lives in
// statics, one set per process, not in per-module state: the host loads the
// module into one interpreter, and the create step refuses any other with
// the message callers know, rather than keep a copy per interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "common/pyglue.hpp"

namespace glue {

namespace names {
inline const Constant os = Constant::text("os");
inline const Constant path = Constant::text("path");
}  // namespace names

// The module's namespace as its code sees it.
class Namespace {
public:
    PyObject* module() const noexcept { return module_.get(); }
    PyObject* globals() const noexcept { return globals_; }
    PyObject* builtins() const noexcept { return builtins_.get(); }

    // Remembers the module and sets its `__builtins__` to the builtins module.
    void bind(Handle module) {
        module_.set(Ref::borrow(module));
        globals_ = nonnull(PyModule_GetDict(module));
        Ref builtins = own(PyImport_ImportModule("builtins"));
        check(PyDict_SetItemString(globals_, "__builtins__", builtins.get()));
        builtins_.set(Ref::borrow(nonnull(PyModule_GetDict(builtins.get()))));
    }

    void clear() {
        builtins_.clear();
        module_.clear();
        globals_ = nullptr;
    }

    // A name: the namespace first, then the builtins, else NameError.
    Ref global(Handle name, std::source_location where = std::source_location::current()) const {
        if (globals_ == nullptr) failed_initialisation(where);
        PyObject* found = PyDict_GetItemWithError(globals_, name);
        if (found != nullptr) return Ref::borrow(found);
        if (PyErr_Occurred()) raise(where);
        return builtin(name, where);
    }

    // A name of the builtins alone, else NameError.
    Ref builtin(Handle name, std::source_location where = std::source_location::current()) const {
        if (builtins_.get() == nullptr) failed_initialisation(where);
        PyObject* found = PyDict_GetItemWithError(builtins_, name);
        if (found != nullptr) return Ref::borrow(found);
        if (PyErr_Occurred()) raise(where);
        raise_format(PyExc_NameError, {"name '%U' is not defined", where}, name);
    }

    // `name.attribute`, both looked up now: a host that rebinds either sees
    // it take effect at the next use.
    Ref global_attr(Handle name, Handle attribute, std::source_location where = std::source_location::current()) const {
        return attr(global(name, where), attribute, where);
    }

    // `os.path.<function>`, each name looked up now.
    Ref os_path(Handle function, std::source_location where = std::source_location::current()) const {
        return attr(global_attr(names::os, names::path, where), function, where);
    }

private:
    [[noreturn]] static void failed_initialisation(std::source_location where) {
        raise(PyExc_ImportError, "the module's initialisation failed", where);
    }

    Slot module_;
    PyObject* globals_ = nullptr;  // the module's dict, owned by `module_`
    Slot builtins_;                // the builtins module's dict
};

// The create and execute steps of a module that may live in one interpreter
// of the process and is executed there once, into the namespace `ns`. The
// module's own file puts them in its slots.
//
// No Py_mod_multiple_interpreters slot goes with them: without one, 3.12
// already refuses an interpreter with a GIL of its own, while a
// sub-interpreter sharing the main GIL reaches the create step, whose rule
// refuses every interpreter after the first with its own message. "Not
// supported" would refuse even a sub-interpreter that is the first and only
// one to load the module.
class SingleModule {
public:
    constexpr SingleModule(const char* name, Namespace& ns) noexcept : name_(name), ns_(ns) {}

    // Create step: the one-interpreter rule, then the module object this
    // process already has, or a new one named by the spec with the spec's
    // loader, origin, parent and search locations copied in.
    PyObject* create(Handle spec) {
        const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (id < 0) return nullptr;
        if (interpreter_ == -1) {
            interpreter_ = id;
        } else if (id != interpreter_) {
            PyErr_SetString(PyExc_ImportError,
                            "Interpreter change detected - this module can only be loaded into one interpreter per "
                            "process.");
            return nullptr;
        }
        if (ns_.module() != nullptr) return Py_NewRef(ns_.module());
        Ref module;
        const bool made = run_caught(
            [&] {
                Ref name = own(PyObject_GetAttrString(spec, "name"));
                module = own(PyModule_NewObject(name.get()));
                PyObject* dict = nonnull(PyModule_GetDict(module.get()));
                copy_spec_attr(spec, dict, "loader", "__loader__", true);
                copy_spec_attr(spec, dict, "origin", "__file__", true);
                copy_spec_attr(spec, dict, "parent", "__package__", true);
                copy_spec_attr(spec, dict, "submodule_search_locations", "__path__", false);
            },
            nullptr);  // no traceback entry of its own
        return made ? module.release() : nullptr;
    }

    // Execute step: `steps(module)` once per process. The module object the
    // create step handed out again succeeds at once; any other is refused. A
    // failure gets the "init <name>" traceback entry, and everything
    // remembered is forgotten (`forget_more` for the module's own state) so
    // that the next import starts from nothing.
    //
    // The steps run Python code (the imports, the page edits), which may
    // execute a module object of ours again before they finish. That run is
    // refused and touches nothing: the namespace and the state belong to the
    // run in progress, which then finishes or fails on its own. Not noexcept,
    // as glue::boundary is not: the steps may wait for a page's lock.
    template <class Steps, class Forget>
    int exec(Handle module, Steps&& steps, Forget&& forget_more) {
        if (executed_) {
            if (module == ns_.module()) return 0;
            PyErr_Format(PyExc_RuntimeError,
                         "Module '%s' has already been imported. Re-initialisation is not supported.", name_);
            return -1;
        }
        if (executing_) {
            PyErr_Format(PyExc_ImportError, "Module '%s' is being initialised. Nested initialisation is not supported.",
                         name_);
            return -1;
        }
        struct InProgress {
            bool& flag;
            explicit InProgress(bool& f) noexcept : flag(f) { flag = true; }
            ~InProgress() { flag = false; }
            InProgress(const InProgress&) = delete;
            InProgress& operator=(const InProgress&) = delete;
        } in_progress(executing_);
        const std::string init = std::string("init ") + name_;
        if (run_caught([&] { steps(module); }, init.c_str(), PyExc_ImportError, init.c_str())) {
            executed_ = true;
            return 0;
        }
        const SavedError saved;  // the import fails with this error, whatever the forgetting meets
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemString(modules, name_) == module) PyDict_DelItemString(modules, name_);
        forget_more();
        ns_.clear();
        return -1;
    }

private:
    // One attribute of the import spec into the new module's namespace; a
    // missing attribute is skipped.
    static void copy_spec_attr(Handle spec, Handle dict, const char* from, const char* to, bool allow_none) {
        PyObject* value = PyObject_GetAttrString(spec, from);
        if (value == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
            PyErr_Clear();
            return;
        }
        Ref owned = Ref::steal(value);
        if (allow_none || value != Py_None) check(PyDict_SetItemString(dict, to, value));
    }

    const char* name_;
    Namespace& ns_;
    std::int64_t interpreter_ = -1;  // the one interpreter this process may load the module into
    bool executed_ = false;
    bool executing_ = false;  // the steps are running
};

}  // namespace glue
