"""Arbitrary host answers to a live session's first rounds: the native session
and the plain-Python model of it make the same host calls with the same
arguments and end the same way, with the same result or the same exception."""

import itertools
import json
import math

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Twin_Tier
from support import reference
from support.fakehost import HOST_NAMES, FakeHost


class NextRound(Exception):
    """Raised by the host once the scripted round is over."""


class Shape:
    """A mapping-like answer whose items() yields whatever it was given."""

    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return list(self.entries)

    def __deepcopy__(self, memo):
        return self

    def __repr__(self):
        return f"Shape({self.entries!r})"


numbers = st.one_of(
    st.integers(-3, 120),
    st.floats(-5, 150, allow_nan=False).map(lambda x: round(x, 3)),
    st.sampled_from([math.nan, math.inf, -0.0, 0.5, 0.1, 2.675]),
)
odd = st.one_of(st.none(), st.text(max_size=2), st.booleans(), st.lists(st.integers(0, 3), max_size=2))
values = st.one_of(numbers, odd)
pockets = st.one_of(st.integers(0, 36), values)
# Mostly settings a session accepts, sometimes ones it refuses.
settings_items = st.one_of(st.sampled_from([0, 1, 2, 3, "", "1", "3", "0", 2.0]), st.sampled_from([0, 1, 2, 3]),
                           st.sampled_from([0, 1, 2, 3]), values)
valid_items = st.sampled_from([0, 1, 2, 3, "", "1", "3", "0", 2.0, True])
valid_settings = st.tuples(st.sampled_from(["TT Static Dozen", "TT FTW Dozen"]), valid_items, valid_items,
                           st.sampled_from(["TT Static Column", "TT FTW Column"]), valid_items, valid_items,
                           st.sampled_from([0, 1, 2, "2", 3.0]))
any_settings = st.tuples(*[st.sampled_from(["TT Static Dozen", "TT FTW Dozen"])] + [settings_items] * 6)
settings_lists = st.one_of(valid_settings, valid_settings, valid_settings, any_settings).map(list)
# Mostly amounts with which a round gets played.
amounts = st.one_of(st.sampled_from([1, 0.5, 0.1, 2, 5]), numbers)
balances = st.one_of(st.sampled_from([100, 100.456, 50.5]), numbers)
combinations = st.one_of(
    st.dictionaries(numbers, st.integers(-1, 2), max_size=2),
    st.dictionaries(numbers, st.one_of(st.integers(0, 2), odd), max_size=2),
    st.lists(st.tuples(numbers) | st.tuples(numbers, st.integers(0, 1), numbers) | st.tuples(numbers, st.integers(0, 2)),
             max_size=2).map(Shape),
    st.none(),
)


@st.composite
def scripts(draw):
    return {
        "args": dict(
            casino=draw(st.sampled_from(["Lucky Harbor", "Stake_us"])),
            base_unit=draw(st.one_of(amounts, amounts, amounts, odd)),
            initial_balance=draw(balances),
            goal=draw(st.one_of(st.sampled_from([20, 1, 0.5]), numbers)),
            max_loss=draw(st.one_of(st.sampled_from([50, 10, 100.0]), numbers)),
            number=draw(settings_lists),
            liveStats=draw(st.booleans()),
        ),
        "max_bets": [1, 2, 3, 4, 5, draw(st.one_of(st.sampled_from([50, 500]), numbers))],
        "can_I_bet": draw(st.lists(st.one_of(st.just(True), st.booleans(), odd), min_size=1, max_size=6)),
        "bet_time_closed": draw(st.lists(st.booleans(), min_size=1, max_size=3)),
        "result_check": draw(st.lists(pockets, min_size=2, max_size=20)),
        "find_best_combination": draw(st.lists(combinations, min_size=1, max_size=3)),
        "get_base_units": draw(st.one_of(st.lists(numbers, max_size=3), odd)),
        "nearest_upper_multiple": draw(values),
        "format_time": draw(st.one_of(st.text(max_size=4), numbers)),
    }


def script_host(host, plan):
    def queue(name, answers):
        pending = list(answers)

        def answer(*args, **kwargs):
            if not pending:
                raise NextRound(name)
            return pending.pop(0)

        host.answer(name, calls=answer)

    host.answer("Spin_Pilot.max_bets", value=plan["max_bets"])
    host.answer("Spin_Pilot.is_light", value=False)
    for name in ("can_I_bet", "bet_time_closed", "result_check", "find_best_combination"):
        queue(f"Spin_Pilot.{name}", plan[name])
    host.answer("Spin_Pilot.get_base_units", value=plan["get_base_units"])
    host.answer("Spin_Pilot.nearest_upper_multiple", value=plan["nearest_upper_multiple"])
    host.answer("Spin_Pilot.format_time", value=plan["format_time"])


def run(plan, monkeypatch, session, prepare=None):
    host = FakeHost()
    for name in HOST_NAMES:
        monkeypatch.setattr(Twin_Tier, name, host.module(name))
    script_host(host, plan)
    if prepare is not None:
        prepare(host)
    a = plan["args"]
    args = (a["casino"], "Classic", "USD", a["base_unit"], a["initial_balance"], a["goal"], a["max_loss"],
            a["number"], "me@example.org", "v1", a["liveStats"])
    outcome = reference.outcome(session, *args)
    return outcome, host.trace


def model(*args):
    return reference.twin_tier_strategy(Twin_Tier, *args)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(plan=scripts())
def test_first_rounds_against_arbitrary_host_answers(monkeypatch, plan):
    monkeypatch.delenv("TWIN_TIER_FROM_ADDR", raising=False)
    native, native_trace = run(plan, monkeypatch, Twin_Tier.Twin_Tier_Strategy)
    python, python_trace = run(plan, monkeypatch, model)
    assert repr(native_trace) == repr(python_trace)
    assert native == python or repr(native) == repr(python)


def test_the_model_agrees_on_a_plain_session(monkeypatch):
    # A round that wins at the goal: both end normally with the same report.
    plan = {
        "args": dict(casino="Lucky Harbor", base_unit=1, initial_balance=100, goal=1, max_loss=50,
                     number=["TT Static Dozen", 1, 2, "TT Static Column", 1, 2, 2], liveStats=True),
        "max_bets": [0, 0, 0, 0, 0, 50], "can_I_bet": [True, True], "bet_time_closed": [True],
        "result_check": [5], "find_best_combination": [{1: 1}], "get_base_units": [1],
        "nearest_upper_multiple": 1, "format_time": "0:00:01",
    }
    native, trace = run(plan, monkeypatch, Twin_Tier.Twin_Tier_Strategy)
    python, python_trace = run(plan, monkeypatch, model)
    assert native == python == (None, None)
    assert trace == python_trace
    assert trace[-1].name == "trend_chart.run"
    assert [c for c in trace if c.name == "Spin_Pilot.save_data"][0].args[0][6:8] == [101.0, "Won"]


def test_the_model_agrees_while_waiting_for_the_settings_file(monkeypatch, tmp_path):
    # The file is empty at the start and is written during the second pause.
    monkeypatch.setenv("APPDATA", str(tmp_path))
    form = tmp_path / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir()
    settings = {"option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "1", "TT_second_dozen_bet": "2",
                "option_menu_TT_column_bet": "TT FTW Column", "TT_reset_on_wins": "2"}

    def filled_during_the_second_pause(host):
        form.write_text("")
        pauses = itertools.count(1)

        def sleep(seconds):
            if seconds == 0.1 and next(pauses) == 2:
                form.write_text(json.dumps(settings))

        host.answer("time.sleep", calls=sleep)

    plan = {
        "args": dict(casino="Lucky Harbor", base_unit=1, initial_balance=100, goal=1, max_loss=50, number=0,
                     liveStats=False),
        "max_bets": [0, 0, 0, 0, 0, 50], "can_I_bet": [True, True], "bet_time_closed": [True],
        "result_check": [5], "find_best_combination": [{1: 1}], "get_base_units": [1],
        "nearest_upper_multiple": 1, "format_time": "0:00:01",
    }
    native, trace = run(plan, monkeypatch, Twin_Tier.Twin_Tier_Strategy, filled_during_the_second_pause)
    python, python_trace = run(plan, monkeypatch, model, filled_during_the_second_pause)
    assert native == python == (None, None)
    assert trace == python_trace
    assert [c.name for c in trace[:3]] == ["time.sleep", "time.sleep", "time.time"]
