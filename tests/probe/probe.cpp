// A test-only module: the native money rounding over a whole buffer of
// doubles, so the tests can hold it against Python's round by the million,
// and C++ exceptions thrown inside the shared error boundary. Built only
// with TT_TEST_PROBES=ON; never shipped.
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/pyglue.hpp"
#include "common/version_check.hpp"
#include "strategy/offline/money.hpp"

namespace {

using glue::Ref;

// A contiguous buffer of C doubles, released on every way out.
class DoubleView {
public:
    explicit DoubleView(PyObject* source) {
        glue::check(PyObject_GetBuffer(source, &view_, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
        if (view_.format == nullptr || std::strcmp(view_.format, "d") != 0 || view_.itemsize != sizeof(double)) {
            PyBuffer_Release(&view_);
            PyErr_SetString(PyExc_TypeError, "round_cents() needs a buffer of doubles, such as array('d')");
            glue::raise();
        }
    }
    DoubleView(const DoubleView&) = delete;
    DoubleView& operator=(const DoubleView&) = delete;
    ~DoubleView() { PyBuffer_Release(&view_); }

    std::size_t size() const { return static_cast<std::size_t>(view_.len) / sizeof(double); }
    const char* bytes() const { return static_cast<const char*>(view_.buf); }

private:
    Py_buffer view_{};
};

Ref round_cents(PyObject* source) {
    std::vector<double> values;
    {
        const DoubleView view(source);
        values.resize(view.size());
        std::memcpy(values.data(), view.bytes(), values.size() * sizeof(double));
    }
    for (double& v : values) v = money::round_cents(v);
    Ref packed = glue::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                     static_cast<Py_ssize_t>(values.size() * sizeof(double))));
    Ref array_module = glue::own(PyImport_ImportModule("array"));
    Ref array_type = glue::own(PyObject_GetAttrString(array_module.get(), "array"));
    Ref typecode = glue::own(PyUnicode_FromString("d"));
    return glue::call(array_type, typecode, packed);
}

PyObject* probe_round_cents(PyObject*, PyObject* source) noexcept {
    return glue::boundary("_twin_tier_probe.round_cents", [&] { return round_cents(source); });
}

// The C++ exception named by `kind`, thrown where a module's own code runs.
Ref throw_cpp(PyObject* kind) {
    const char* name = PyUnicode_AsUTF8(kind);
    if (name == nullptr) glue::raise();
    if (std::strcmp(name, "bad_alloc") == 0) throw std::bad_alloc();
    if (std::strcmp(name, "length_error") == 0) throw std::length_error("vector::reserve");
    if (std::strcmp(name, "runtime_error") == 0) throw std::runtime_error("the C++ library failed");
    PyErr_Format(PyExc_ValueError, "no such exception: %.200s", name);
    glue::raise();
}

PyObject* probe_throw_cpp(PyObject*, PyObject* kind) noexcept {
    return glue::boundary("_twin_tier_probe.throw_cpp", [&] { return throw_cpp(kind); });
}

// Both modules' version warnings, as a running interpreter of `hexversion`
// (sys.hexversion's layout) would see them.
constexpr auto sig_version_warnings = glue::signature("OO:version_warnings", "module", "hexversion");

Ref version_warnings(PyObject* module, PyObject* hexversion) {
    const char* name = PyUnicode_AsUTF8(module);
    if (name == nullptr) glue::raise();
    const unsigned long running = PyLong_AsUnsignedLong(hexversion);
    if (running == static_cast<unsigned long>(-1) && PyErr_Occurred()) glue::raise();
    glue::warn_compiletime_version(name, running);
    glue::warn_compile_time_python_version(name, running);
    return Ref::borrow(Py_None);
}

PyObject* probe_version_warnings(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("_twin_tier_probe.version_warnings", [&] {
        auto [module, hexversion] = glue::bind(args, kwargs, sig_version_warnings);
        return version_warnings(module, hexversion);
    });
}

PyMethodDef g_methods[] = {
    {"round_cents", probe_round_cents, METH_O,
     "round_cents($module, values, /)\n--\n\n"
     "The native round(x, 2) of every double in `values`, as a new array('d')."},
    {"version_warnings", glue::as_cfunction(probe_version_warnings), METH_VARARGS | METH_KEYWORDS,
     "version_warnings($module, /, module, hexversion)\n--\n\n"
     "Gives both modules' version warnings as an interpreter of `hexversion` would."},
    {"throw_cpp", probe_throw_cpp, METH_O,
     "throw_cpp($module, kind, /)\n--\n\n"
     "Throws the C++ exception `kind` (bad_alloc, length_error, runtime_error) inside the boundary."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot g_slots[] = {{0, nullptr}};

PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_twin_tier_probe",
    .m_doc = "Test-only access to native helpers of Twin_Tier.",
    .m_size = 0,
    .m_methods = g_methods,
    .m_slots = g_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__twin_tier_probe(void) { return PyModuleDef_Init(&g_def); }
