// Trend-following ("FTW"): the pair read from the table's recent results,
// newest first, through the host.
#include "strategy/exports.hpp"
#include "strategy/names.hpp"
#include "strategy/roulette/default_pair.hpp"
#include "strategy/small_ints.hpp"

namespace tt {
namespace {

using glue::Constant;
using glue::own;

const auto s_remove = Constant::text("remove");
const auto kHalfSecond = Constant::real(0.5);

// The loop below counts from 1 up to and including this, so a history with fewer than two
// different non-zero codes ends after thirteen reads.
constexpr long kMaxReads = 13;

Ref last_two(glue::Handle codes) { return glue::call(global(names::last_two_hit), codes); }

// Codes are gathered newest first, while last_two_hit walks its list from the end and gives its
// pair in list order. Codes 2, 0, 2, 3 thus stop at the fourth read with [2, 3], the more recent
// code in front.
Ref follow(glue::Handle casino, glue::Handle table, glue::Handle classifier) {
    Ref codes = own(PyList_New(0));
    for (long i = 1; i <= kMaxReads; ++i) {
        pause(kHalfSecond);
        Ref position = own(PyLong_FromLong(i));
        Ref result = glue::call(global_attr(names::Spin_Pilot, names::result_check), casino, table, position);
        Ref code = glue::call(global(classifier), result);
        glue::append(codes, code);
        if (length(last_two(codes)) == 2) break;
    }
    // The list no longer changes: one more look decides the pair.
    Ref hit = last_two(codes);
    const Py_ssize_t n = length(hit);
    if (n == 2) {
        Ref first = glue::item(hit, kZero);
        Ref second = glue::item(hit, kOne);
        return glue::list(first, second);
    }
    // One code alone is paired with the lowest of the others: 1 gives [1, 2], and 3 gives [3, 1].
    if (n == 1) {
        Ref first = glue::item(hit, kZero);
        Ref others = glue::list(kOne, kTwo, kThree);
        glue::call_method(others, s_remove, first);
        Ref second = glue::item(others, kZero);
        return glue::list(first, second);
    }
    // Thirteen zeros end here.
    return default_pair();
}

}  // namespace

Ref FTW_Dozens(glue::Handle casino, glue::Handle table) { return follow(casino, table, names::get_dozen); }

Ref FTW_Columns(glue::Handle casino, glue::Handle table) { return follow(casino, table, names::get_column); }

}  // namespace tt
