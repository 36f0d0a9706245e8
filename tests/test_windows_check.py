"""The Windows compile check's import library: which C API names are data.

A data symbol listed as a function in the .def file would link, and then
read the DLL's code where the data should be."""

import importlib.util

from conftest import ROOT


def load(name):
    spec = importlib.util.spec_from_file_location(name, ROOT / "cmake" / "windows" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


HEADER = """\
PyAPI_DATA(PyTypeObject) PyLong_Type;
PyAPI_DATA(PyObject *) PyExc_TypeError;
PyAPI_DATA(struct _longobject) _Py_FalseStruct;
Py_DEPRECATED(3.12) PyAPI_DATA(int) Py_DebugFlag;
PyAPI_DATA(const unsigned long) Py_Version;
PyAPI_DATA(int) (*PyOS_InputHook)(void);
PyAPI_DATA(char) *(*PyOS_ReadlineFunctionPointer)(FILE *, FILE *, const char *);
PyAPI_DATA(PyObject *)
    PyExc_Split;
PyAPI_FUNC(PyObject *) PyLong_FromLong(long);
PyAPI_FUNC(int) (PyList_SetItem)(PyObject *, Py_ssize_t, PyObject *);
#define PyAPI_DATA(RTYPE) extern RTYPE
"""


def test_data_names_are_what_the_headers_declare_as_data(tmp_path):
    (tmp_path / "cpython").mkdir()
    (tmp_path / "cpython" / "api.h").write_text(HEADER)
    (tmp_path / "notes.txt").write_text("PyAPI_DATA(int) NotAHeader;")
    assert load("import_library").data_names(tmp_path) == {
        "PyLong_Type", "PyExc_TypeError", "_Py_FalseStruct", "Py_DebugFlag", "Py_Version", "PyOS_InputHook",
        "PyOS_ReadlineFunctionPointer", "PyExc_Split",
    }
