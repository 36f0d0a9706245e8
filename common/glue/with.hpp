// Python's `with`.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/held.hpp"
#include "common/glue/operators.hpp"
#include "common/glue/python.hpp"
#include "common/glue/raise.hpp"
#include "common/glue/ref.hpp"
#include "common/glue/saved_error.hpp"

#include <source_location>

namespace glue {

// A special method looked up on the type and bound to `obj`, the way the
// interpreter finds `__enter__` and `__exit__`; empty if the type has none.
inline Ref lookup_special(Handle obj, Handle name, std::source_location where = std::source_location::current()) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    PyObject* found = PyObject_GetAttr(type, name);
    if (found == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyError{where};
        PyErr_Clear();
        return Ref();
    }
    Ref raw = Ref::steal(found);
    descrgetfunc get = Py_TYPE(found)->tp_descr_get;
    if (get == nullptr) return raw;
    return own(get(found, obj, type), where);
}

// Python's `with manager as value: body(value)`. An exception from the body
// is offered to `__exit__` while it is the exception being handled, so an
// error in `__exit__` chains to it, and a true answer suppresses it (the
// result is then None).
template <class F>
Ref with_context(Handle manager, F&& body, std::source_location where = std::source_location::current()) {
    static PyObject* const enter_name = PyUnicode_InternFromString("__enter__");
    static PyObject* const exit_name = PyUnicode_InternFromString("__exit__");
    if (enter_name == nullptr || exit_name == nullptr) throw PyError{where};
    Ref enter = lookup_special(manager, enter_name, where);
    if (!enter) {
        raise_format(PyExc_TypeError, {"'%.200s' object does not support the context manager protocol", where},
                     Py_TYPE(manager)->tp_name);
    }
    Ref exit = lookup_special(manager, exit_name, where);
    if (!exit) {
        raise_format(PyExc_TypeError,
                     {"'%.200s' object does not support the context manager protocol (missed __exit__ method)", where},
                     Py_TYPE(manager)->tp_name);
    }
    Ref value = call(Target(enter, where));
    Ref result;
    try {
        result = body(Handle(value));
    } catch (const PyError&) {
        release_held();
        Ref exc = Ref::steal(PyErr_GetRaisedException());
        Ref type = Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
        Ref tb = Ref::steal(PyException_GetTraceback(exc.get()));
        PyObject* tb_arg = tb ? tb.get() : Py_None;
        PyObject* answer;
        {
            const Handling handling(exc.get());
            answer = PyObject_CallFunctionObjArgs(exit.get(), type.get(), exc.get(), tb_arg, nullptr);
        }
        if (answer == nullptr) throw;
        Ref suppress = Ref::steal(answer);
        const int t = PyObject_IsTrue(answer);
        if (t < 0) throw;
        if (t) return Ref::borrow(Py_None);
        PyErr_SetRaisedException(exc.release());
        throw;
    }
    call(Target(exit, where), Py_None, Py_None, Py_None);
    return result;
}

}  // namespace glue
