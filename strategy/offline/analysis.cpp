// The offline analysis: one simulated session, the goal probability over
// ten thousand of them, and the search for the base unit with the best one.
#include "strategy/exports.hpp"
#include "strategy/names.hpp"
#include "strategy/offline/session.hpp"

namespace tt {
namespace {

using glue::Constant;
using glue::own;

const auto s_yes = Constant::text("yes");
const auto s_no = Constant::text("no");
const auto s_index = Constant::text("index");
const auto s_probability_notice = Constant::text("Please wait while calculating the probability ...");
const auto s_search_notice = Constant::text("Please wait while calculating the optimal base unit ...");
const auto kNotAdmissible = Constant::real(0.0);

constexpr long kRepetition = 10000;

// The names the exported functions carry in traceback entries; a call that
// skips the function object still leaves the same entry behind.
constexpr const char kSimulatorEntry[] = "Twin_Tier.Twin_Tier_Simulator";
constexpr const char kPercentageEntry[] = "Twin_Tier.Twin_Tier_Percentage";

}  // namespace

Ref Twin_Tier_Simulator(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal,
                        glue::Handle max_loss) {
    const offline::Plan plan(base_unit, initial_balance, goal, max_loss);
    return Ref::borrow(plan.play() ? s_yes : s_no);
}

Ref Twin_Tier_Percentage(glue::Handle base_unit, glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss,
                         glue::Handle quiet) {
    if (quiet == nullptr || !glue::truth(quiet)) glue::call(print_builtin(), s_probability_notice);
    const offline::Plan plan(base_unit, initial_balance, goal, max_loss);
    // Both ways of running a session fail at this line, so their
    // tracebacks match.
    const auto here = std::source_location::current();
    long result = 0;
    for (long i = 0; i < kRepetition; ++i) {
        Ref simulator = global(names::Twin_Tier_Simulator, here);
        if (simulator.get() == own_function(Export::Twin_Tier_Simulator)) {
            Ref reached = Ref::steal(
                glue::boundary(kSimulatorEntry, [&] { return Ref::borrow(plan.play() ? Py_True : Py_False); }));
            if (!reached) glue::raise(here);
            if (reached.get() == Py_True) ++result;
        } else {
            Ref answer = glue::call(glue::Target(simulator, here), base_unit, initial_balance, goal, max_loss);
            if (glue::compare(answer, s_yes, Py_EQ)) ++result;
        }
    }
    // The count times 100 is exact; one division then gives the float
    // nearest to the percentage.
    return own(PyFloat_FromDouble(static_cast<double>(result * 100) / static_cast<double>(kRepetition)));
}

Ref Twin_Tier_Optimal_Base_Unit(glue::Handle casino, glue::Handle table, glue::Handle currency,
                                glue::Handle initial_balance, glue::Handle goal, glue::Handle max_loss) {
    glue::call(print_builtin(), s_search_notice);
    Ref estimates = own(PyList_New(0));
    Ref base_units = glue::call(global_attr(names::Spin_Pilot, names::get_base_units), casino, table, currency);
    Ref candidates = glue::iterate(base_units);
    const auto here = std::source_location::current();
    while (Ref base_unit = glue::next(candidates)) {
        Ref estimate;
        if (glue::compare(base_unit, goal, Py_LE) && glue::compare(base_unit, initial_balance, Py_LE) &&
            glue::compare(base_unit, max_loss, Py_LE)) {
            Ref percentage = global(names::Twin_Tier_Percentage, here);
            if (percentage.get() == own_function(Export::Twin_Tier_Percentage)) {
                estimate = Ref::steal(glue::boundary(kPercentageEntry, [&] {
                    return Twin_Tier_Percentage(base_unit, initial_balance, goal, max_loss, Py_True);
                }));
                if (!estimate) glue::raise(here);
            } else {
                estimate =
                    glue::call(glue::Target(percentage, here), base_unit, initial_balance, goal, max_loss, Py_True);
            }
        } else {
            estimate = Ref::borrow(kNotAdmissible);
        }
        glue::append(estimates, estimate);
    }
    Ref max_percentage = glue::call(bound.max, estimates);
    Ref index = glue::call_method(estimates, s_index, max_percentage);
    Ref chosen = glue::item(base_units, index);
    return own(PyTuple_Pack(2, chosen.get(), max_percentage.get()));
}

}  // namespace tt
