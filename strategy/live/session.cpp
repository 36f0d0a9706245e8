// The live session: settings, the betting rounds, settlement with the
// staking progression, and the end with its report, all on one set of
// locals. Money stays a Python number throughout, combined with the
// interpreter's own arithmetic and rounded with the builtin `round` only
// where the books call for it, so an int balance stays an int until a true
// division turns it into a float.
#include <initializer_list>
#include <utility>

#include "strategy/exports.hpp"
#include "strategy/names.hpp"

namespace tt {
namespace {

using glue::compare;
using glue::Handle;
using glue::Constant;
using glue::own;
using glue::truth;
using Where = std::source_location;

// Host operations.
const auto s_max_bets = Constant::text("max_bets");
const auto s_is_light = Constant::text("is_light");
const auto s_mute = Constant::text("mute");
const auto s_speak_message = Constant::text("speak_message");
const auto s_can_I_bet = Constant::text("can_I_bet");
const auto s_find_best_combination = Constant::text("find_best_combination");
const auto s_click_at_base_unit = Constant::text("click_at_base_unit");
const auto s_click_on_twelve = Constant::text("click_on_twelve");
const auto s_click_on_column = Constant::text("click_on_column");
const auto s_bet_time_closed = Constant::text("bet_time_closed");
const auto s_nearest_upper_multiple = Constant::text("nearest_upper_multiple");
const auto s_format_time = Constant::text("format_time");
const auto s_save_balance = Constant::text("save_balance");
const auto s_save_data = Constant::text("save_data");
const auto s_send_email = Constant::text("send_email");
const auto s_TrendChart = Constant::text("TrendChart");
const auto s_update_graph = Constant::text("update_graph");
const auto s_keep_alive = Constant::text("keep_alive");
const auto s_run = Constant::text("run");

// Standard library attributes.
const auto s_getenv = Constant::text("getenv");
const auto s_join = Constant::text("join");
const auto s_makedirs = Constant::text("makedirs");
const auto s_exist_ok = Constant::text("exist_ok");
const auto s_time = Constant::text("time");
const auto s_now = Constant::text("now");
const auto s_date = Constant::text("date");
const auto s_strftime = Constant::text("strftime");
const auto s_items = Constant::text("items");
const auto s_from_addr = Constant::text("from_addr");

// Texts.
const auto s_APPDATA = Constant::text("APPDATA");
const auto s_Wager_Hub = Constant::text("Wager_Hub");
const auto s_form_data = Constant::text("form_data.txt");
const auto s_mode_w = Constant::text("w");
const auto s_empty = Constant::text("");
const auto s_Stake_us = Constant::text("Stake_us");
const auto s_Twin_Tier = Constant::text("Twin Tier");
const auto s_Live_Stats = Constant::text("Live Stats");
const auto s_logo = Constant::text("assets/Spin_Pilot_logo.ico");
const auto s_date_format = Constant::text("%d/%m/%Y");
const auto s_Won = Constant::text("Won");
const auto s_Lost = Constant::text("Lost");
const auto s_Table_Limit = Constant::text("Table Limit");
const auto s_Tied = Constant::text("Tied");

// The sender of the report: a setting read from the environment when the
// report goes out, so a changed address needs no rebuild.
const auto s_from_addr_variable = Constant::text("TWIN_TIER_FROM_ADDR");
const auto s_from_addr_default = Constant::text("twin-tier@localhost");

// Numbers.
const auto k4 = Constant::integer(4);
const auto k5 = Constant::integer(5);
const auto k7 = Constant::integer(7);
const auto k_minus1 = Constant::integer(-1);
const auto k_click_pause = Constant::real(0.01);
const auto k_wait_pause = Constant::real(0.1);

constexpr Py_ssize_t kSettings = 7;

using glue::add;
using glue::append;
using glue::attr;
using glue::contains;
using glue::integer;
using glue::item;
using glue::mul;
using glue::sub;
using glue::true_div;

// `int(x)`: the type itself, as the interpreter calls it.
Ref to_int(Handle x, Where w = Where::current()) {
    return own(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyLong_Type), x), w);
}

// `Spin_Pilot.<name>`, both looked up now.
Ref pilot(Handle name, Where w = Where::current()) { return global_attr(names::Spin_Pilot, name, w); }

// `fn(*args, <keyword>=value)`.
template <class... A>
Ref call_with_keyword(Handle fn, Handle keyword, Handle value, Where w, const A&... args) {
    Ref kwnames = own(PyTuple_Pack(1, keyword.get()), w);
    PyObject* argv[] = {nullptr, Handle(args).get()..., value};
    return own(PyObject_Vectorcall(fn, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames.get()), w);
}

// `os.path.join(a, b)`.
Ref path_join(Handle a, Handle b, Where w = Where::current()) {
    return glue::call(glue::Target(glue::os_path(s_join, w), w), a, b);
}

// `first, second = pair`, with the interpreter's messages for a wrong size.
std::pair<Ref, Ref> unpack_two(Handle pair, Where w = Where::current()) {
    PyObject* it = PyObject_GetIter(pair);
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(pair)->tp_iter == nullptr && !PySequence_Check(pair)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(pair)->tp_name);
        }
        glue::raise(w);
    }
    Ref iterator = Ref::steal(it);
    Ref first = glue::next(it, w);
    Ref second = first ? glue::next(it, w) : Ref();
    if (!second) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", first ? 1 : 0);
        glue::raise(w);
    }
    if (glue::next(it, w)) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        glue::raise(w);
    }
    return {std::move(first), std::move(second)};
}

// A setting as the session uses it. The dozen and column numbers (items 1,
// 2, 4, 5) are 0 when empty and whole numbers otherwise; the wins limit
// (item 6) is always a whole number; the modes (0, 3) pass as they are.
// Settings handed in directly get the same treatment as those from the
// file: a dozen given as the text "1" would otherwise never match the
// integer codes of the win test while real chips sit on it.
Ref convert_setting(Py_ssize_t index, Ref value, Where w = Where::current()) {
    if (index == 0 || index == 3) return value;
    if (index != 6 && compare(value, s_empty, Py_EQ, w)) return Ref::borrow(k0);
    return to_int(value, w);
}

}  // namespace


Ref Twin_Tier_Strategy(PyObject* casino, PyObject* table, PyObject* currency, PyObject* base_unit,
                       PyObject* initial_balance, PyObject* goal, PyObject* max_loss, PyObject* number,
                       PyObject* to_addr, PyObject* version, PyObject* liveStats) {
    // Before anything is read or asked of the host.
    require_positive_base_unit(base_unit);

    // ---- Settings: from the host's file when `number` is 0, else from `number`. ----
    Ref setting[kSettings];
    if (compare(number, k0, Py_EQ)) {
        Ref appdata = glue::call(global_attr(names::os, s_getenv), s_APPDATA);
        Ref user_data_path = path_join(appdata, s_Wager_Hub);
        call_with_keyword(global_attr(names::os, s_makedirs), s_exist_ok, Py_True, Where::current(),
                          user_data_path);
        Ref file_path = path_join(user_data_path, s_form_data);
        Ref data = glue::call(global(names::read_data_from_file), file_path);
        // The file serves one session: empty it at once, whatever the read gave.
        Ref emptied = glue::call(bound.open, file_path, s_mode_w);
        glue::with_context(emptied, [](PyObject*) { return Ref::borrow(Py_None); });
        // Nothing waiting yet: the host fills the file while we poll it, ten
        // times a second rather than as fast as a core can spin.
        while (compare(data, Py_None, Py_EQ)) {
            glue::call(global_attr(names::time, names::sleep), k_wait_pause);
            data = glue::call(global(names::read_data_from_file), file_path);
        }
        for (Py_ssize_t i = 0; i < kSettings; ++i) {
            Ref tuple = glue::call(global(names::process_data), data);
            setting[i] = convert_setting(i, item(tuple, integer(i)));
        }
    } else {
        for (Py_ssize_t i = 0; i < kSettings; ++i) setting[i] = item(number, integer(i));
        for (Py_ssize_t i = 0; i < kSettings; ++i) setting[i] = convert_setting(i, std::move(setting[i]));
    }
    PyObject* const first_dozen = setting[1].get();
    PyObject* const second_dozen = setting[2].get();
    PyObject* const first_column = setting[4].get();
    PyObject* const second_column = setting[5].get();
    PyObject* const reset_on_wins = setting[6].get();

    // ---- The session state. ----
    Ref start = glue::call(global_attr(names::time, s_time));
    Ref balance = round2(initial_balance);
    Ref initial_balance_1 = round2(initial_balance);  // the peak
    Ref max_bets = glue::call(pilot(s_max_bets), casino, table);
    Ref max_dozen = item(max_bets, k5);
    Ref bet_amount = round2(mul(k2, base_unit));
    bool bet_on_dozens = true;
    bool bet_on_columns = false;
    bool recovery = false;
    long loses = 0;
    long succ_losses = 0;
    long succ_wins = 0;
    Ref results = own(PyList_New(0));
    Ref dozens = own(PyList_New(0));
    Ref columns = own(PyList_New(0));
    long spin = 1;
    Ref spins = own(PyList_New(0));
    Ref balances = own(PyList_New(0));
    bool mute_called = false;
    bool message_told = false;
    Ref trend_chart;
    Ref result;

    auto chart = [&](Where w = Where::current()) -> Handle {
        if (!trend_chart) {
            // The window exists only if `liveStats` was true at set-up.
            PyErr_SetString(PyExc_UnboundLocalError,
                            "cannot access local variable 'trend_chart' where it is not associated with a value");
            glue::raise(w);
        }
        return trend_chart;
    };
    auto show = [&](Handle stake, Where w = Where::current()) {
        Ref update = attr(chart(w), s_update_graph, w);
        glue::call(glue::Target(update, w), s_Twin_Tier, spins, balances, stake);
        glue::call_method(glue::Target(chart(w), w), s_keep_alive);
    };
    auto pause = [&](Handle seconds, Where w = Where::current()) {
        glue::call(glue::Target(global_attr(names::time, names::sleep, w), w), seconds);
    };
    auto switch_bet_type = [&] {
        bet_on_dozens = !bet_on_dozens;
        bet_on_columns = !bet_on_columns;
    };
    // Back to the base stake at a new peak, else half the stake per position
    // brought up to the table's smallest chip.
    auto step_back = [&] {
        if (compare(balance, initial_balance_1, Py_GE)) {
            initial_balance_1 = round2(balance);
            bet_amount = round2(mul(k2, base_unit));
            recovery = false;
        } else {
            Ref nearest_upper_multiple = pilot(s_nearest_upper_multiple);
            Ref quarter = true_div(bet_amount, k4);
            Ref units = glue::call(pilot(names::get_base_units), casino, table, currency);
            Ref smallest = glue::call(bound.min, units);
            Ref upper = glue::call(nearest_upper_multiple, quarter, smallest);
            bet_amount = mul(k2, round2(upper));
        }
    };

    // ---- Start wait: the session does not start while the host's light is on. ----
    while (truth(glue::call(pilot(s_is_light), casino, table))) {
        if (!mute_called) {
            glue::call(pilot(s_mute), casino, table);
            mute_called = true;
        }
        if (!message_told) {
            glue::call(pilot(s_speak_message));
            pause(k7);
            glue::call(pilot(s_speak_message));
            message_told = true;
        }
    }

    if (truth(liveStats)) {
        trend_chart = glue::call(global_attr(names::Trend_Chart, s_TrendChart), s_Live_Stats, s_Twin_Tier, s_logo,
                                 initial_balance);
        Ref update = attr(trend_chart, s_update_graph);
        glue::call(update, s_Twin_Tier, glue::list(k0), glue::list(initial_balance), k0);
        glue::call_method(trend_chart, s_keep_alive);
    }

    // ---- Betting rounds, until a stop rule fails. ----
    for (;;) {
        // The stake must fit above the loss limit, the goal must still be
        // ahead, and one position's stake must be within the table maximum.
        if (!compare(balance, add(sub(initial_balance, max_loss), bet_amount), Py_GE)) break;
        if (!compare(balance, add(initial_balance, goal), Py_LT)) break;
        if (!compare(round2(true_div(bet_amount, k2)), max_dozen, Py_LE)) break;

        if (truth(glue::call(pilot(s_can_I_bet), casino, table))) {
            append(spins, integer(spin - 1));
            append(balances, balance);
            if (truth(liveStats)) show(round2(bet_amount));

            if (bet_on_dozens) {
                if (compare(first_dozen, k0, Py_NE) && compare(second_dozen, k0, Py_NE)) {
                    dozens = glue::list(first_dozen, second_dozen);
                } else if (compare(casino, s_Stake_us, Py_NE)) {
                    dozens = glue::call(global(names::FTW_Dozens), casino, table);
                } else {
                    Ref newest_first = own(PySlice_New(nullptr, nullptr, k_minus1));
                    dozens = glue::call(global(names::first_two_dozens), item(results, newest_first));
                }
            } else {
                if (compare(first_column, k0, Py_NE) && compare(second_column, k0, Py_NE)) {
                    columns = glue::list(first_column, second_column);
                } else if (compare(casino, s_Stake_us, Py_NE)) {
                    columns = glue::call(global(names::FTW_Columns), casino, table);
                } else {
                    Ref newest_first = own(PySlice_New(nullptr, nullptr, k_minus1));
                    columns = glue::call(global(names::first_two_columns), item(results, newest_first));
                }
            }

            Ref find_best_combination = pilot(s_find_best_combination);
            Ref unit_counts_dict = glue::call(find_best_combination, casino, table, currency,
                                              round2(true_div(bet_amount, k2)), version);
            Ref entries = glue::iterate(glue::call_method(unit_counts_dict, s_items));
            while (Ref entry = glue::next(entries)) {
                auto [base_unit_1, count] = unpack_two(entry);
                glue::call(pilot(s_click_at_base_unit), casino, table, currency, base_unit_1, balance,
                           initial_balance, version);
                Ref clicks = glue::iterate(glue::call(bound.range, count));
                while (Ref click = glue::next(clicks)) {
                    // One chip on each position in turn.
                    for (PyObject* position : {k0.get(), k1.get()}) {
                        if (bet_on_dozens) {
                            Ref click_on_twelve = pilot(s_click_on_twelve);
                            glue::call(click_on_twelve, casino, table, item(dozens, position));
                        } else {
                            Ref click_on_column = pilot(s_click_on_column);
                            glue::call(click_on_column, casino, table, item(columns, position));
                        }
                        pause(k_click_pause);
                    }
                }
            }
            // The whole stake is charged, whatever the chips came to.
            balance = sub(balance, bet_amount);
            balance = round2(balance);
        }
        pause(k1);

        // ---- Settlement gate: betting closed, then the table open again. ----
        if (!truth(glue::call(pilot(s_bet_time_closed), casino, table))) continue;
        if (!truth(glue::call(pilot(s_can_I_bet), casino, table))) continue;
        spin = spin + 1;
        result = glue::call(pilot(names::result_check), casino, table, k1);
        if (compare(casino, s_Stake_us, Py_EQ)) append(results, result);

        bool won = contains(dozens, glue::call(global(names::get_dozen), result)) && bet_on_dozens;
        if (!won) won = contains(columns, glue::call(global(names::get_column), result)) && bet_on_columns;

        if (won) {
            succ_losses = 0;
            // The winning position pays back three times its half of the stake.
            balance = add(balance, true_div(mul(k3, bet_amount), k2));
            balance = round2(balance);
            succ_wins = succ_wins + 1;
            if (succ_wins == 2 && loses > 0) {
                loses = 0;
                succ_wins = 0;
                step_back();
                switch_bet_type();
            } else if (succ_wins == 1 && loses > 0) {
                step_back();
            } else if (succ_wins >= 1 && loses == 0 && compare(integer(succ_wins), reset_on_wins, Py_LE) &&
                       !recovery) {
                bet_amount = add(bet_amount, round2(mul(k2, base_unit)));
            } else {
                step_back();
                succ_wins = 0;
                loses = 0;
                switch_bet_type();
            }
        } else {
            recovery = true;
            succ_losses = succ_losses + 1;
            loses = loses + 1;
            succ_wins = 0;
            bet_amount = round2(mul(k2, bet_amount));
            if (succ_losses % 3 == 0) switch_bet_type();
        }
    }

    // ---- The end: last point, outcome, record and report. ----
    append(spins, integer(spin - 1));
    append(balances, balance);
    if (truth(liveStats)) show(round2(bet_amount));

    if (compare(balance, add(initial_balance, goal), Py_GE)) {
        result = Ref::borrow(s_Won);
    } else if (compare(balance, add(sub(initial_balance, max_loss), round2(bet_amount)),
                       Py_LT) &&
               compare(balance, initial_balance, Py_NE)) {
        result = Ref::borrow(s_Lost);
    } else if (compare(mul(base_unit, glue::power(k2, integer(loses))),
                       max_dozen, Py_GT)) {
        result = Ref::borrow(s_Table_Limit);
    } else {
        result = Ref::borrow(s_Tied);
    }

    Ref end = glue::call(global_attr(names::time, s_time));
    Ref format_time = pilot(s_format_time);
    Ref total_time = glue::call(format_time, to_int(sub(end, start)));
    Ref now = glue::call(global_attr(names::datetime, s_now));
    Ref current_date = glue::call_method(now, s_date);
    Ref formatted_date = glue::call_method(current_date, s_strftime, s_date_format);

    glue::call(pilot(s_save_balance), spins);
    glue::call(pilot(s_save_balance), balances);
    Ref save_data = pilot(s_save_data);
    glue::call(save_data, glue::list(formatted_date, casino, s_Twin_Tier, base_unit, initial_balance, goal, balance,
                                     result, total_time));
    Ref send_email = pilot(s_send_email);
    Ref from_addr = glue::call(global_attr(names::os, s_getenv), s_from_addr_variable);
    if (!truth(from_addr)) from_addr = Ref::borrow(s_from_addr_default);
    call_with_keyword(send_email, s_from_addr, from_addr, Where::current(), casino, table, to_addr, result,
                      currency, base_unit, initial_balance, balance, goal, total_time, s_Twin_Tier);
    if (truth(liveStats)) glue::call_method(glue::Target(chart()), s_run);
    return Ref::borrow(Py_None);
}

}  // namespace tt
