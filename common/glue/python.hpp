// Python's C API, with Py_ssize_t lengths for the '#' formats: included
// before any other header of the interpreter's.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
