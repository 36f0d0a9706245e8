// The solvers' threads: one rule for how many a piece of work gets, and one
// way to run it on them. Pure C++.
//
// Threads pay only for work long beside what waiting for them costs. Each
// piece of work ends when every helper has left it, and on a machine whose
// cores are all busy (builds, test runs, anything copying memory) a helper
// started for it may wait milliseconds for a core before it even looks:
// the ceiling's passes, threaded, did their 0.2 to 0.4 ms of work and then
// waited 2 to 8 ms each for their helpers, which made the whole solve six
// or seven times slower than on the calling thread alone. So work that
// would take less than kThreadedFrom on one core stays on the calling
// thread, where it pays for nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace odds::pool {

// Each thread of best_settings holds one chain of up to max_states states.
constexpr unsigned kMostThreads = 8;

// Against the few milliseconds a helper may wait for a core, at most a few
// times over: what threads save on such work is far larger.
constexpr std::chrono::milliseconds kThreadedFrom{20};

// TT_THREADS, a whole number from 1 to kMostThreads: the most threads any
// solve uses (1: every solve on the calling thread). 0 when unset or not
// such a number.
inline unsigned threads_asked() noexcept {
    const char* name = "TT_THREADS";
    char text[4] = {};
#if defined(_MSC_VER)
    std::size_t size = 0;
    if (getenv_s(&size, text, sizeof text, name) != 0 || size == 0) return 0;
#else
    const char* found = std::getenv(name);
    if (found == nullptr) return 0;
    for (std::size_t i = 0; i + 1 < sizeof text && found[i] != '\0'; ++i) text[i] = found[i];
#endif
    if (text[0] < '1' || text[0] > '9' || text[1] != '\0') return 0;
    return std::min<unsigned>(static_cast<unsigned>(text[0] - '0'), kMostThreads);
}

// Read once, as the module loads: the import holds the interpreter, so no
// other thread of it changes the environment meanwhile.
inline const unsigned g_threads_asked = threads_asked();

// The cores this process may run on: on Linux those its affinity leaves it
// (taskset, a container's share), not all of the machine's.
inline unsigned usable_cores() noexcept {
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}

inline unsigned most_threads() noexcept {
    if (g_threads_asked != 0) return g_threads_asked;
    return std::clamp(usable_cores(), 1u, kMostThreads);
}

// A solver's estimate of its work: how long it would take on one core.
using Time = std::chrono::duration<double, std::nano>;

// The threads for work of `tasks` independent pieces that would take
// `alone` on one core.
inline unsigned threads_for(Time alone, std::size_t tasks) noexcept {
    if (alone < kThreadedFrom) return 1;
    return static_cast<unsigned>(std::clamp<std::size_t>(tasks, 1, most_threads()));
}

// Runs `work(true)` on the calling thread and `work(false)` on up to
// threads - 1 helpers, which share out the work among themselves (each
// takes the next piece until none is left). However the calling thread
// leaves, `stop()` (noexcept) tells the helpers to leave after the piece
// they hold, and they are joined. A helper's `work` catches its own
// failures; only the calling thread's may throw out.
template <class Work, class Stop>
void side_by_side(unsigned threads, Work&& work, Stop&& stop) {
    std::vector<std::jthread> helpers;  // joined after `stopped` has run
    struct Stopped {
        Stop& stop;
        ~Stopped() { stop(); }
    } stopped{stop};
    for (unsigned t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back([&work] { work(false); });
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others, or the calling thread alone, do the work
        }
    }
    work(true);
}

}  // namespace odds::pool
