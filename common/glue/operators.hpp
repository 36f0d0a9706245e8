// Python's operators and calls over references and handles.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/python.hpp"
#include "common/glue/ref.hpp"

#include <cstddef>
#include <source_location>

namespace glue {

// Python's operators, each failing at its caller's line.

// `bool(o)`.
inline bool truth(Handle o, std::source_location where = std::source_location::current()) {
    return check(PyObject_IsTrue(o), where) != 0;
}

// `a <op> b`, then its truth test: the way an `if` uses a comparison.
inline bool compare(Handle a, Handle b, int op, std::source_location where = std::source_location::current()) {
    Ref r = own(PyObject_RichCompare(a, b, op), where);
    return truth(r, where);
}

inline Ref add(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_Add(a, b), where);
}
inline Ref sub(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_Subtract(a, b), where);
}
inline Ref mul(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_Multiply(a, b), where);
}
// `a / b`.
inline Ref true_div(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_TrueDivide(a, b), where);
}
// `a % b`.
inline Ref remainder(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_Remainder(a, b), where);
}
// `a ** b`.
inline Ref power(Handle a, Handle b, std::source_location where = std::source_location::current()) {
    return own(PyNumber_Power(a, b, Py_None), where);
}
// `o[key]`.
inline Ref item(Handle o, Handle key, std::source_location where = std::source_location::current()) {
    return own(PyObject_GetItem(o, key), where);
}
// `o.name`.
inline Ref attr(Handle o, Handle name, std::source_location where = std::source_location::current()) {
    return own(PyObject_GetAttr(o, name), where);
}
// `x in container`.
inline bool contains(Handle container, Handle x, std::source_location where = std::source_location::current()) {
    return check(PySequence_Contains(container, x), where) != 0;
}
// `list.append(x)` on a list of our own.
inline void append(Handle list, Handle x, std::source_location where = std::source_location::current()) {
    check(PyList_Append(list, x), where);
}
// `len(o)`.
inline Py_ssize_t length(Handle o, std::source_location where = std::source_location::current()) {
    return check_size(PyObject_Length(o), where);
}
// `iter(o)`.
inline Ref iterate(Handle o, std::source_location where = std::source_location::current()) {
    return own(PyObject_GetIter(o), where);
}
// A Python int.
inline Ref integer(long long n, std::source_location where = std::source_location::current()) {
    return own(PyLong_FromLongLong(n), where);
}

// The callee of `call` and `call_method`, remembering the caller's line.
struct Target {
    template <class T>
    Target(const T& o, std::source_location w = std::source_location::current()) : object(Handle(o)), where(w) {}
    Handle object;
    std::source_location where;
};

// `callable(*args)`.
template <class... A>
Ref call(Target callable, const A&... args) {
    PyObject* argv[] = {nullptr, Handle(args).get()...};
    return own(PyObject_Vectorcall(callable.object, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
               callable.where);
}

// `obj.name(*args)`, the method looked up afresh on `obj`.
template <class... A>
Ref call_method(Target obj, Handle name, const A&... args) {
    PyObject* argv[] = {obj.object, Handle(args).get()...};
    return own(PyObject_VectorcallMethod(name, argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr),
               obj.where);
}

// `[*items]`: a new list (each item gains a reference).
template <class... A>
Ref list(const A&... items) {
    PyObject* objects[] = {Handle(items).get()...};
    Ref l = own(PyList_New(sizeof...(A)));
    for (std::size_t i = 0; i < sizeof...(A); ++i) PyList_SET_ITEM(l.get(), i, Py_NewRef(objects[i]));
    return l;
}

// The next item of an iterator, or an empty Ref at its end.
inline Ref next(Handle iterator, std::source_location where = std::source_location::current()) {
    PyObject* item = PyIter_Next(iterator);
    if (item == nullptr && PyErr_Occurred()) throw PyError{where};
    return Ref::steal(item);
}

}  // namespace glue
