// The warning a module gives when the interpreter running it is not the one
// it was built for. A cp312-tagged file is found only by 3.12's import
// system, but a bundler may copy it under a bare .pyd or .so name, which any
// version loads: the warning is for that case. `running` is a version in the
// layout of Py_Version, so a test can hand in another interpreter's.
#pragma once

#include "common/pyglue.hpp"

namespace glue {

struct Versions {
    int built_major, built_minor, running_major, running_minor;
    bool match() const noexcept { return built_major == running_major && built_minor == running_minor; }
};

inline Versions versions(unsigned long running) noexcept {
    return {PY_MAJOR_VERSION, PY_MINOR_VERSION, static_cast<int>((running >> 24) & 0xff),
            static_cast<int>((running >> 16) & 0xff)};
}

// Twin_Tier's wording: "compiletime version 3.12 of module 'Twin_Tier' does
// not match runtime version 3.13". Twin_Tier_Odds words it alike.
inline void warn_compiletime_version(const char* module, unsigned long running = Py_Version) {
    const Versions v = versions(running);
    if (v.match()) return;
    check(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                           "compiletime version %d.%d of module '%.100s' does not match runtime version %d.%d",
                           v.built_major, v.built_minor, module, v.running_major, v.running_minor));
}

// Option_Grafter's wording: "compile time Python version 3.12 of module
// 'Option_Grafter' does not match runtime version 3.13".
inline void warn_compile_time_python_version(const char* module, unsigned long running = Py_Version) {
    const Versions v = versions(running);
    if (v.match()) return;
    check(PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                           "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                           v.built_major, v.built_minor, module, "does not match", v.running_major, v.running_minor));
}

// The execute step of a module that has nothing else to do when it loads:
// the warning alone, as Twin_Tier words it. Not noexcept: a warning may run
// Python code (a filter, a hook), as glue::boundary's body may.
template <const char* Module>
int warn_on_load(PyObject*) {
    return run_caught([] { warn_compiletime_version(Module); }, nullptr) ? 0 : -1;
}

}  // namespace glue
