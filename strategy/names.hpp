// Names of the module namespace that several source files look up.
#pragma once

#include "common/module_frame.hpp"

namespace tt::names {

// The bindings of the execute step.
extern const glue::Constant Spin_Pilot, time, datetime, Odds_Sheet, json, Trend_Chart;
using glue::names::os;

// The module's own functions, called by name.
extern const glue::Constant get_dozen, get_column, last_two_hit, first_two_dozens, first_two_columns, FTW_Dozens,
    FTW_Columns, read_data_from_file, process_data, Twin_Tier_Simulator, Twin_Tier_Percentage;

// Attributes used by more than one file.
extern const glue::Constant sleep, result_check, get_base_units;

}  // namespace tt::names

namespace tt {

// The small whole numbers most of the module's arithmetic and codes use.
extern const glue::Constant k0, k1, k2, k3;

}  // namespace tt
