// The Twin_Tier module: its definition, the create and execute steps, and the
// table of exported functions.
#include "strategy/bindings.hpp"
#include "strategy/exports.hpp"
#include "strategy/names.hpp"

namespace tt {
namespace {

using glue::Constant;

constexpr const char kModuleName[] = "Twin_Tier";

const auto s_module_name = Constant::text(kModuleName);
const auto s_builtins = Constant::text("__builtins__");

// The names the execute step imports, in its order. `datetime` binds the
// class of that name, as `from datetime import datetime` would.
const Constant* const kImports[] = {&names::Spin_Pilot, &names::time,      &names::datetime,   &names::os,
                                    &names::Odds_Sheet, &names::json,      &names::Trend_Chart};

glue::Slot g_functions[static_cast<int>(Export::count)];

// ---- The exported functions, each behind the one boundary. ----

#define TT_ONE_ARG(fn)                                                    \
    PyObject* twin_tier_##fn(PyObject*, PyObject* arg) noexcept {         \
        return glue::boundary("Twin_Tier." #fn, [&] { return fn(arg); }); \
    }
TT_ONE_ARG(read_data_from_file)
TT_ONE_ARG(process_data)
TT_ONE_ARG(get_dozen)
TT_ONE_ARG(get_column)
TT_ONE_ARG(last_two_hit)
TT_ONE_ARG(first_two_dozens)
TT_ONE_ARG(first_two_columns)
#undef TT_ONE_ARG

constexpr auto sig_FTW_Dozens = glue::signature("OO:FTW_Dozens", "casino", "table");
constexpr auto sig_FTW_Columns = glue::signature("OO:FTW_Columns", "casino", "table");
constexpr auto sig_Strategy = glue::signature("OOOOOOOOOOO:Twin_Tier_Strategy", "casino", "table", "currency",
                                              "base_unit", "initial_balance", "goal", "max_loss", "number",
                                              "to_addr", "version", "liveStats");
constexpr auto sig_Simulator =
    glue::signature("OOOO:Twin_Tier_Simulator", "base_unit", "initial_balance", "goal", "max_loss");
constexpr auto sig_Percentage = glue::signature("OOOO|O:Twin_Tier_Percentage", "base_unit", "initial_balance",
                                                "goal", "max_loss", "quiet");
constexpr auto sig_Optimal = glue::signature("OOOOOO:Twin_Tier_Optimal_Base_Unit", "casino", "table", "currency",
                                             "initial_balance", "goal", "max_loss");

PyObject* twin_tier_FTW_Dozens(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.FTW_Dozens", [&] {
        auto [casino, table] = glue::bind(args, kwargs, sig_FTW_Dozens);
        return FTW_Dozens(casino, table);
    });
}

PyObject* twin_tier_FTW_Columns(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.FTW_Columns", [&] {
        auto [casino, table] = glue::bind(args, kwargs, sig_FTW_Columns);
        return FTW_Columns(casino, table);
    });
}

PyObject* twin_tier_Twin_Tier_Strategy(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.Twin_Tier_Strategy", [&] {
        auto a = glue::bind(args, kwargs, sig_Strategy);
        return Twin_Tier_Strategy(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10]);
    });
}

PyObject* twin_tier_Twin_Tier_Simulator(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.Twin_Tier_Simulator", [&] {
        auto [base_unit, initial_balance, goal, max_loss] = glue::bind(args, kwargs, sig_Simulator);
        return Twin_Tier_Simulator(base_unit, initial_balance, goal, max_loss);
    });
}

PyObject* twin_tier_Twin_Tier_Percentage(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.Twin_Tier_Percentage", [&] {
        auto [base_unit, initial_balance, goal, max_loss, quiet] = glue::bind(args, kwargs, sig_Percentage);
        return Twin_Tier_Percentage(base_unit, initial_balance, goal, max_loss, quiet ? quiet : Py_False);
    });
}

PyObject* twin_tier_Twin_Tier_Optimal_Base_Unit(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    return glue::boundary("Twin_Tier.Twin_Tier_Optimal_Base_Unit", [&] {
        auto [casino, table, currency, initial_balance, goal, max_loss] = glue::bind(args, kwargs, sig_Optimal);
        return Twin_Tier_Optimal_Base_Unit(casino, table, currency, initial_balance, goal, max_loss);
    });
}

constexpr int kKeywords = METH_VARARGS | METH_KEYWORDS;

// In the order the execute step binds them. The text signatures let
// `inspect` and the stub checker see the parameters; they leave `__doc__`
// as the bare docstring (None where there is none).
PyMethodDef g_defs[] = {
    {"read_data_from_file", twin_tier_read_data_from_file, METH_O,
     "read_data_from_file($module, file_path, /)\n--\n\n"
     "The settings the host's page saved, parsed.\n"
     "\n"
     "Takes the path of the settings file (form_data.txt in Wager_Hub under\n"
     "APPDATA). Gives None when the file is empty, without opening it; otherwise\n"
     "the JSON value it holds, for a settings file a dict of the form's fields.\n"
     "Raises OSError (FileNotFoundError) when the file cannot be read and\n"
     "json.JSONDecodeError (a ValueError) when it holds no valid JSON."},
    {"process_data", twin_tier_process_data, METH_O,
     "process_data($module, data, /)\n--\n\n"
     "The strategy's seven settings out of a parsed settings file.\n"
     "\n"
     "Takes any object with a get(key) method, such as the dict that\n"
     "read_data_from_file gives. Gives the tuple (dozen_bet, first_dozen,\n"
     "second_dozen, column_bet, first_column, second_column, reset_on_wins) with\n"
     "each value as the file holds it: None for a missing key, and \"\" for both\n"
     "numbers of a mode set to \"TT FTW Dozen\" or \"TT FTW Column\", which are then\n"
     "not read. Raises AttributeError when data has no get method, and whatever\n"
     "get raises."},
    {"get_dozen", twin_tier_get_dozen, METH_O, "get_dozen($module, result, /)\n--\n\n"},
    {"get_column", twin_tier_get_column, METH_O, "get_column($module, result, /)\n--\n\n"},
    {"last_two_hit", twin_tier_last_two_hit, METH_O, "last_two_hit($module, lst, /)\n--\n\n"},
    {"first_two_dozens", twin_tier_first_two_dozens, METH_O,
     "first_two_dozens($module, results, /)\n--\n\n"
     "\n"
     "    Returns exactly two dozens:\n"
     "      - If results contain \xe2\x89\xa5"
     "2 distinct nonzero dozens, returns the first two in order seen.\n"
     "      - If all nonzero results map to the same dozen, returns [that_dozen, one_other_dozen].\n"
     "      - If there are no nonzero dozens in results, returns [1, 3] by default.\n"
     "    "},
    {"first_two_columns", twin_tier_first_two_columns, METH_O,
     "first_two_columns($module, results, /)\n--\n\n"
     "Two columns to bet, read from a history.\n"
     "\n"
     "Takes an iterable of winning numbers, the most recent first. Gives a list\n"
     "of two different columns 1 to 3: the column of the most recent number that\n"
     "has one and the next different column further back; with only one column\n"
     "seen, that one and the smallest other; with none, [1, 3]. The zero and\n"
     "values that are not numbers 1 to 36 count as no column. Raises TypeError\n"
     "when results cannot be iterated."},
    {"FTW_Dozens", glue::as_cfunction(twin_tier_FTW_Dozens), kKeywords,
     "FTW_Dozens($module, /, casino, table)\n--\n\n"
     "The two dozens the table's recent results point to (trend-following).\n"
     "\n"
     "Takes the host's casino and table, handed to Spin_Pilot.result_check.\n"
     "Reads the results newest first, with half a second's pause before each\n"
     "read, until two different dozens have shown up or 13 results are read.\n"
     "Gives a list of two different dozens 1 to 3: the most recent one first;\n"
     "with only one dozen seen, that one and the smallest other; with none,\n"
     "[1, 3]. Raises what the host raises, and TypeError for a result that is\n"
     "not a number."},
    {"FTW_Columns", glue::as_cfunction(twin_tier_FTW_Columns), kKeywords,
     "FTW_Columns($module, /, casino, table)\n--\n\n"
     "The two columns the table's recent results point to (trend-following).\n"
     "\n"
     "Takes the host's casino and table, handed to Spin_Pilot.result_check.\n"
     "Reads the results newest first, with half a second's pause before each\n"
     "read, until two different columns have shown up or 13 results are read.\n"
     "Gives a list of two different columns 1 to 3: the most recent one first;\n"
     "with only one column seen, that one and the smallest other; with none,\n"
     "[1, 3]; a result that is not a number counts as no column. Raises what the\n"
     "host raises."},
    {"Twin_Tier_Strategy", glue::as_cfunction(twin_tier_Twin_Tier_Strategy), kKeywords,
     "Twin_Tier_Strategy($module, /, casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "
     "to_addr, version, liveStats)\n--\n\n"
     "Plays one complete live session through the host's Spin_Pilot.\n"
     "\n"
     "Takes the host's casino, table and currency; base_unit, initial_balance,\n"
     "goal and max_loss as money amounts; number, either 0, to read the seven\n"
     "settings from form_data.txt in Wager_Hub under APPDATA (the file is emptied\n"
     "at once, and an empty file is read again until the host writes it), or a\n"
     "sequence of the seven settings in the order process_data gives them;\n"
     "to_addr, the recipient of the report; version, handed to the host's chip\n"
     "calls; liveStats, whether the statistics window is shown.\n"
     "Stakes two dozens or two columns per spin until the goal, the loss limit or\n"
     "the table's maximum stake ends the session, then saves the series and the\n"
     "record and e-mails the report through the host. Gives None.\n"
     "Raises what the host raises; FileNotFoundError for a missing settings file,\n"
     "TypeError when APPDATA is not set, and TypeError or ValueError for a setting\n"
     "that is not a whole number."},
    {"Twin_Tier_Simulator", glue::as_cfunction(twin_tier_Twin_Tier_Simulator), kKeywords,
     "Twin_Tier_Simulator($module, /, base_unit, initial_balance, goal, max_loss)\n--\n\n"
     "One offline session against the host's random wheel (Odds_Sheet.spin_wheel).\n"
     "\n"
     "Takes base_unit, initial_balance, goal and max_loss as numbers. Bets the\n"
     "first and third dozens with a stake that doubles after every loss and\n"
     "returns to two base units after two wins in a row, until the goal is\n"
     "reached or the next stake would pass the loss limit. Gives \"yes\" when the\n"
     "goal was reached, else \"no\". Raises ValueError for a base_unit that is not\n"
     "greater than 0, TypeError for values that are not numbers, and what\n"
     "spin_wheel raises."},
    {"Twin_Tier_Percentage", glue::as_cfunction(twin_tier_Twin_Tier_Percentage), kKeywords,
     "Twin_Tier_Percentage($module, /, base_unit, initial_balance, goal, max_loss, quiet=False)\n--\n\n"
     "The chance of reaching the goal, estimated from 10,000 offline sessions.\n"
     "\n"
     "Takes base_unit, initial_balance, goal and max_loss as for\n"
     "Twin_Tier_Simulator, and quiet: unless it is true, a line announcing the\n"
     "work is printed first. Gives the percentage of the sessions that reached\n"
     "the goal, a float from 0.0 to 100.0. Raises what Twin_Tier_Simulator\n"
     "raises."},
    {"Twin_Tier_Optimal_Base_Unit", glue::as_cfunction(twin_tier_Twin_Tier_Optimal_Base_Unit), kKeywords,
     "Twin_Tier_Optimal_Base_Unit($module, /, casino, table, currency, initial_balance, goal, max_loss)\n--\n\n"
     "The table's chip with the best estimated chance of reaching the goal.\n"
     "\n"
     "Takes the host's casino, table and currency, handed to\n"
     "Spin_Pilot.get_base_units, and initial_balance, goal and max_loss. Prints\n"
     "one line announcing the work, then estimates each chip that is at most the\n"
     "goal, the balance and the loss limit with Twin_Tier_Percentage; the others\n"
     "score 0.0. Gives the tuple (chip, percentage) of the highest estimate, the\n"
     "first chip among equals. Raises ValueError when the host offers no chip,\n"
     "and what the host or Twin_Tier_Percentage raises."},
};
static_assert(sizeof(g_defs) / sizeof(g_defs[0]) == static_cast<std::size_t>(Export::count));

// ---- Execute step. ----

void bind_builtins() {
    struct Entry {
        const char* name;
        glue::Slot* slot;
    };
    const Entry entries[] = {{"open", &bound.open}, {"range", &bound.range}, {"reversed", &bound.reversed},
                             {"min", &bound.min},   {"round", &bound.round}, {"max", &bound.max}};
    for (const Entry& e : entries) {
        Ref name = glue::own(PyUnicode_InternFromString(e.name));
        e.slot->set(bound.ns.builtin(name));
    }
}

void import_bindings() {
    for (const Constant* name : kImports) {
        Ref value;
        if (name == &names::datetime) {
            Ref fromlist = glue::own(PyTuple_Pack(1, names::datetime.get()));
            Ref module =
                glue::own(PyImport_ImportModuleLevelObject(names::datetime, bound.ns.globals(), nullptr, fromlist.get(), 0));
            value = glue::own(PyObject_GetAttr(module.get(), names::datetime));
        } else {
            value = glue::own(PyImport_ImportModuleLevelObject(*name, bound.ns.globals(), nullptr, nullptr, 0));
        }
        glue::check(PyDict_SetItem(bound.ns.globals(), *name, value.get()));
    }
}

void create_functions(PyObject* module) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(Export::count); ++i) {
        Ref fn = glue::own(PyCFunction_NewEx(&g_defs[i], module, s_module_name));
        glue::check(PyDict_SetItemString(bound.ns.globals(), g_defs[i].ml_name, fn.get()));
        g_functions[i].set(std::move(fn));
    }
}

// The module as the shared frame defines it.
struct Module {
    static constexpr const char* name = kModuleName;

    static void execute(PyObject* module) {
        bound.ns.bind(module);
        Constant::create_all();
        PyObject* modules = PyImport_GetModuleDict();
        if (PyDict_GetItemWithError(modules, s_module_name) == nullptr) {
            if (PyErr_Occurred()) glue::raise();
            glue::check(PyDict_SetItem(modules, s_module_name, module));
        }
        bind_builtins();
        import_bindings();
        create_functions(module);
    }

    static void forget() noexcept {
        for (glue::Slot& f : g_functions) f.clear();
        bound.clear();
    }
};

}  // namespace

PyObject* own_function(Export which) noexcept { return g_functions[static_cast<int>(which)].get(); }

}  // namespace tt

PyMODINIT_FUNC PyInit_Twin_Tier(void) { return glue::Definition<tt::Module>::init(); }
