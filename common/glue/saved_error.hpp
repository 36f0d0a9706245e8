// Guards that keep an exception aside: the one being raised, or the one
// being handled.
#pragma once

#include "common/glue/handle.hpp"
#include "common/glue/python.hpp"
#include "common/glue/ref.hpp"
#include "common/glue/unwinding.hpp"

namespace glue {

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

}  // namespace glue
