// The thirteen exported functions, as the module frame calls them once their
// arguments are bound. Each returns a new reference or throws glue::PyError.
#pragma once

#include "strategy/module_state.hpp"

namespace tt {

// Settings file.
Ref read_data_from_file(glue::Handle file_path);
Ref process_data(glue::Handle data);

// Classification and pickers.
Ref get_dozen(glue::Handle result);
Ref get_column(glue::Handle result);
Ref last_two_hit(glue::Handle lst);
Ref first_two_dozens(glue::Handle results);
Ref first_two_columns(glue::Handle results);

// Trend-following selection.
Ref FTW_Dozens(glue::Handle casino, glue::Handle table);
Ref FTW_Columns(glue::Handle casino, glue::Handle table);

// Live session.
Ref Twin_Tier_Strategy(glue::Handle casino, glue::Handle table, glue::Handle currency, glue::Handle base_unit,
                       glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss, glue::Handle number,
                       glue::Handle to_addr, glue::Handle version, glue::Handle liveStats);

// Offline analysis. `quiet` is NULL when the caller left it out: as False.
Ref Twin_Tier_Simulator(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss);
Ref Twin_Tier_Percentage(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss,
                         glue::Handle quiet);
Ref Twin_Tier_Optimal_Base_Unit(glue::Handle casino, glue::Handle table, glue::Handle currency,
                                glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss);

// The function objects the execute step created, so a caller can tell
// whether a name in the namespace is still the module's own.
enum class Export {
#define ONE(fn, ...) fn,
#define KEYWORDS(fn, ...) fn,
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS
    Count
};
PyObject* own_function(Export which) noexcept;

}  // namespace tt
