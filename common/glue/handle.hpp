// The borrowed handle.
#pragma once

#include "common/glue/python.hpp"

#include <concepts>

namespace glue {

// A borrowed reference: it counts nothing, so it must not outlive what it
// was made from. It converts implicitly from an owned Ref, a Constant or a
// Slot and from a bare pointer, so the helpers below take any of them and an
// expression reads like the Python it stands for. Made from a temporary Ref
// it lasts to the end of the full expression: fine as an argument, never
// as a variable.
class Handle {
public:
    Handle(PyObject* p) noexcept : p_(p) {}
    template <class T>
        requires requires(const T& owner) {
            { owner.get() } -> std::convertible_to<PyObject*>;
        }
    Handle(const T& owner) noexcept : p_(owner.get()) {}

    PyObject* get() const noexcept { return p_; }
    operator PyObject*() const noexcept { return p_; }

private:
    PyObject* p_;
};

}  // namespace glue
