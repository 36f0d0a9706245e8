// A traceback entry named after a C++ function, at its source line.
#pragma once

#include "common/glue/python.hpp"
// after Python.h
#include <frameobject.h>

#include "common/glue/ref.hpp"
#include "common/glue/saved_error.hpp"

#include <cstddef>

namespace glue {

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

}  // namespace glue
