// The C++ exception that means "a Python error is set", and the checks
// of the C API's results that throw it.
#pragma once

#include "common/glue/python.hpp"
#include "common/glue/ref.hpp"

#include <source_location>

namespace glue {

// Thrown once a Python exception is set. It remembers where the failure was
// noticed so the traceback entry can point at that line.
struct PyError {
    std::source_location where;
};

[[noreturn]] inline void raise(std::source_location where = std::source_location::current()) { throw PyError{where}; }

// A new reference from the C API, or the error it set.
inline Ref own(PyObject* p, std::source_location where = std::source_location::current()) {
    if (p == nullptr) throw PyError{where};
    return Ref::steal(p);
}

// A borrowed reference that must not be NULL.
inline PyObject* nonnull(PyObject* p, std::source_location where = std::source_location::current()) {
    if (p == nullptr) throw PyError{where};
    return p;
}

// A C API status: -1 means an error is set. Other values pass through, so
// truth tests and containment checks read naturally.
inline int check(int rc, std::source_location where = std::source_location::current()) {
    if (rc < 0) throw PyError{where};
    return rc;
}

inline Py_ssize_t check_size(Py_ssize_t n, std::source_location where = std::source_location::current()) {
    if (n < 0) throw PyError{where};
    return n;
}

}  // namespace glue
