"""Fault injection: every host call a live session makes, in every stage,
raising in turn. The exception must reach the caller unchanged, with the
session's traceback entry, the session must stop at that call, and nothing
may leak."""

import copy
import itertools
import traceback

import pytest

from support.fakehost import Call
from support.leakcheck import assert_no_leak
from support.sessions import ROWS, expected_trace, play, script

# On one worker, as the module ran before xdist: the sweeps' leak windows
# are short (40 blocks).
pytestmark = pytest.mark.xdist_group("faults")

# Between them these sessions make every kind of host call: set-up with the
# start wait and the window, static, trend-following and record-based
# positions, several chips, both halvings, every win case, the end.
SESSIONS = ["climb, window, goal", "losses switch, wins halve, base stake at the peak, a unit added",
            "FTW, reset_on_wins 0", "Stake_us", "no round, start wait", "seven losses, table limit"]


class Injected(Exception):
    pass


def fail_call(host, index):
    """Makes the host's `index`-th call (0-based, in trace order) raise."""
    original = host.call
    counter = itertools.count()
    exc = Injected(f"call {index}")

    def call(name, args, kwargs):
        if next(counter) == index:
            host.trace.append(Call(name, copy.deepcopy(args), copy.deepcopy(kwargs)))
            raise exc
        return original(name, args, kwargs)

    host.call = call
    return exc


def play_failing(host, original, row, index):
    """Plays `row` afresh on the host's own `original` call with its
    `index`-th call raising; the injected failure must end the session."""
    host.call = original
    host.trace.clear()
    script(host, row)
    fail_call(host, index)
    try:
        play(row)
    except Injected:
        return
    raise AssertionError("the injected failure did not surface")


def cases():
    for name in SESSIONS:
        for index, call in enumerate(expected_trace(ROWS[name])):
            yield pytest.param(name, index, id=f"{name}: #{index} {call.name}")


@pytest.mark.parametrize("name,index", list(cases()))
def test_each_host_call_failing_ends_the_session_there(host, name, index):
    row = ROWS[name]
    script(host, row)
    exc = fail_call(host, index)
    with pytest.raises(Injected) as info:
        play(row)
    assert info.value is exc
    names = [entry.name for entry in traceback.extract_tb(info.value.__traceback__)]
    assert names[names.index("play") + 1] == "Twin_Tier.Twin_Tier_Strategy"
    assert host.trace == expected_trace(row)[: index + 1]  # no later host call


STAGES = {
    "set-up": ("no round, start wait", "Spin_Pilot.speak_message"),
    "window": ("climb, window, goal", "trend_chart.update_graph"),
    "chips": ("seven losses, table limit", "Spin_Pilot.click_at_base_unit"),
    "trend": ("FTW, reset_on_wins 0", "Spin_Pilot.result_check"),
    "halving": ("losses switch, wins halve, base stake at the peak, a unit added", "Spin_Pilot.nearest_upper_multiple"),
    "report": ("climb, window, goal", "Spin_Pilot.send_email"),
    "end": ("climb, window, goal", "trend_chart.run"),
}


@pytest.mark.parametrize("stage", STAGES)
def test_no_leak_when_a_host_call_fails(host, stage):
    name, operation = STAGES[stage]
    row = ROWS[name]
    index = next(i for i, c in enumerate(expected_trace(row)) if c.name == operation)
    original = host.call

    def session():
        play_failing(host, original, row, index)

    # Whole sessions settle the interpreter's caches slowly: a long warm-up.
    assert_no_leak(session, rounds=1000, warmup=1000)


# Every kind of host call, in the sessions with the shortest traces.
SWEPT = ["climb, window, goal", "losses switch, wins halve, base stake at the peak, a unit added",
         "FTW, reset_on_wins 0", "no round, start wait"]


@pytest.mark.parametrize("name", SWEPT)
def test_no_leak_with_each_host_call_failing_in_turn(host, name):
    # One round of the check is a whole sweep: the session played once with
    # each of its host calls failing. One object kept by any failing call
    # adds a block per sweep, 80 in a window; once settled, the interpreter's
    # own growth stays well below half that. Settled by its own warm-up,
    # whatever ran before it: after 60 sweeps alone it still grew [83, 68].
    row = ROWS[name]
    calls = len(expected_trace(row))
    original = host.call

    def sweep():
        for index in range(calls):
            play_failing(host, original, row, index)

    assert_no_leak(sweep, rounds=80, warmup=300, limit=40)
