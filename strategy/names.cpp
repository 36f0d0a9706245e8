/*
 * Defines the shared name constants, each holding its own identifier as text.
 */
#include "strategy/names.hpp"

namespace tt::names {

// The variadic part swallows the parameters and docs that exports.inc passes after the name.
#define TT_NAME(n, ...) const glue::Constant n = glue::Constant::text(#n);
TT_NAME(Spin_Pilot)
TT_NAME(time)
TT_NAME(datetime)
TT_NAME(Odds_Sheet)
TT_NAME(json)
TT_NAME(Trend_Chart)
TT_NAME(sleep)
TT_NAME(result_check)
TT_NAME(get_base_units)
#define ONE TT_NAME
#define KEYWORDS TT_NAME
#include "strategy/exports.inc"
#undef ONE
#undef KEYWORDS
#undef TT_NAME

}  // namespace tt::names
