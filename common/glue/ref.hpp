// The owned reference.
#pragma once

#include "common/glue/held.hpp"
#include "common/glue/python.hpp"
#include "common/glue/unwinding.hpp"

#include <exception>
#include <utility>

namespace glue {

// Lets go of a reference. The last one frees the object, which needs the
// interpreter: a thread ended at finalization (see holds_interpreter)
// leaves it to the process's end. Asking costs a call, so only the last
// one asks. Not noexcept: the object's finalizer runs Python.
inline void let_go(PyObject* p) {
    if (p == nullptr) return;
    if (Py_REFCNT(p) != 1) {
        Py_DECREF(p);
    } else if (holds_interpreter()) {
        if (std::uncaught_exceptions() == 0) {
            free_last(p);
        } else {
            // Without memory to hold it, the object stays until the
            // process ends rather than risk ending it.
            (void)hold(p);
        }
    }
}

// An owned reference. Move-only; moving steals, assignment releases the old
// object only after the new one is in place. What lets go (the destructor,
// assignment, reset) is not noexcept: see let_go.
class Ref {
public:
    Ref() noexcept = default;
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept(false) {
        let_go(std::exchange(p_, std::exchange(other.p_, nullptr)));
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() noexcept(false) { let_go(p_); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    Ref copy() const noexcept { return borrow(p_); }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() { let_go(std::exchange(p_, nullptr)); }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace glue
