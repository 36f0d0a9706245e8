// `raise type(message)`, plain or formatted.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/python.hpp"

#include <source_location>

namespace glue {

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

}  // namespace glue
