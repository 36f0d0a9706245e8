// The small whole numbers, as Python ints, that most of the module's
// arithmetic and codes use: the codes of a dozen or a column (0 for none),
// the two positions of a pair, the two decimals of the books, the threefold
// pay-back of a winning position.
#pragma once

#include "common/pyglue.hpp"

namespace tt {

inline const glue::Constant kZero = glue::Constant::integer(0);
inline const glue::Constant kOne = glue::Constant::integer(1);
inline const glue::Constant kTwo = glue::Constant::integer(2);
inline const glue::Constant kThree = glue::Constant::integer(3);

}  // namespace tt
