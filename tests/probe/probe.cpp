// A test-only module: the native money rounding, the nine-digit rounding and
// the simulated table's halving of the exact solver, over whole buffers of
// doubles, so the tests can hold them against Python by the million; C++
// exceptions thrown inside the shared error boundary; the version warnings
// as another interpreter would see them. Built only with TT_TEST_PROBES=ON;
// never shipped.
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "common/money.hpp"
#include "common/pyglue.hpp"
#include "common/version_check.hpp"
#include "odds/table.hpp"
#include "tests/probe/plain_chain.hpp"

namespace {

using glue::Ref;

// A contiguous buffer of C doubles, released on every way out.
class DoubleView {
public:
    explicit DoubleView(glue::Handle source) {
        glue::check(PyObject_GetBuffer(source, &view_, PyBUF_FORMAT | PyBUF_C_CONTIGUOUS));
        // The format must be exactly "d": an explicit byte-order prefix such as "<d" is refused,
        // even where the layout is the same.
        if (view_.format == nullptr || std::strcmp(view_.format, "d") != 0 || view_.itemsize != sizeof(double)) {
            // A constructor that throws never gets its destructor run, so the buffer is handed
            // back here before raising.
            PyBuffer_Release(&view_);
            glue::raise(PyExc_TypeError, "the probe needs a buffer of doubles, such as array('d')");
        }
    }
    // A copy would release the same Py_buffer a second time.
    DoubleView(const DoubleView&) = delete;
    DoubleView& operator=(const DoubleView&) = delete;
    ~DoubleView() { PyBuffer_Release(&view_); }

    // Py_buffer's len counts bytes, not items: 24 bytes are three doubles.
    std::size_t size() const { return static_cast<std::size_t>(view_.len) / sizeof(double); }
    const char* bytes() const { return static_cast<const char*>(view_.buf); }

private:
    Py_buffer view_{};
};

// Copies the values out, so the exporter's buffer is released on return and the callers can
// overwrite their vector without changing the caller's array.
std::vector<double> doubles(glue::Handle source) {
    const DoubleView view(source);
    std::vector<double> values(view.size());
    std::memcpy(values.data(), view.bytes(), values.size() * sizeof(double));
    return values;
}

Ref double_array(const std::vector<double>& values) {
    Ref packed = glue::own(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                     static_cast<Py_ssize_t>(values.size() * sizeof(double))));
    Ref array_module = glue::own(PyImport_ImportModule("array"));
    Ref array_type = glue::own(PyObject_GetAttrString(array_module.get(), "array"));
    Ref typecode = glue::own(PyUnicode_FromString("d"));
    return glue::call(array_type, typecode, packed);
}

Ref round_cents(glue::Handle source) {
    std::vector<double> values = doubles(source);
    for (double& v : values) v = money::round_cents(v);
    return double_array(values);
}

Ref round_nanos(glue::Handle source) {
    std::vector<double> values = doubles(source);
    for (double& v : values) v = money::round_nanos(v);
    return double_array(values);
}

// NaN where the table's math.ceil would raise.
Ref nearest_upper_multiple(glue::Handle amounts, glue::Handle steps) {
    std::vector<double> values = doubles(amounts);
    const std::vector<double> step = doubles(steps);
    // The loop indexes both vectors by the size of the first, so unequal lengths have to be
    // refused before it starts.
    if (step.size() != values.size()) glue::raise(PyExc_ValueError, "amounts and steps differ in length");
    for (std::size_t i = 0; i < values.size(); ++i) {
        odds::table::Ceiling failure;
        values[i] = odds::table::nearest_upper_multiple(values[i], step[i], failure);
        // A failing pair marks its own slot and the loop goes on, so results stay aligned with the
        // inputs.
        if (failure != odds::table::Ceiling::Ok) values[i] = std::nan("");
    }
    return double_array(values);
}

PyObject* probe_round_cents(PyObject*, PyObject* source) noexcept {
    return glue::boundary("_twin_tier_probe.round_cents", [&] { return round_cents(source); });
}

PyObject* probe_round_nanos(PyObject*, PyObject* source) noexcept {
    return glue::boundary("_twin_tier_probe.round_nanos", [&] { return round_nanos(source); });
}

// METH_FASTCALL hands over a bare array and its length; the interpreter checks no count, so nargs
// is tested before args[0] and args[1] are read.
PyObject* probe_nearest_upper_multiple(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
    return glue::boundary("_twin_tier_probe.nearest_upper_multiple", [&] {
        if (nargs != 2) glue::raise(PyExc_TypeError, "nearest_upper_multiple() takes two buffers");
        return nearest_upper_multiple(args[0], args[1]);
    });
}

// The solver that the exact offline solver replaced, with a time budget:
// the benchmark's reference.
PyObject* probe_plain_solve(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return glue::boundary("_twin_tier_probe.plain_solve", [&] {
        double v[5];
        if (nargs != 5) {
            glue::raise(PyExc_TypeError, "plain_solve() takes base_unit, initial_balance, goal, max_loss, seconds");
        }
        for (Py_ssize_t i = 0; i < 5; ++i) {
            v[i] = PyFloat_AsDouble(args[i]);
            // -1.0 is also a legitimate argument, so it means failure only when a Python error is
            // pending as well.
            if (v[i] == -1.0 && PyErr_Occurred()) glue::raise();
        }
        // The time budget starts running here, in the constructor. It is tested only after a sweep
        // over a cycle: exploring the states is not cut short by it, and each cycle gets at least
        // one sweep. The state cap is what bounds the exploring, by an exception.
        plain::Chain<money::round_cents> chain(plain::Session{v[0], v[1], v[2], v[3]}, 10'000'000, v[4]);
        // Declared ahead of the macros because they open and close a block of their own: names
        // declared between them are gone afterwards.
        plain::Solution s{};
        bool failed = false;
        // The solve works on C++ data alone, so other Python threads can run meanwhile. No Python
        // object or API may be touched until the matching end macro.
        Py_BEGIN_ALLOW_THREADS
        try {
            s = chain.solve();
        } catch (...) {
            // Leaving by exception would skip the end macro and its retaking of the interpreter
            // lock. The flag carries the failure across instead, so too many states, a stake
            // overflow and a failed allocation all end in the same RuntimeError.
            failed = true;  // no exception may cross back into the interpreter unlocked
        }
        Py_END_ALLOW_THREADS
        if (failed) {
            // Raised only now, since setting a Python error needs the lock held again.
            glue::raise(PyExc_RuntimeError, "the reference solver failed (too many states, or a stake overflow)");
        }
        Ref result = glue::own(PyDict_New());
        // PyDict_SetItemString takes a reference of its own, so the one passed in must still be
        // dropped; `owned` does that, also when the insertion fails.
        auto put = [&](const char* key, PyObject* value) {  // steals `value`, a new reference
            Ref owned = glue::own(value);
            glue::check(PyDict_SetItemString(result.get(), key, owned.get()));
        };
        put("probability", PyFloat_FromDouble(s.probability));
        put("expected_spins", PyFloat_FromDouble(s.expected_spins));
        put("expected_staked", PyFloat_FromDouble(s.expected_staked));
        put("states", PyLong_FromSize_t(s.states));
        put("sweeps", PyLong_FromLongLong(chain.sweeps));
        // False means that at least one cycle ran out of time, and the figures then rest on its
        // last sweep rather than on settled values.
        put("converged", PyBool_FromLong(chain.converged));
        return result;
    });
}

// The C++ exception named by `kind`, thrown where a module's own code runs.
Ref throw_cpp(glue::Handle kind) {
    // The text belongs to the str object and lives as long as `kind` does, so it is not freed
    // here. Null means that a Python error is already set, for instance for an argument that is
    // not a str.
    const char* name = PyUnicode_AsUTF8(kind);
    if (name == nullptr) glue::raise();
    if (std::strcmp(name, "bad_alloc") == 0) throw std::bad_alloc();
    if (std::strcmp(name, "length_error") == 0) throw std::length_error("vector::reserve");
    if (std::strcmp(name, "runtime_error") == 0) throw std::runtime_error("the C++ library failed");
    // An unknown name gives an ordinary Python error, not a C++ exception of the kinds above; the
    // precision caps how much of the name is quoted.
    glue::raise_format(PyExc_ValueError, "no such exception: %.200s", name);
}

PyObject* probe_throw_cpp(PyObject*, PyObject* kind) noexcept {
    return glue::boundary("_twin_tier_probe.throw_cpp", [&] { return throw_cpp(kind); });
}

// Both modules' version warnings, as a running interpreter of `hexversion`
// (sys.hexversion's layout) would see them.
constexpr auto kVersionWarningsParameters = glue::parameters<2>("version_warnings", "module, hexversion");

Ref version_warnings(glue::Handle module, glue::Handle hexversion) {
    const char* name = PyUnicode_AsUTF8(module);
    if (name == nullptr) glue::raise();
    const unsigned long running = PyLong_AsUnsignedLong(hexversion);
    // The all-ones value doubles as the error mark, so a pending error has to confirm it. A
    // negative or too large hexversion ends here with Python's own OverflowError.
    if (running == static_cast<unsigned long>(-1) && PyErr_Occurred()) glue::raise();
    glue::warn_compiletime_version(name, running);
    glue::warn_compile_time_python_version(name, running);
    return Ref::borrow(Py_None);
}

PyObject* probe_version_warnings(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("_twin_tier_probe.version_warnings", [&] {
        auto [module, hexversion] = glue::bind(args, kwargs, kVersionWarningsParameters);
        return version_warnings(module, hexversion);
    });
}

// Each flag must match its function's C signature: METH_O passes one object, METH_FASTCALL an
// array and a count, METH_VARARGS | METH_KEYWORDS a tuple and a dict. The docstring's first line,
// up to the "--" line, becomes the signature that inspect shows. The null entry ends the table.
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
    {"round_nanos", probe_round_nanos, METH_O,
     "round_nanos($module, values, /)\n--\n\n"
     "The exact solver's native round(x, 9) of every double in `values`, as a new array('d')."},
    {"nearest_upper_multiple", glue::as_cfunction(probe_nearest_upper_multiple), METH_FASTCALL,
     "nearest_upper_multiple($module, amounts, steps, /)\n--\n\n"
     "The exact solver's native halving of the simulated table, pairwise, as a new array('d');\n"
     "NaN where math.ceil would raise."},
    {"plain_solve", glue::as_cfunction(probe_plain_solve), METH_FASTCALL,
     "plain_solve($module, base_unit, initial_balance, goal, max_loss, seconds, /)\n--\n\n"
     "The offline session by the plain sweeps that the exact solver replaced, stopped after `seconds`:\n"
     "a dict of probability, expected_spins, expected_staked, states, sweeps and converged."},
    {nullptr, nullptr, 0, nullptr},
};

// A size of 0 means no per-module state, and multi-phase initialisation requires that it not be
// negative.
PyModuleDef g_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "_twin_tier_probe",
    .m_doc = "Test-only access to native helpers of Twin_Tier.",
    .m_size = 0,
    .m_methods = g_methods,
    .m_slots = nullptr,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = nullptr,
};

}  // namespace

// Returns the definition rather than a finished module; the import machinery then creates the
// module from it. The function's name has to be PyInit_ followed by the module's name, whose own
// leading underscore makes the double one.
PyMODINIT_FUNC PyInit__twin_tier_probe(void) { return PyModuleDef_Init(&g_def); }
