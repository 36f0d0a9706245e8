// The small layer both extension modules stand on: an owned reference and a
// borrowed handle with Python's operators over them, a C++ exception meaning
// "a Python error is set" with the one-line raises that throw it, guards
// that keep an exception aside, the argument binder, the boundary that turns
// that exception into a NULL return with a traceback entry, and Python's
// `except`. Header-only, so each module compiles its own copy and
// the two share nothing at run time.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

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

#include <array>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <source_location>
#include <tuple>
#include <utility>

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

// The last references let go while a C++ exception was on its way, kept
// for the catch that ends its way (release_held). The object's finalizer
// may hand the interpreter over, and a daemon thread ended at finalization
// in a clean-up that runs for an exception ends in std::terminate, noexcept
// or not. One list per thread, without a destructor of its own: it is empty
// and freed whenever nothing is held.
struct HeldReferences {
    PyObject** items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
};

inline HeldReferences& held_references() noexcept {
    thread_local HeldReferences held;
    return held;
}

// How many are held on all threads: release_held, which every boundary
// calls, reads this before reaching for its thread's list.
inline std::atomic<std::size_t> g_held_anywhere{0};

// Keeps `p` for release_held; false when there is no memory for it.
inline bool hold(PyObject* p) noexcept {
    HeldReferences& held = held_references();
    if (held.count == held.capacity) {
        const std::size_t capacity = held.capacity == 0 ? 8 : 2 * held.capacity;
        void* grown = std::realloc(static_cast<void*>(held.items), capacity * sizeof(PyObject*));
        if (grown == nullptr) return false;
        held.items = static_cast<PyObject**>(grown);
        held.capacity = capacity;
    }
    held.items[held.count++] = p;
    g_held_anywhere.fetch_add(1, std::memory_order_relaxed);
    return true;
}

// Releases what was held while an exception was on its way; called where
// one is handled (run_caught, except_matching, with_context), and so not
// noexcept: a finalizer may end the thread here.
inline void release_held() {
    if (g_held_anywhere.load(std::memory_order_relaxed) == 0) return;
    HeldReferences& held = held_references();
    if (held.items == nullptr) return;
    while (held.count > 0) {
        // One at a time and off the list first: a finalizer may hold more.
        g_held_anywhere.fetch_sub(1, std::memory_order_relaxed);
        free_last(held.items[--held.count]);
    }
    std::free(static_cast<void*>(held.items));
    held = HeldReferences{};
}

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

// `raise type(message)`, failing at the caller's line.
[[noreturn]] inline void raise(Handle type, const char* message,
                               std::source_location where = std::source_location::current()) {
    PyErr_SetString(type, message);
    throw PyError{where};
}

// A PyErr_Format format and the line that raises with it: a default
// argument cannot follow raise_format's pack, so the format brings it.
struct Format {
    Format(const char* t, std::source_location w = std::source_location::current()) noexcept : text(t), where(w) {}
    const char* text;
    std::source_location where;
};

// An argument as C's variable arguments take it: an object by its pointer,
// since a Handle or a Ref passed as it stands would not be converted.
template <class T>
decltype(auto) format_argument(const T& value) noexcept {
    if constexpr (requires(const T& v) { v.get(); }) {
        return static_cast<PyObject*>(value.get());
    } else {
        return value;
    }
}

// `raise type(message)` with the message formatted as PyErr_Format does
// ("%.200s" for a type's name, "%R" for an object's repr).
template <class... A>
[[noreturn]] void raise_format(Handle type, Format format, const A&... args) {
    PyErr_Format(type, format.text, format_argument(args)...);
    throw PyError{format.where};
}

// The exception being raised, kept aside while the guard lives: fetched on
// construction and raised again on destruction, replacing whatever was set
// meanwhile. For clean-up that must not lose the error that called for it.
class SavedError {
public:
    SavedError() noexcept : exc_(Ref::steal(PyErr_GetRaisedException())) {}
    // What it replaces is let go as a Ref lets go.
    ~SavedError() noexcept(false) {
        if (!holds_interpreter()) return;
        const Ref replaced = Ref::steal(PyErr_GetRaisedException());
        PyErr_SetRaisedException(exc_.release());
    }
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;

private:
    Ref exc_;  // empty when nothing was raised
};

// `exc` as the exception being handled while the guard lives, as inside an
// `except` block: an error raised meanwhile chains to it. The one handled
// before comes back on destruction.
class Handling {
public:
    explicit Handling(Handle exc) noexcept : outer_(Ref::steal(PyErr_GetHandledException())) {
        PyErr_SetHandledException(exc);
    }
    ~Handling() noexcept(false) {
        if (!holds_interpreter()) return;
        const Ref replaced = Ref::steal(PyErr_GetHandledException());
        PyErr_SetHandledException(outer_.get());
    }
    Handling(const Handling&) = delete;
    Handling& operator=(const Handling&) = delete;

private:
    Ref outer_;  // empty when none was handled
};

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

// Whether two characters of a path name the same thing. Windows compilers
// may spell the file's path with backslashes and another letter case where
// the build gives the project root with slashes.
constexpr bool same_path_char(char a, char b) noexcept {
#ifdef _WIN32
    auto fold = [](char c) { return c == '\\' ? '/' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(a) == fold(b);
#else
    return a == b;
#endif
}

// The source file's path below the project root, or the whole path.
inline const char* source_name(const char* path) {
#ifdef TT_SOURCE_ROOT
    constexpr const char* root = TT_SOURCE_ROOT;
    std::size_t n = 0;
    while (root[n] != '\0' && same_path_char(root[n], path[n])) ++n;
    if (root[n] == '\0') path += n;
#endif
    return path;
}

// Adds a traceback entry named `function` to the exception being raised,
// keeping that exception whatever happens while the entry is built.
inline void add_traceback(const char* function, const char* file, int line) {
    if (!PyErr_Occurred()) return;
    Ref globals, code, frame;
    {
        const SavedError saved;  // a failure to build the entry drops the entry, not the exception
        globals = Ref::steal(PyDict_New());
        PyCodeObject* c = globals ? PyCode_NewEmpty(source_name(file), function, line) : nullptr;
        code = Ref::steal(reinterpret_cast<PyObject*>(c));
        PyFrameObject* f = c ? PyFrame_New(PyThreadState_Get(), c, globals.get(), nullptr) : nullptr;
        frame = Ref::steal(reinterpret_cast<PyObject*>(f));
    }
    if (frame) PyTraceBack_Here(reinterpret_cast<PyFrameObject*>(frame.get()));
}

// The catch arms every boundary shares: runs `body`, or turns what it threw
// into a Python exception being raised and returns false. `entry` names the
// traceback entry a failure gets (none when null); a PyError thrown with no
// exception set, a fault of ours, raises `unset` with `unset_message` (left
// as it is when `unset` is null). Not noexcept, and no catch-all: a daemon
// thread ended at finalization unwinds through here (see holds_interpreter).
template <class F>
bool run_caught(F&& body, const char* entry, Handle unset = nullptr, const char* unset_message = nullptr) {
    bool done = false;
    try {
        body();
        done = true;
    } catch (const PyError& e) {
        if (unset != nullptr && !PyErr_Occurred()) PyErr_SetString(unset, unset_message);
        if (entry != nullptr) add_traceback(entry, e.where.file_name(), static_cast<int>(e.where.line()));
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        if (entry != nullptr) add_traceback(entry, __FILE__, __LINE__);
    } catch (const std::exception& e) {
        // A failure of the C++ library: the caller gets an exception it can
        // catch instead of a process ended by std::terminate.
        PyErr_SetString(PyExc_RuntimeError, e.what());
        if (entry != nullptr) add_traceback(entry, __FILE__, __LINE__);
    }
    // Also after a success: a `with` body's error that __exit__ suppressed
    // may have left references held.
    release_held();
    return done;
}

// The one place where C++ meets the interpreter for an exported function:
// runs `body`, hands its result over, or turns a failure into NULL with the
// function's traceback entry.
template <class F>
PyObject* boundary(const char* function, F&& body) {
    PyObject* result = nullptr;
    run_caught([&] { result = body().release(); }, function, PyExc_SystemError, "error return without exception set");
    return result;
}

// Python's `try: body() except <type> as e: handler(e)`: an exception that
// is an instance of `type` is taken off and handed to `handler`, during
// which it is the exception being handled (an error raised meanwhile chains
// to it, as in an `except` block); any other goes on with its traceback
// entry. With the boundary above (and with_context, Python's `with`), this
// is the only sanctioned catch of PyError that handles the error: any other
// catch only cleans up and throws it on, or drops a clean-up's own failure
// to keep the error that called for the clean-up.
template <class Body, class Handler>
auto except_matching(Handle type, Body&& body, Handler&& handler) -> decltype(body()) {
    Ref exc;
    try {
        return body();
    } catch (const PyError&) {
        if (!PyErr_ExceptionMatches(type)) throw;
        exc = Ref::steal(PyErr_GetRaisedException());
    }
    // Outside the catch block: what was let go on the way, and the handler,
    // may end the thread (see free_last).
    release_held();
    const Handling handling(exc);
    return handler(Handle(exc));
}

// `except Exception`: what a program is expected to recover from. The
// exceptions that end it (KeyboardInterrupt, SystemExit) go on.
template <class Body, class Handler>
auto except_exception(Body&& body, Handler&& handler) -> decltype(body()) {
    return except_matching(PyExc_Exception, std::forward<Body>(body), std::forward<Handler>(handler));
}

// The parameters of a function as its text signature lists them, "a, b,
// c=False", made into the keyword names and the PyArg format ("OO|O:name")
// at compile time, so each name is written once. A parameter with a
// default is optional; a default is a single word, never with a comma.
constexpr bool is_name_char(char c) noexcept {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// How many parameters `text` lists.
template <std::size_t N>
constexpr std::size_t parameter_count(const char (&text)[N]) noexcept {
    std::size_t count = 0;
    bool in_default = false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (text[i] == ',') in_default = false;
        if (text[i] == '=') in_default = true;
        if (!in_default && is_name_char(text[i]) && (i == 0 || !is_name_char(text[i - 1]))) ++count;
    }
    return count;
}

template <std::size_t K, std::size_t N, std::size_t F>
struct Parameters {
    char names[N]{};           // the text, each name ended by a NUL
    std::size_t start[K]{};    // where each name begins
    char format[K + F + 2]{};  // "O" per parameter, "|" before the first optional, ":" and the function's name
};

template <std::size_t K, std::size_t F, std::size_t N>
constexpr Parameters<K, N, F> parameters(const char (&function)[F], const char (&text)[N]) {
    Parameters<K, N, F> p;
    std::size_t k = 0, f = 0;
    bool in_default = false, optional = false;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        const char c = text[i];
        if (c == ',') in_default = false;
        if (!in_default && is_name_char(c)) {
            p.names[i] = c;
            if (i != 0 && is_name_char(text[i - 1])) continue;
            p.start[k++] = i;
            // An optional parameter has its '=' before the next comma.
            bool has_default = false;
            for (std::size_t j = i; j + 1 < N && text[j] != ','; ++j) has_default = has_default || text[j] == '=';
            if (has_default && !optional) p.format[f++] = '|';
            if (optional && !has_default) throw "a required parameter after an optional one";
            optional = optional || has_default;
            p.format[f++] = 'O';
        }
        if (c == '=') in_default = true;
    }
    if (k != K) throw "the count does not match the text";
    p.format[f++] = ':';
    for (std::size_t i = 0; i + 1 < F; ++i) p.format[f++] = function[i];
    return p;
}

// Binds positional-or-keyword parameters, by the names in `p`, through the
// interpreter's own parser, so every argument error reads exactly like
// CPython's.
template <std::size_t K, std::size_t N, std::size_t F>
std::array<PyObject*, K> bind(Handle args, Handle kwargs, const Parameters<K, N, F>& p,
                              std::source_location where = std::source_location::current()) {
    std::array<PyObject*, K> out{};
    std::array<char*, K + 1> kwlist{};
    for (std::size_t i = 0; i < K; ++i) kwlist[i] = const_cast<char*>(p.names + p.start[i]);
    int ok = std::apply(
        [&](auto&... slot) { return PyArg_ParseTupleAndKeywords(args, kwargs, p.format, kwlist.data(), &slot...); },
        out);
    if (!ok) throw PyError{where};
    return out;
}

// A keywords-taking C function as the PyCFunction a method table holds.
template <class F>
PyCFunction as_cfunction(F f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A string or number the module creates once at execution and keeps for the
// life of the process. Each source file declares the constants it uses next
// to the code that uses them; `create_all` makes those not made yet, so an
// import that failed half-way and is tried again finds the rest in place.
class Constant {
public:
    static Constant text(const char* s) { return Constant(Kind::Text, s, 0.0, 0); }
    static Constant real(double d) { return Constant(Kind::Real, nullptr, d, 0); }
    static Constant integer(long n) { return Constant(Kind::Integer, nullptr, 0.0, n); }

    Constant(const Constant&) = delete;
    Constant& operator=(const Constant&) = delete;

    PyObject* get() const noexcept { return object_; }
    operator PyObject*() const noexcept { return object_; }

    static void create_all(std::source_location where = std::source_location::current()) {
        for (Constant* c = head(); c != nullptr; c = c->next_) {
            if (c->object_ != nullptr) continue;
            switch (c->kind_) {
                case Kind::Text: c->object_ = PyUnicode_InternFromString(c->text_); break;
                case Kind::Real: c->object_ = PyFloat_FromDouble(c->real_); break;
                case Kind::Integer: c->object_ = PyLong_FromLong(c->integer_); break;
            }
            if (c->object_ == nullptr) throw PyError{where};
        }
    }

private:
    enum class Kind { Text, Real, Integer };
    // Factories return prvalues, so this runs on the object's final address.
    Constant(Kind k, const char* t, double r, long n) : kind_(k), text_(t), real_(r), integer_(n), next_(head()) {
        head() = this;
    }
    static Constant*& head() noexcept {
        static Constant* first = nullptr;
        return first;
    }

    Kind kind_;
    const char* text_;
    double real_;
    long integer_;
    PyObject* object_ = nullptr;
    Constant* next_;
};

// A module-lifetime reference held in a static: set once, dropped on reset.
class Slot {
public:
    PyObject* get() const noexcept { return object_; }
    operator PyObject*() const noexcept { return object_; }
    void set(Ref r) { let_go(std::exchange(object_, r.release())); }
    void clear() { let_go(std::exchange(object_, nullptr)); }

private:
    PyObject* object_ = nullptr;
};

// Call once per round of a native loop that may run long without
// bytecode, where the interpreter would handle signals and hand itself to
// waiting threads; `rounds` says how many small steps the call stands for.
// Every few hundred rounds it handles pending signals (a handler's
// exception, KeyboardInterrupt for Ctrl-C, is thrown) and, once per pause,
// lets a waiting thread take the interpreter. The pause is longer than the
// interpreter's switch interval (5 ms): a thread asks for the interpreter
// only after waiting that long, and an earlier release would only wake it
// and take the interpreter back before it could.
class Breaks {
public:
    void operator()(std::size_t rounds = 1, std::source_location where = std::source_location::current()) {
        rounds_ += rounds;
        if (rounds_ < kRoundsPerCheck) return;
        rounds_ = 0;
        check(PyErr_CheckSignals(), where);
        const auto now = Clock::now();
        if (next_yield_ == Clock::time_point{}) next_yield_ = now + kPause;
        if (now < next_yield_) return;
        Py_BEGIN_ALLOW_THREADS
        Py_END_ALLOW_THREADS
        next_yield_ = Clock::now() + kPause;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kRoundsPerCheck = 256;
    static constexpr std::chrono::milliseconds kPause{10};
    std::size_t rounds_ = 0;
    Clock::time_point next_yield_{};  // unset until the loop first runs long
};

}  // namespace glue
