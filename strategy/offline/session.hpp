// One simulated session of the offline analysis, shared by the simulator
// and by the goal probability when it runs the simulator without a call.
#pragma once

#include "strategy/module_state.hpp"

namespace tt::offline {

// A number the session can follow in C++ exactly as Python computes it: an
// int (|v| <= 2**53, held exactly in the double) or a float.
struct Num {
    double v;
    bool integer;
};

// The four arguments and what can be worked out once for many sessions.
// The objects are borrowed for the lifetime of the Plan.
class Plan {
public:
    Plan(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss);

    // Plays one session: true when it ended with the goal reached.
    bool play() const;

private:
    glue::Handle base_unit_;
    glue::Handle initial_balance_;
    glue::Handle goal_;
    glue::Handle max_loss_;

    // Set when all four are ints or floats and initial_balance - max_loss
    // and initial_balance + goal are exact.
    bool native_ = false;
    Num base_{}, start_{}, floor_{}, target_{};
};

}  // namespace tt::offline
