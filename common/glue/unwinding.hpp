// A daemon thread ended at finalization by unwinding its stack: whether
// this thread holds the interpreter, and the two calls that may end it.
#pragma once

#include "common/glue/python.hpp"

// Whether a thread ended by unwinding must clear AddressSanitizer's marks
// itself (see take_back).
#if defined(__SANITIZE_ADDRESS__)
#define TT_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TT_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(TT_ADDRESS_SANITIZER) && defined(__GLIBC__)
#include <sanitizer/asan_interface.h>
#define TT_UNWOUND_THREAD_CLEARS_ASAN 1
#endif

#include <exception>

namespace glue {

// Whether this thread holds the interpreter. At finalization CPython 3.12
// ends a daemon thread that asks for the interpreter back (from a call of
// ours into Python, or from our own re-locking) with pthread_exit, which on
// glibc unwinds the thread's stack while it holds nothing: the clean-ups
// that run then must leave Python's objects alone (what they would release
// dies with the process), and no frame on the way may be noexcept, or the
// unwinding ends in std::terminate. A release of the last reference is such
// a call into Python (the object's finalizer may sleep, or wait for a
// lock), so the destructors that release are not noexcept either, and none
// releases while a C++ exception is on its way (see let_go). Windows ends
// such a thread without unwinding.
//
// The call that tells is 3.12's own; a copy of the module loaded by a later
// Python, only to warn that it was not built for it, finds it missing there
// (weak, so the load still succeeds) and asks PyGILState_Check instead.
#if defined(__GNUC__) && !defined(_WIN32)
#pragma weak _PyThreadState_UncheckedGet
inline bool holds_interpreter() noexcept {
    if (&_PyThreadState_UncheckedGet == nullptr) return PyGILState_Check() != 0;
    return _PyThreadState_UncheckedGet() != nullptr;
}
#else
inline bool holds_interpreter() noexcept { return _PyThreadState_UncheckedGet() != nullptr; }
#endif

// PyEval_RestoreThread, for the loops that hand the interpreter over. In a
// build with AddressSanitizer, a thread ended here by unwinding leaves the
// poisoned redzones of the frames it discards without clean-ups: unlike a
// throw, this unwinding starts where the sanitizer does not see it, and its
// check at the next clean-up on the way reads that stale poison as a stack
// overflow. So the stack is cleared here, as the sanitizer does for a throw.
#if defined(TT_UNWOUND_THREAD_CLEARS_ASAN)
inline void take_back(PyThreadState* saved) {
    // Only that unwinding leaves a C call (catch (...): it carries no
    // object for a typed handler to bind).
    try {
        PyEval_RestoreThread(saved);
    } catch (...) {
        __asan_handle_no_return();
        throw;
    }
}
#else
inline void take_back(PyThreadState* saved) { PyEval_RestoreThread(saved); }
#endif

// Py_DECREF of a last reference: the object's finalizer may hand the
// interpreter over, and so end the thread as take_back may. Inside a catch
// block no catch (...) may meet that unwinding (it cannot stack on the
// exception being handled: std::terminate), so the stack is cleared only
// outside one; run_caught and except_matching let go outside theirs.
#if defined(TT_UNWOUND_THREAD_CLEARS_ASAN)
inline void free_last(PyObject* p) {
    if (std::current_exception()) {
        Py_DECREF(p);
        return;
    }
    try {
        Py_DECREF(p);
    } catch (...) {
        __asan_handle_no_return();
        throw;
    }
}
#else
inline void free_last(PyObject* p) { Py_DECREF(p); }
#endif

}  // namespace glue
