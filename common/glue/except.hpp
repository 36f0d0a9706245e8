// Python's `except`.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/handle.hpp"
#include "common/glue/held.hpp"
#include "common/glue/python.hpp"
#include "common/glue/ref.hpp"
#include "common/glue/saved_error.hpp"

#include <utility>

namespace glue {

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

}  // namespace glue
