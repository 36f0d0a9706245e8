// The Python names, interned, that several source files look up.
#pragma once

#include "common/module_frame.hpp"

namespace tt::names {

// The bindings of the execute step.
extern const glue::Constant Spin_Pilot, time, datetime, Odds_Sheet, json, Trend_Chart;
using glue::names::os;

// The module's own functions, called by name.
#define ONE(fn, ...) extern const glue::Constant fn;
#define KEYWORDS(fn, ...) extern const glue::Constant fn;
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS

// Attributes used by more than one file.
extern const glue::Constant sleep, result_check, get_base_units;

}  // namespace tt::names
