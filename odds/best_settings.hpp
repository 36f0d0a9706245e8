// The live session solved for many settings at once, side by side on
// threads: every base unit that is a whole number of smallest chips within
// the table's limit, with every reset limit up to a bound. Pure C++; the
// calling thread works with the others and paces them all (Ctrl-C), which a
// worker, holding no thread state of the interpreter, cannot do itself.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "odds/live.hpp"
#include "odds/pool.hpp"

namespace odds::best_settings {

struct Setting {
    double base_unit;
    std::int64_t reset_on_wins;
    bool solved;  // false: beyond the state bound, or a session that never ends
    live::Result result;
};

// Thrown into a worker's solve once another thread has failed or been
// stopped: its work is then wasted.
struct Abandoned {};

// The work the calling thread reports to its pace for a millisecond of
// waiting: enough for the pace to read its clock.
constexpr std::size_t kWaitWork = 1 << 16;

// A setting's chain weighs about this long for each chip between the loss
// limit and the goal.
constexpr pool::Time kTimePerChip{50.0};

// `pace` belongs to the calling thread; the settings are solved in the order
// given, the first ones taken first (put the costly ones there).
template <double (*Round)(double), class Pace>
void solve_all(std::vector<Setting>& settings, const live::Session& shape, std::size_t max_states, Pace& pace) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_lock;
    std::exception_ptr failure;

    struct Worker {
        std::atomic<bool>& stop;
        Pace* pace;  // the calling thread's only
        void step(std::size_t work) {
            if (stop.load(std::memory_order_relaxed)) throw Abandoned{};
            if (pace != nullptr) pace->step(work);
        }
    };
    auto run = [&](Pace* own) {
        Worker worker{stop, own};
        try {
            for (std::size_t k; (k = next.fetch_add(1)) < settings.size();) {
                Setting& s = settings[k];
                live::Session session = shape;
                session.base_unit = s.base_unit;
                session.reset_on_wins = s.reset_on_wins;
                try {
                    s.result = live::solve<Round>(session, max_states, worker);
                    s.solved = true;
                } catch (const TooManyStates&) {
                    s.solved = false;
                } catch (const NeverEnds&) {
                    s.solved = false;
                } catch (const live::HalvingOverflow&) {
                    s.solved = false;
                }
            }
        } catch (const Abandoned&) {
        } catch (...) {
            {
                const std::lock_guard<std::mutex> held(failure_lock);
                if (!failure) failure = std::current_exception();
                stop.store(true);
            }
            // The calling thread leaves at once, the helpers joined on the
            // way: it may be a thread ended by unwinding, which no catch may
            // swallow.
            if (own != nullptr) throw;
        }
    };

    const double chips = (shape.goal + shape.max_loss) / shape.smallest_chip;
    const unsigned threads =
        pool::threads_for(static_cast<double>(settings.size()) * std::max(chips, 1.0) * kTimePerChip, settings.size());
    // Counted before a helper takes a setting: once the calling thread has
    // run out of settings, a helper that has not counted itself finds none.
    std::atomic<unsigned> running{0};
    auto share = [&](bool own) {
        if (!own) {
            running.fetch_add(1);
            run(nullptr);
            running.fetch_sub(1);
            return;
        }
        run(&pace);
        // A helper may still be solving its last setting: keep answering
        // Ctrl-C meanwhile.
        while (!stop.load() && running.load() > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pace.step(kWaitWork);
        }
    };
    pool::side_by_side(threads, share, [&]() noexcept { stop.store(true); });
    std::exception_ptr failed;
    {
        const std::lock_guard<std::mutex> held(failure_lock);
        failed = failure;
    }
    if (failed) std::rethrow_exception(failed);
}

}  // namespace odds::best_settings
