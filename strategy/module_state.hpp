// The Twin_Tier module's state, the module namespace and the builtins bound
// at execution, with the lookups at the moment of use and the helpers that
// its functions share.
#pragma once

#include "common/module_frame.hpp"

namespace tt {

using glue::Ref;

// Filled by the execute step; cleared again if it fails.
struct Bound {
    glue::Namespace ns;
    glue::Slot open, range, reversed, min, round, max;
    glue::Slot print;  // looked up at its first use
    void clear();      // the builtins above
};
extern Bound bound;

// A name as the module's own code sees it: its namespace, then the
// builtins, else NameError; and `name.attribute`, both looked up now.
inline Ref global(glue::Handle name, std::source_location where = std::source_location::current()) {
    return bound.ns.global(name, where);
}
inline Ref global_attr(glue::Handle name, glue::Handle attribute,
                       std::source_location where = std::source_location::current()) {
    return bound.ns.global_attr(name, attribute, where);
}

// `time.sleep(seconds)`, both looked up now, so that whoever rebinds
// either (the host, a test) sees every pause of the module's code.
void pause(glue::Handle seconds, std::source_location where = std::source_location::current());

// The builtin `round(x, 2)`, bound when the module was executed.
Ref round2(glue::Handle x, std::source_location where = std::source_location::current());

// The builtin `print`, bound at its first use.
PyObject* print_builtin(std::source_location where = std::source_location::current());

// `base_unit > 0`, the first test of every session: with a stake of zero
// or less a session never reaches either end (or reaches its goal by
// losing). A false answer, NaN included, raises ValueError; a value the
// comparison cannot answer raises what the comparison raises.
void require_positive_base_unit(glue::Handle base_unit, std::source_location where = std::source_location::current());
[[noreturn]] void reject_base_unit(std::source_location where = std::source_location::current());

using glue::length;

}  // namespace tt
