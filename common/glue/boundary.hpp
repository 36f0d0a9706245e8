// The one place where C++ meets the interpreter for an exported function.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/held.hpp"
#include "common/glue/python.hpp"
#include "common/glue/traceback.hpp"

#include <exception>
#include <new>

namespace glue {

// The catch arms every boundary shares: runs `body`, or turns what it threw
// into a Python exception being raised and returns false. `entry` names the
// traceback entry a failure gets (none when null); a PyError thrown with no
// exception set, a fault of ours, raises `unset` with `unset_message` (left
// as it is when `unset` is null). Not noexcept, and no catch-all: a daemon
// thread ended at finalization unwinds through here (see holds_interpreter).
template <class F>
bool run_caught(F&& body, const char* entry, Handle unset = nullptr, const char* unset_message = nullptr) {
    bool done = false;
    try {
        body();
        done = true;
    } catch (const PyError& e) {
        if (unset != nullptr && !PyErr_Occurred()) PyErr_SetString(unset, unset_message);
        if (entry != nullptr) add_traceback(entry, e.where.file_name(), static_cast<int>(e.where.line()));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        if (entry != nullptr) add_traceback(entry, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        // A failure of the C++ library: the caller gets an exception it can
        // catch instead of a process ended by std::terminate.
        PyErr_SetString(PyExc_RuntimeError, e.what());
        if (entry != nullptr) add_traceback(entry, __FILE__, __LINE__);
    }
    // Also after a success: a `with` body's error that __exit__ suppressed
    // may have left references held.
    release_held();
    return done;
}

// The one place where C++ meets the interpreter for an exported function:
// runs `body`, hands its result over, or turns a failure into NULL with the
// function's traceback entry.
template <class F>
PyObject* boundary(const char* function, F&& body) {
    PyObject* result = nullptr;
    run_caught([&] { result = body().release(); }, function, PyExc_SystemError, "error return without exception set");
    return result;
}

}  // namespace glue
