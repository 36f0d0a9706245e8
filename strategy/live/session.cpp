// The live session: settings, the betting rounds, settlement with the
// staking progression, and the end with its report, as the steps of one
// Session object that holds the session's state. Money stays a Python number
// throughout, combined with the interpreter's own arithmetic and rounded with
// the builtin `round` only where the books call for it, so an int balance
// stays an int until a true division turns it into a float.
//
// The live solver applies the same rules in doubles (odds/live.hpp), and
// tests/support/live_chain.py writes them once more in plain Python;
// test_odds_live.py holds the solver to both: to the built session over
// every win/loss sequence of small sessions, and to that chain in rationals.
#include <initializer_list>
#include <utility>

#include "strategy/exports.hpp"
#include "strategy/names.hpp"
#include "strategy/small_ints.hpp"

namespace tt {
namespace {

using glue::add;
using glue::append;
using glue::attr;
using glue::call;
using glue::call_method;
using glue::compare;
using glue::Constant;
using glue::contains;
using glue::Handle;
using glue::integer;
using glue::item;
using glue::mul;
using glue::own;
using glue::sub;
using glue::true_div;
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

// Numbers, named by the rule they belong to.
const auto kMaxDozenItem = Constant::integer(5);  // max_bets[5]: the table's maximum on one dozen or column
const auto kMessagePause = Constant::integer(7);  // seconds between the two messages of the start wait
const auto kQuarter = Constant::integer(4);       // bet_amount / 4: half of one position's half of the stake
const auto kRoundPause = Constant::integer(1);    // seconds between placing the chips and the settlement gate
const auto kNewest = Constant::integer(1);        // history position of the spin just settled
const auto kMinusOne = Constant::integer(-1);
const auto kClickPause = Constant::real(0.01);
const auto kWaitPause = Constant::real(0.1);

// Every third loss in a row switches the bet type.
constexpr long long kLossesPerSwitch = 3;

// The seven settings, in the order process_data gives them.
namespace setting {
enum : Py_ssize_t { DozenBet, FirstDozen, SecondDozen, ColumnBet, FirstColumn, SecondColumn, ResetOnWins };
constexpr Py_ssize_t kCount = 7;
}  // namespace setting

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
    return call(glue::Target(bound.ns.os_path(s_join, w), w), a, b);
}

// `first, second = pair`, with the interpreter's messages for a wrong size.
std::pair<Ref, Ref> unpack_two(Handle pair, Where w = Where::current()) {
    PyObject* it = PyObject_GetIter(pair);
    if (it == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(pair)->tp_iter == nullptr && !PySequence_Check(pair)) {
            glue::raise_format(PyExc_TypeError, {"cannot unpack non-iterable %.200s object", w},
                               Py_TYPE(pair)->tp_name);
        }
        glue::raise(w);
    }
    Ref iterator = Ref::steal(it);
    Ref first = glue::next(it, w);
    Ref second = first ? glue::next(it, w) : Ref();
    if (!second) {
        glue::raise_format(PyExc_ValueError, {"not enough values to unpack (expected 2, got %d)", w}, first ? 1 : 0);
    }
    if (glue::next(it, w)) glue::raise(PyExc_ValueError, "too many values to unpack (expected 2)", w);
    return {std::move(first), std::move(second)};
}

// A setting as the session uses it. The dozen and column numbers are 0 when
// empty and whole numbers otherwise; the wins limit is always a whole
// number; the modes pass as they are. Settings handed in directly get the
// same treatment as those from the file: a dozen given as the text "1" would
// otherwise never match the integer codes of the win test while real chips
// sit on it.
Ref convert_setting(Py_ssize_t index, Ref value, Where w = Where::current()) {
    if (index == setting::DozenBet || index == setting::ColumnBet) return value;
    if (index != setting::ResetOnWins && compare(value, s_empty, Py_EQ, w)) return Ref::borrow(kZero);
    return to_int(value, w);
}

// The eleven arguments of Twin_Tier_Strategy, borrowed for the call.
struct Arguments {
    Handle casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats;
};

// One live session. Its members are the session's state; each step is a
// rule of the strategy, in the order `play` applies them.
class Session {
public:
    explicit Session(const Arguments& arguments) : a_(arguments) {}

    void play() {
        // Before anything is read or asked of the host.
        require_positive_base_unit(a_.base_unit);
        read_settings();
        set_up_books();
        wait_for_the_light();
        if (truth(a_.liveStats)) open_chart();
        while (stop_rules_allow_a_round()) betting_round();
        record_point();
        outcome_ = outcome();
        record_and_report();
    }

private:
    // ---- Set-up. ----

    // From the host's settings file when `number` is 0, else from `number`.
    void read_settings() {
        if (compare(a_.number, kZero, Py_EQ)) {
            read_settings_file();
        } else {
            // Two passes, every item taken before any is converted: a
            // `number` too short fails with IndexError even where an earlier
            // item would not convert.
            for (Py_ssize_t i = 0; i < setting::kCount; ++i) setting_[i] = item(a_.number, integer(i));
            for (Py_ssize_t i = 0; i < setting::kCount; ++i) setting_[i] = convert_setting(i, std::move(setting_[i]));
        }
    }

    void read_settings_file() {
        Ref appdata = call(global_attr(names::os, s_getenv), s_APPDATA);
        Ref user_data_path = path_join(appdata, s_Wager_Hub);
        call_with_keyword(global_attr(names::os, s_makedirs), s_exist_ok, Py_True, Where::current(), user_data_path);
        Ref file_path = path_join(user_data_path, s_form_data);
        Ref data = call(global(names::read_data_from_file), file_path);
        // The file serves one session: empty it at once, whatever the read gave.
        Ref emptied = call(bound.open, file_path, s_mode_w);
        glue::with_context(emptied, [](Handle) { return Ref::borrow(Py_None); });
        // Nothing waiting yet: the host fills the file while we poll it, ten
        // times a second rather than as fast as a core can spin.
        while (compare(data, Py_None, Py_EQ)) {
            pause(kWaitPause);
            data = call(global(names::read_data_from_file), file_path);
        }
        // One process_data call per setting, each item from its own tuple:
        // a host that rebinds process_data sees the seven calls it always saw.
        for (Py_ssize_t i = 0; i < setting::kCount; ++i) {
            Ref tuple = call(global(names::process_data), data);
            setting_[i] = convert_setting(i, item(tuple, integer(i)));
        }
    }

    // The books at the start: the balance and the peak both rounded from
    // the initial balance, the table's maximum, the base stake.
    void set_up_books() {
        start_ = call(global_attr(names::time, s_time));
        balance_ = round2(a_.initial_balance);
        peak_ = round2(a_.initial_balance);
        Ref max_bets = call(pilot(s_max_bets), a_.casino, a_.table);
        max_dozen_ = item(max_bets, kMaxDozenItem);
        bet_amount_ = round2(mul(kTwo, a_.base_unit));
        results_ = own(PyList_New(0));
        dozens_ = own(PyList_New(0));
        columns_ = own(PyList_New(0));
        spins_ = own(PyList_New(0));
        balances_ = own(PyList_New(0));
    }

    // The session does not start while the host's light is on; the mute and
    // the message come once each.
    void wait_for_the_light() {
        bool mute_called = false;
        bool message_told = false;
        while (truth(call(pilot(s_is_light), a_.casino, a_.table))) {
            if (!mute_called) {
                call(pilot(s_mute), a_.casino, a_.table);
                mute_called = true;
            }
            if (!message_told) {
                call(pilot(s_speak_message));
                pause(kMessagePause);
                call(pilot(s_speak_message));
                message_told = true;
            }
        }
    }

    // The statistics window, with its first point: spin 0 at the unrounded
    // initial balance, stake 0.
    void open_chart() {
        trend_chart_ =
            call(global_attr(names::Trend_Chart, s_TrendChart), s_Live_Stats, s_Twin_Tier, s_logo, a_.initial_balance);
        Ref update = attr(trend_chart_, s_update_graph);
        call(update, s_Twin_Tier, glue::list(kZero), glue::list(a_.initial_balance), kZero);
        call_method(trend_chart_, s_keep_alive);
    }

    // The window exists only if `liveStats` was true at set-up.
    Handle chart(Where w = Where::current()) {
        if (!trend_chart_) {
            glue::raise(PyExc_UnboundLocalError,
                        "cannot access local variable 'trend_chart' where it is not associated with a value", w);
        }
        return trend_chart_;
    }

    void show(Handle stake, Where w = Where::current()) {
        Ref update = attr(chart(w), s_update_graph, w);
        call(glue::Target(update, w), s_Twin_Tier, spins_, balances_, stake);
        call_method(glue::Target(chart(w), w), s_keep_alive);
    }

    // ---- The betting round. ----

    // The stake must fit above the loss limit, the goal must still be ahead,
    // and one position's stake must be within the table maximum.
    bool stop_rules_allow_a_round() {
        if (!compare(balance_, add(sub(a_.initial_balance, a_.max_loss), bet_amount_), Py_GE)) return false;
        if (!compare(balance_, add(a_.initial_balance, a_.goal), Py_LT)) return false;
        return compare(round2(true_div(bet_amount_, kTwo)), max_dozen_, Py_LE);
    }

    void betting_round() {
        if (truth(call(pilot(s_can_I_bet), a_.casino, a_.table))) {
            record_point();
            choose_positions();
            place_chips();
            // The whole stake is charged, whatever the chips came to.
            balance_ = sub(balance_, bet_amount_);
            balance_ = round2(balance_);
        }
        pause(kRoundPause);
        if (settlement_gate()) settle();
    }

    // A point of the statistics series: the spins settled so far and the
    // balance before the stake.
    void record_point() {
        append(spins_, integer(spin_ - 1));
        append(balances_, balance_);
        if (truth(a_.liveStats)) show(round2(bet_amount_));
    }

    // The static pair from the settings, else trend-following on the
    // table's results, else (at Stake_us) the session's own record.
    void choose_positions() {
        if (bet_on_dozens_) {
            dozens_ = choose_pair(setting_[setting::FirstDozen], setting_[setting::SecondDozen], names::FTW_Dozens,
                                  names::first_two_dozens);
        } else {
            columns_ = choose_pair(setting_[setting::FirstColumn], setting_[setting::SecondColumn], names::FTW_Columns,
                                   names::first_two_columns);
        }
    }

    Ref choose_pair(Handle first, Handle second, Handle follow_trend, Handle pick_from_record) {
        if (compare(first, kZero, Py_NE) && compare(second, kZero, Py_NE)) return glue::list(first, second);
        if (compare(a_.casino, s_Stake_us, Py_NE)) return call(global(follow_trend), a_.casino, a_.table);
        Ref newest_first = own(PySlice_New(nullptr, nullptr, kMinusOne));
        return call(global(pick_from_record), item(results_, newest_first));
    }

    // The chips that make up one position's stake, each put on both
    // positions in turn.
    void place_chips() {
        Ref find_best_combination = pilot(s_find_best_combination);
        Ref unit_counts_dict = call(find_best_combination, a_.casino, a_.table, a_.currency,
                                    round2(true_div(bet_amount_, kTwo)), a_.version);
        Ref entries = glue::iterate(call_method(unit_counts_dict, s_items));
        while (Ref entry = glue::next(entries)) {
            auto [base_unit_1, count] = unpack_two(entry);
            call(pilot(s_click_at_base_unit), a_.casino, a_.table, a_.currency, base_unit_1, balance_,
                 a_.initial_balance, a_.version);
            Ref clicks = glue::iterate(call(bound.range, count));
            while (Ref click = glue::next(clicks)) {
                for (PyObject* position : {kZero.get(), kOne.get()}) click_on(position);
            }
        }
    }

    void click_on(Handle position) {
        if (bet_on_dozens_) {
            Ref click_on_twelve = pilot(s_click_on_twelve);
            call(click_on_twelve, a_.casino, a_.table, item(dozens_, position));
        } else {
            Ref click_on_column = pilot(s_click_on_column);
            call(click_on_column, a_.casino, a_.table, item(columns_, position));
        }
        pause(kClickPause);
    }

    // ---- Settlement and the progression. ----

    // Betting has closed, and the table is open again: the spin is settled.
    bool settlement_gate() {
        if (!truth(call(pilot(s_bet_time_closed), a_.casino, a_.table))) return false;
        return truth(call(pilot(s_can_I_bet), a_.casino, a_.table));
    }

    void settle() {
        spin_ = spin_ + 1;
        number_ = call(pilot(names::result_check), a_.casino, a_.table, kNewest);
        if (compare(a_.casino, s_Stake_us, Py_EQ)) append(results_, number_);
        bool won = contains(dozens_, call(global(names::get_dozen), number_)) && bet_on_dozens_;
        if (!won) won = contains(columns_, call(global(names::get_column), number_)) && bet_on_columns();
        if (won) {
            after_a_win();
        } else {
            after_a_loss();
        }
    }

    void after_a_win() {
        succ_losses_ = 0;
        // The winning position pays back three times its half of the stake.
        balance_ = add(balance_, true_div(mul(kThree, bet_amount_), kTwo));
        balance_ = round2(balance_);
        succ_wins_ = succ_wins_ + 1;
        if (succ_wins_ == 2 && loses_ > 0) {
            // The second win that answers losses: step back and switch.
            loses_ = 0;
            succ_wins_ = 0;
            step_back();
            switch_bet_type();
        } else if (succ_wins_ == 1 && loses_ > 0) {
            // The first win that answers losses.
            step_back();
        } else if (succ_wins_ >= 1 && loses_ == 0 && within_unit_additions() && !recovery_) {
            add_a_unit();
        } else {
            // Past the limit of unit additions, or a win in recovery.
            step_back();
            succ_wins_ = 0;
            loses_ = 0;
            switch_bet_type();
        }
    }

    // `succ_wins <= reset_on_wins`: this win may still add a unit.
    bool within_unit_additions() { return compare(integer(succ_wins_), setting_[setting::ResetOnWins], Py_LE); }

    void after_a_loss() {
        recovery_ = true;
        succ_losses_ = succ_losses_ + 1;
        loses_ = loses_ + 1;
        succ_wins_ = 0;
        bet_amount_ = round2(mul(kTwo, bet_amount_));  // double the stake
        if (succ_losses_ % kLossesPerSwitch == 0) switch_bet_type();
    }

    // Two base units more, one on each position.
    void add_a_unit() { bet_amount_ = add(bet_amount_, round2(mul(kTwo, a_.base_unit))); }

    void step_back() {
        if (compare(balance_, peak_, Py_GE)) {
            back_to_base_stake_at_new_peak();
        } else {
            halve();
        }
    }

    void back_to_base_stake_at_new_peak() {
        peak_ = round2(balance_);
        bet_amount_ = round2(mul(kTwo, a_.base_unit));
        recovery_ = false;
    }

    // Half the stake per position, brought up to the table's smallest chip.
    void halve() {
        Ref nearest_upper_multiple = pilot(s_nearest_upper_multiple);
        Ref quarter = true_div(bet_amount_, kQuarter);
        Ref units = call(pilot(names::get_base_units), a_.casino, a_.table, a_.currency);
        Ref smallest = call(bound.min, units);
        Ref upper = call(nearest_upper_multiple, quarter, smallest);
        bet_amount_ = mul(kTwo, round2(upper));
    }

    void switch_bet_type() { bet_on_dozens_ = !bet_on_dozens_; }

    // The session stakes either two dozens or two columns, never both.
    bool bet_on_columns() const { return !bet_on_dozens_; }

    // ---- The end. ----

    Ref outcome() {
        if (compare(balance_, add(a_.initial_balance, a_.goal), Py_GE)) return Ref::borrow(s_Won);
        if (compare(balance_, add(sub(a_.initial_balance, a_.max_loss), round2(bet_amount_)), Py_LT) &&
            compare(balance_, a_.initial_balance, Py_NE)) {
            return Ref::borrow(s_Lost);
        }
        if (compare(mul(a_.base_unit, glue::power(kTwo, integer(loses_))), max_dozen_, Py_GT)) {
            return Ref::borrow(s_Table_Limit);
        }
        return Ref::borrow(s_Tied);
    }

    // The two series and the session record to the host, the report by
    // e-mail, then the window's own loop.
    void record_and_report() {
        Ref end = call(global_attr(names::time, s_time));
        Ref format_time = pilot(s_format_time);
        Ref total_time = call(format_time, to_int(sub(end, start_)));
        Ref now = call(global_attr(names::datetime, s_now));
        Ref current_date = call_method(now, s_date);
        Ref formatted_date = call_method(current_date, s_strftime, s_date_format);

        call(pilot(s_save_balance), spins_);
        call(pilot(s_save_balance), balances_);
        Ref save_data = pilot(s_save_data);
        call(save_data, glue::list(formatted_date, a_.casino, s_Twin_Tier, a_.base_unit, a_.initial_balance, a_.goal,
                                   balance_, outcome_, total_time));
        Ref send_email = pilot(s_send_email);
        Ref from_addr = call(global_attr(names::os, s_getenv), s_from_addr_variable);
        if (!truth(from_addr)) from_addr = Ref::borrow(s_from_addr_default);
        call_with_keyword(send_email, s_from_addr, from_addr, Where::current(), a_.casino, a_.table, a_.to_addr,
                          outcome_, a_.currency, a_.base_unit, a_.initial_balance, balance_, a_.goal, total_time,
                          s_Twin_Tier);
        if (truth(a_.liveStats)) call_method(glue::Target(chart()), s_run);
    }

    const Arguments a_;
    Ref setting_[setting::kCount];
    Ref start_;
    Ref balance_;
    Ref peak_;  // the highest balance a step back has recorded
    Ref max_dozen_;
    Ref bet_amount_;             // the whole stake of the next spin, half on each position
    bool bet_on_dozens_ = true;  // else on columns
    bool recovery_ = false;      // set by every loss, cleared at a new peak
    long long loses_ = 0;        // losses since the progression was last reset
    long long succ_losses_ = 0;  // losses in a row
    long long succ_wins_ = 0;    // wins since the last loss or reset
    Ref results_;                // the session's own numbers, oldest first (Stake_us only)
    Ref dozens_, columns_;       // the pair staked on
    long long spin_ = 1;
    Ref spins_, balances_;  // the statistics series
    Ref trend_chart_;
    Ref number_;   // the winning number last settled
    Ref outcome_;  // "Won", "Lost", "Table Limit" or "Tied", once the rounds are over
};

}  // namespace

Ref Twin_Tier_Strategy(Handle casino, Handle table, Handle currency, Handle base_unit, Handle initial_balance,
                       Handle goal, Handle max_loss, Handle number, Handle to_addr, Handle version, Handle liveStats) {
    Session({casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats})
        .play();
    return Ref::borrow(Py_None);
}

}  // namespace tt
