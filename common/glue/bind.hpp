// Arguments bound by the interpreter's own parser.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/python.hpp"
#include "common/glue/signature.hpp"

#include <array>
#include <cstddef>
#include <source_location>
#include <tuple>

namespace glue {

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

}  // namespace glue
