"""The module as the interpreter and the host see it: namespace, functions,
argument binding, traceback entries and lookups at the moment of use."""

import builtins
import datetime
import inspect
import json
import os
import pathlib
import pydoc
import time
import traceback
import types

import pytest

import Twin_Tier
import Twin_Tier_Odds

FUNCTIONS = [
    "read_data_from_file",
    "process_data",
    "get_dozen",
    "get_column",
    "last_two_hit",
    "first_two_dozens",
    "first_two_columns",
    "FTW_Dozens",
    "FTW_Columns",
    "Twin_Tier_Strategy",
    "Twin_Tier_Simulator",
    "Twin_Tier_Percentage",
    "Twin_Tier_Optimal_Base_Unit",
]
ONE_ARGUMENT = FUNCTIONS[:7]
BINDINGS = ["Spin_Pilot", "time", "datetime", "os", "Odds_Sheet", "json", "Trend_Chart"]


def tb_names(exc):
    return [frame.name for frame in traceback.extract_tb(exc.__traceback__)]


def test_namespace_is_bound_in_order():
    own = [k for k in vars(Twin_Tier) if not (k.startswith("__") and k.endswith("__"))]
    assert own == BINDINGS + FUNCTIONS
    assert Twin_Tier.__builtins__ is builtins
    assert Twin_Tier.__doc__ is None
    assert Twin_Tier.datetime is datetime.datetime
    assert (Twin_Tier.time, Twin_Tier.os, Twin_Tier.json) == (time, os, json)
    import Odds_Sheet
    import Spin_Pilot
    import Trend_Chart

    assert (Twin_Tier.Spin_Pilot, Twin_Tier.Odds_Sheet, Twin_Tier.Trend_Chart) == (Spin_Pilot, Odds_Sheet, Trend_Chart)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_plain_module_functions(name):
    fn = getattr(Twin_Tier, name)
    assert isinstance(fn, types.BuiltinFunctionType)
    assert fn.__module__ == "Twin_Tier"
    assert fn.__name__ == name
    assert fn.__self__ is Twin_Tier


UNDOCUMENTED = ["get_dozen", "get_column", "last_two_hit"]


@pytest.mark.parametrize("name", [n for n in FUNCTIONS if n not in UNDOCUMENTED + ["first_two_dozens"]])
def test_help_shows_what_each_function_takes_gives_and_raises(name):
    doc = getattr(Twin_Tier, name).__doc__
    assert all(word in doc for word in ("Takes ", "Gives ", "Raises "))
    shown = pydoc.render_doc(Twin_Tier, renderer=pydoc.plaintext)
    assert all(line.strip() in shown for line in doc.splitlines())
    assert getattr(Twin_Tier, name).__text_signature__ is not None  # the signature line is kept


@pytest.mark.parametrize("name", UNDOCUMENTED)
def test_the_classifiers_have_no_docstring(name):
    assert getattr(Twin_Tier, name).__doc__ is None


def test_signatures():
    sig = {name: str(inspect.signature(getattr(Twin_Tier, name))) for name in FUNCTIONS}
    assert sig["get_dozen"] == "(result, /)"
    assert sig["FTW_Columns"] == "(casino, table)"
    assert sig["Twin_Tier_Percentage"] == "(base_unit, initial_balance, goal, max_loss, quiet=False)"
    assert sig["Twin_Tier_Strategy"] == (
        "(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, version, liveStats)"
    )


# For each function, arguments that bind and then finish or fail at once in
# the body, so one call by position and one by keyword can be compared.
BINDING_SAMPLES = {
    "read_data_from_file": ("/nonexistent/form_data.txt",),
    "process_data": ({"option_menu_TT_dozen_bet": "TT FTW Dozen"},),
    "get_dozen": (25,),
    "get_column": (25,),
    "last_two_hit": ([3, 0, 7],),
    "first_two_dozens": ([25, 1],),
    "first_two_columns": ([25, 1],),
    "FTW_Dozens": ("c", "t"),
    "FTW_Columns": ("c", "t"),
    "Twin_Tier_Strategy": ("c", "t", "EUR", 0, 100, 10, 10, 0, "to", "v", False),  # base unit 0: refused at once
    "Twin_Tier_Simulator": (0, 100, 10, 10),
    "Twin_Tier_Percentage": (0, 100, 10, 10, True),
    "Twin_Tier_Optimal_Base_Unit": ("c", "t", "EUR", 100, 10, 10),
}
# The exact solvers', each refused after binding for a state bound of 10.
ODDS_BINDING_SAMPLES = {
    "solve": (1, 100, 20, 50, 10),
    "solve_live": (1, 100, 20, 50, 2, 50, 0.1, 10),
}
BINDING_CASES = [(Twin_Tier, name, args) for name, args in BINDING_SAMPLES.items()] + [
    (Twin_Tier_Odds, name, args) for name, args in ODDS_BINDING_SAMPLES.items()
]


def outcome(call):
    try:
        return ("returned", call())
    except Exception as e:  # the exception is the outcome being compared
        return ("raised", type(e), str(e))


@pytest.mark.parametrize("module, name, args", BINDING_CASES, ids=[f"{m.__name__}.{n}" for m, n, _ in BINDING_CASES])
def test_every_parameter_the_signature_shows_binds_by_keyword_unless_positional_only(host, module, name, args):
    host.answer("Spin_Pilot.result_check", value=25)
    host.answer("Spin_Pilot.get_base_units", value=[50])  # above the goal: scored 0.0 without a session
    fn = getattr(module, name)
    parameters = list(inspect.signature(fn).parameters.values())
    assert len(parameters) == len(args)
    by_position = outcome(lambda: fn(*args))
    assert by_position[:2] != ("raised", TypeError), by_position  # the sample binds
    positional = [a for p, a in zip(parameters, args) if p.kind is p.POSITIONAL_ONLY]
    keywords = {p.name: a for p, a in zip(parameters, args) if p.kind is p.POSITIONAL_OR_KEYWORD}
    assert len(positional) + len(keywords) == len(args)
    # Given in the reverse order, so only the names can bind them.
    assert outcome(lambda: fn(*positional, **dict(reversed(keywords.items())))) == by_position
    for p, a in zip(parameters, args):
        if p.kind is p.POSITIONAL_ONLY:
            with pytest.raises(TypeError, match=rf"^{module.__name__}\.{name}\(\) takes no keyword arguments$"):
                fn(**{p.name: a})


def test_first_two_dozens_docstring():
    assert Twin_Tier.first_two_dozens.__doc__ == (
        "\n"
        "    Returns exactly two dozens:\n"
        "      - If results contain \u22652 distinct nonzero dozens, returns the first two in order seen.\n"
        "      - If all nonzero results map to the same dozen, returns [that_dozen, one_other_dozen].\n"
        "      - If there are no nonzero dozens in results, returns [1, 3] by default.\n"
        "    "
    )


T = Twin_Tier
ARGUMENT_ERRORS = [
    (lambda: T.get_dozen(1, 2), r"^Twin_Tier\.get_dozen\(\) takes exactly one argument \(2 given\)$"),
    (lambda: T.get_dozen(), r"^Twin_Tier\.get_dozen\(\) takes exactly one argument \(0 given\)$"),
    (lambda: T.get_dozen(result=1), r"^Twin_Tier\.get_dozen\(\) takes no keyword arguments$"),
    (lambda: T.last_two_hit([], lst=[]), r"^Twin_Tier\.last_two_hit\(\) takes no keyword arguments$"),
    (lambda: T.FTW_Dozens("c"), r"^FTW_Dozens\(\) missing required argument 'table' \(pos 2\)$"),
    (lambda: T.FTW_Columns("c", "t", "x"), r"^FTW_Columns\(\) takes at most 2 arguments \(3 given\)$"),
    (
        lambda: T.Twin_Tier_Strategy(*range(10)),
        r"^Twin_Tier_Strategy\(\) missing required argument 'liveStats' \(pos 11\)$",
    ),
    (
        lambda: T.Twin_Tier_Percentage(1, 2, 3, 4, base_unit=1),
        r"^argument for Twin_Tier_Percentage\(\) given by name \('base_unit'\) and position \(1\)$",
    ),
    (
        lambda: T.Twin_Tier_Percentage(1, 2, 3, 4, quite=True),
        r"^'quite' is an invalid keyword argument for Twin_Tier_Percentage\(\)$",
    ),
    (lambda: T.Twin_Tier_Percentage(1, 2, 3, 4, **{1: 4}), r"^keywords must be strings$"),
    (
        lambda: T.Twin_Tier_Optimal_Base_Unit(1, 2, 3, 4, 5),
        r"^Twin_Tier_Optimal_Base_Unit\(\) missing required argument 'max_loss' \(pos 6\)$",
    ),
]


@pytest.mark.parametrize("call,message", ARGUMENT_ERRORS)
def test_argument_errors_are_the_interpreters_own(host, call, message):
    with pytest.raises(TypeError, match=message):
        call()
    assert host.trace == []  # the body never ran


def test_keyword_arguments_in_any_order(host):
    host.answer("Spin_Pilot.result_check", each=[5, 17])
    assert T.FTW_Dozens(table="t", casino="c") == [1, 2]
    assert [c.args for c in host.calls("Spin_Pilot.result_check")] == [("c", "t", 1), ("c", "t", 2)]


def test_traceback_entries_name_the_function(host):
    with pytest.raises(TypeError) as info:
        T.get_dozen("5")
    entry = traceback.extract_tb(info.value.__traceback__)[-1]
    assert entry.name == "Twin_Tier.get_dozen"
    # The source file below the project root, however the compiler spelt the path.
    assert entry.filename.replace("\\", "/") == "strategy/roulette/classify.cpp" and entry.lineno > 0

    with pytest.raises(FileNotFoundError) as info:
        T.read_data_from_file("/nonexistent/form_data.txt")
    assert tb_names(info.value)[-1] == "Twin_Tier.read_data_from_file"

    with pytest.raises(AttributeError) as info:
        T.process_data([])
    assert tb_names(info.value)[-1] == "Twin_Tier.process_data"

    # Through a nested call by name: each function adds its own entry.
    host.answer("Spin_Pilot.result_check", value="x")
    with pytest.raises(TypeError) as info:
        T.FTW_Dozens("c", "t")
    assert tb_names(info.value)[-2:] == ["Twin_Tier.FTW_Dozens", "Twin_Tier.get_dozen"]

    boom = RuntimeError("host failed")
    host.fail("Spin_Pilot.result_check", boom)
    with pytest.raises(RuntimeError) as info:
        T.FTW_Columns(casino="c", table="t")
    assert info.value is boom
    names = tb_names(info.value)
    assert names[1] == "Twin_Tier.FTW_Columns" and names[-1] == "raise_it"


# (call, the exception, the source file, a text on the line that raises it)
RAISING_LINES = {
    "a message": (lambda: Twin_Tier_Odds.solve(0, 100, 10, 50), ValueError, "odds/module.cpp",
                  '"base_unit must be greater than 0"'),
    "a formatted message": (lambda: Twin_Tier_Odds.solve(1, 100, 10, 50, max_states="x"), TypeError,
                            "odds/module.cpp", '"%s must be an int, not %.200s"'),
    "a lookup raised for its caller": (lambda: T.first_two_dozens([1]), NameError, "strategy/roulette/classify.cpp",
                                       "global(classifier)"),
}


@pytest.mark.parametrize("call, error, path, text", RAISING_LINES.values(), ids=RAISING_LINES.keys())
def test_the_entry_points_at_the_line_that_raised(monkeypatch, call, error, path, text):
    monkeypatch.delattr(T, "get_dozen")
    with pytest.raises(error) as info:
        call()
    entry = traceback.extract_tb(info.value.__traceback__)[-1]
    assert entry.filename.replace("\\", "/") == path
    source = (pathlib.Path(__file__).resolve().parents[2] / path).read_text(encoding="utf-8").splitlines()
    assert text in source[entry.lineno - 1]


def test_binding_errors_get_the_entry_too():
    with pytest.raises(TypeError) as info:
        T.FTW_Dozens("c")
    assert tb_names(info.value)[-1] == "Twin_Tier.FTW_Dozens"


def test_names_are_looked_up_at_each_use(monkeypatch, host):
    host.answer("Spin_Pilot.result_check", each=[5, 17, 30, 2])
    assert T.FTW_Dozens("c", "t") == [1, 2]
    assert T.FTW_Dozens("c", "t") == [3, 1]

    assert T.first_two_dozens([5]) == [1, 2]
    monkeypatch.setattr(T, "get_dozen", lambda r: 3)
    assert T.first_two_dozens([5]) == [3, 1]

    # An attribute replaced on the host module bound in the namespace.
    import Spin_Pilot

    monkeypatch.setattr(T, "Spin_Pilot", Spin_Pilot)
    monkeypatch.setattr(Spin_Pilot, "result_check", lambda casino, table, i: [14, 34][i - 1])
    monkeypatch.setattr(T, "get_dozen", Twin_Tier.__dict__["get_column"])
    assert T.FTW_Dozens("c", "t") == [2, 1]


def test_a_name_removed_from_the_namespace_raises_name_error(monkeypatch):
    monkeypatch.delattr(T, "get_dozen")
    with pytest.raises(NameError, match="^name 'get_dozen' is not defined$"):
        T.first_two_dozens([1])


def test_builtins_are_bound_once(monkeypatch, tmp_path):
    path = tmp_path / "form_data.txt"
    path.write_text('{"a": 1}')

    def refuse(*args, **kwargs):
        raise AssertionError("rebound builtin used")

    names = ("open", "min", "reversed", "range")
    for name in names:
        monkeypatch.setattr(T, name, refuse, raising=False)
    saved = {name: getattr(builtins, name) for name in names}
    try:
        for name in names:
            setattr(builtins, name, refuse)
        got = (T.read_data_from_file(str(path)), T.first_two_dozens([5]), T.last_two_hit([1, 2]), T.get_column(4))
    finally:
        for name, value in saved.items():
            setattr(builtins, name, value)
    assert got == ({"a": 1}, [1, 2], [1, 2], 1)
