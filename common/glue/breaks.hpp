// Signals and the interpreter's hand-over in a long native loop.
#pragma once

#include "common/glue/error.hpp"
#include "common/glue/python.hpp"

#include <chrono>
#include <cstddef>
#include <source_location>

namespace glue {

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
