// The settings file the host writes from its form, and the seven values the
// strategy takes out of it.
#include "strategy/exports.hpp"
#include "strategy/names.hpp"
#include "strategy/small_ints.hpp"

namespace tt {
namespace {

using glue::Constant;
using glue::own;

const auto s_stat = Constant::text("stat");
const auto s_st_size = Constant::text("st_size");
const auto s_load = Constant::text("load");
const auto s_get = Constant::text("get");
const auto s_mode_r = Constant::text("r");
const auto s_empty = Constant::text("");

const auto s_dozen_mode = Constant::text("option_menu_TT_dozen_bet");
const auto s_first_dozen = Constant::text("TT_first_dozen_bet");
const auto s_second_dozen = Constant::text("TT_second_dozen_bet");
const auto s_column_mode = Constant::text("option_menu_TT_column_bet");
const auto s_first_column = Constant::text("TT_first_column_bet");
const auto s_second_column = Constant::text("TT_second_column_bet");
const auto s_reset_on_wins = Constant::text("TT_reset_on_wins");
const auto s_ftw_dozen = Constant::text("TT FTW Dozen");
const auto s_ftw_column = Constant::text("TT FTW Column");

// With a dict, the one-argument `get` answers a missing key with None instead of raising KeyError,
// so an absent setting reaches the caller as None in its place of the tuple.
Ref lookup(glue::Handle data, glue::Handle key) { return glue::call_method(data, s_get, key); }

}  // namespace

// A file of size zero gives None without being opened, because json.load raises on empty text. A
// file holding only whitespace has a size, so it still goes to json.load and raises there. A
// missing file already raises in os.stat.
Ref read_data_from_file(glue::Handle file_path) {
    Ref status = glue::call(global_attr(names::os, s_stat), file_path);
    Ref size = glue::attr(status, s_st_size);
    if (glue::compare(size, kZero, Py_EQ)) return Ref::borrow(Py_None);
    Ref file = glue::call(bound.open, file_path, s_mode_r);
    return glue::with_context(file, [](glue::Handle f) { return glue::call(global_attr(names::json, s_load), f); });
}

// Needs an object with a `get` method: the None that stands for an empty file raises
// AttributeError at the first lookup, so callers test for it beforehand.
Ref process_data(glue::Handle data) {
    Ref dozen_bet = lookup(data, s_dozen_mode);
    Ref column_bet = lookup(data, s_column_mode);
    // Each of the four is filled in exactly one branch below, so PyTuple_Pack never receives a
    // null pointer.
    Ref first_dozen, second_dozen, first_column, second_column;
    // In this mode the stored picks are not read at all: a saved first dozen is ignored and both
    // places hold s_empty. The column mode is decided separately in the same way.
    if (glue::compare(dozen_bet, s_ftw_dozen, Py_EQ)) {
        first_dozen = Ref::borrow(s_empty);
        second_dozen = Ref::borrow(s_empty);
    } else {
        first_dozen = lookup(data, s_first_dozen);
        second_dozen = lookup(data, s_second_dozen);
    }
    if (glue::compare(column_bet, s_ftw_column, Py_EQ)) {
        first_column = Ref::borrow(s_empty);
        second_column = Ref::borrow(s_empty);
    } else {
        first_column = lookup(data, s_first_column);
        second_column = lookup(data, s_second_column);
    }
    Ref reset_on_wins = lookup(data, s_reset_on_wins);
    return own(PyTuple_Pack(7, dozen_bet.get(), first_dozen.get(), second_dozen.get(), column_bet.get(),
                            first_column.get(), second_column.get(), reset_on_wins.get()));
}

}  // namespace tt
