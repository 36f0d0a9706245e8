// The last references let go while a C++ exception is on its way, kept
// until the catch that ends its way.
#pragma once

#include "common/glue/python.hpp"
#include "common/glue/unwinding.hpp"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace glue {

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

}  // namespace glue
