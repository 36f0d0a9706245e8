// The pair that the pickers and the trend readers give when the history
// names no two dozens (or columns).
#pragma once

#include "strategy/module_state.hpp"
#include "strategy/small_ints.hpp"

namespace tt {

// [1, 3], a new list on every call: the caller may change it.
inline Ref default_pair() { return glue::list(kOne, kThree); }

}  // namespace tt
