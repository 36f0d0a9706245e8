// The thirteen exported functions, as the module frame calls them once their
// arguments are bound. Each returns a new reference or throws glue::PyError.
#pragma once

#include "strategy/module_state.hpp"

namespace tt {

// Settings file.
Ref read_data_from_file(PyObject* file_path);
Ref process_data(PyObject* data);

// Classification and pickers.
Ref get_dozen(PyObject* result);
Ref get_column(PyObject* result);
Ref last_two_hit(PyObject* lst);
Ref first_two_dozens(PyObject* results);
Ref first_two_columns(PyObject* results);

// Trend-following selection.
Ref FTW_Dozens(PyObject* casino, PyObject* table);
Ref FTW_Columns(PyObject* casino, PyObject* table);

// Live session.
Ref Twin_Tier_Strategy(PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit,
                       PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number,
                       PyObject* to_addr, PyObject* version, PyObject* liveStats);

// Offline analysis. `quiet` is NULL when the caller left it out: as False.
Ref Twin_Tier_Simulator(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss);
Ref Twin_Tier_Percentage(PyObject* base_unit, PyObject* initial_balance, PyObject* goal, PyObject* max_loss,
                         PyObject* quiet);
Ref Twin_Tier_Optimal_Base_Unit(PyObject* casino, PyObject* table, PyObject* currency, PyObject* initial_balance,
                                PyObject* goal, PyObject* max_loss);

// The function objects the execute step created, so a caller can tell
// whether a name in the namespace is still the module's own.
enum class Export {
#define ONE(fn, ...) fn,
#define KEYWORDS(fn, ...) fn,
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS
    count
};
PyObject* own_function(Export which) noexcept;

}  // namespace tt
