"""The exact solver of the offline session."""

import inspect
import math
import pickle
import signal
import subprocess
import sys
import textwrap
import types
from fractions import Fraction

import pytest

import Spin_Pilot
import Twin_Tier_Odds as odds
from support.rational import LOSS, WIN, eliminate


def transitions(base_unit, initial_balance, goal, max_loss):
    """Every state the session reaches with Python's own arithmetic, with its
    stake and its (win, loss) successors, or None where the session ends."""
    start = (round(initial_balance, 2), 0, 0)
    graph, todo = {}, [start]
    while todo:
        key = todo.pop()
        if key in graph:
            continue
        balance, loses, one_win = key
        bet = base_unit * 2 ** (loses + 1)
        if not (balance >= (initial_balance - max_loss) + bet and balance < initial_balance + goal):
            graph[key] = None
            continue
        after = round(balance - bet, 2)
        won = round(after + (3 * bet) / 2, 2)
        nxt = ((won, 0, 0) if loses == 0 or one_win else (won, loses, 1), (after, loses + 1, 0))
        graph[key] = (bet, nxt)
        todo.extend(nxt)
    return start, graph


def exact_model(base_unit, initial_balance, goal, max_loss):
    """The session's chain in exact rational arithmetic: (probability,
    expected spins, expected total staked) by Gaussian elimination."""
    start, graph = transitions(base_unit, initial_balance, goal, max_loss)
    states = list(graph)
    index = {k: i for i, k in enumerate(states)}
    n = len(states)
    assert n <= 400, "keep the exact model small"
    # Rows of x - WIN x_win - LOSS x_loss = c, for the three unknowns at once.
    rows = []
    for key in states:
        row = [Fraction(0)] * n
        row[index[key]] += 1
        edge = graph[key]
        if edge is None:
            rhs = [Fraction(key[0] >= initial_balance + goal), Fraction(0), Fraction(0)]
        else:
            bet, (win, loss) = edge
            row[index[win]] -= WIN
            row[index[loss]] -= LOSS
            rhs = [Fraction(0), Fraction(1), Fraction(bet)]
        rows.append(row + rhs)
    eliminate(rows)
    return tuple(rows[index[start]][n:])


SESSIONS = [
    (1, 100, 8, 20),
    (5, 100, 20, 50),
    (0.5, 100.456, 4, 10.5),
    (0.33, 100, 1, 5),
    (1, 10, 2, 6),
    (True, 7, 3, 9),
    (2, 100, -1, 50),
    (1, 100, 20, 1),
    # A stake too small to move the rounded balance: the chain has cycles.
    (0.001, 10, 0.02, 0.1),
]


@pytest.mark.parametrize("session", SESSIONS)
def test_matches_the_exact_rational_chain(session):
    got = odds.solve(*session)
    p, spins, staked = exact_model(*session)
    assert got["probability"] == pytest.approx(float(p), abs=1e-12)
    assert got["expected_spins"] == pytest.approx(float(spins), rel=1e-12, abs=1e-12)
    assert got["expected_staked"] == pytest.approx(float(staked), rel=1e-12, abs=1e-12)
    assert got["states"] >= 1


@pytest.mark.parametrize("session", [(1, 100, 20, 50), (0.5, 100, 50, 100), (2, 1000, 300, 500)])
def test_expected_loss_is_the_house_edge_on_the_stakes(session):
    # Each spin loses 1/37 of its stake on average; with stakes that never
    # need rounding the books add up to exactly that.
    got = odds.solve(*session)
    assert got["expected_loss"] == pytest.approx(got["expected_staked"] / 37, rel=1e-10)
    assert got["expected_final_balance"] == pytest.approx(session[1] - got["expected_loss"], rel=1e-12)


def test_keyword_arguments():
    assert odds.solve(max_loss=50, goal=20, initial_balance=100, base_unit=1) == odds.solve(1, 100, 20, 50)


def test_the_module_and_its_functions_as_the_interpreter_shows_them():
    names = ["solve", "solve_live", "ceiling", "best_settings"]
    assert odds.__doc__.startswith("Exact odds of the Twin Tier sessions: ")
    assert all(f"{name} (" in odds.__doc__ for name in names)
    assert [k for k in vars(odds) if not (k.startswith("__") and k.endswith("__"))] == [*names, "TooLarge"]
    for fn in map(vars(odds).get, names):
        assert isinstance(fn, types.BuiltinFunctionType)
        assert (fn.__module__, fn.__self__) == ("Twin_Tier_Odds", odds)
        assert "\nRaises TypeError" in fn.__doc__
    for fn in (odds.solve, odds.solve_live):
        assert fn.__doc__.startswith("The exact outcome of the ")
    assert str(inspect.signature(odds.solve)) == "(base_unit, initial_balance, goal, max_loss, max_states=1000000)"
    assert str(inspect.signature(odds.solve_live)) == (
        "(base_unit, initial_balance, goal, max_loss, reset_on_wins, table_max, smallest_chip, max_states=1000000)"
    )
    assert str(inspect.signature(odds.ceiling)) == (
        "(initial_balance, goal, max_loss, limits, smallest_chip, bets=None, max_balances=1000000)"
    )
    assert str(inspect.signature(odds.best_settings)) == (
        "(initial_balance, goal, max_loss, table_max, smallest_chip, max_reset=5, max_settings=1000000)"
    )


@pytest.mark.parametrize(
    "args,error,message",
    [
        (("1", 100, 20, 50), TypeError, "base_unit must be an int or a float, not str"),
        ((1, None, 20, 50), TypeError, "initial_balance must be an int or a float, not NoneType"),
        ((Fraction(1, 2), 100, 20, 50), TypeError, "not Fraction"),
        ((1, 100, math.nan, 50), ValueError, "goal must not be NaN"),
        ((1, 100, 20, math.inf), ValueError, "max_loss must be finite"),
        ((1, 100, -math.inf, 50), ValueError, "goal must be finite"),
        ((1, 10**20, 20, 50), ValueError, "too large"),
        ((0, 100, 20, 50), ValueError, "base_unit must be greater than 0"),
        ((-1.5, 100, 20, 50), ValueError, "base_unit must be greater than 0"),
        ((math.nan, 100, 20, 50), ValueError, "base_unit must not be NaN"),
        ((0.01, 1e6, 1e5, 1e5), ValueError, "more than 1000000 states"),
        # The simulator raises OverflowError once the stake needs 2 ** 1024.
        ((1e-310, 100, 0.01, 50), ValueError, "stake overflows"),
    ],
)
def test_bad_arguments(args, error, message):
    with pytest.raises(error, match=message):
        odds.solve(*args)


def test_the_state_bound_is_a_setting():
    with pytest.raises(ValueError, match="more than 10 states"):
        odds.solve(1, 100, 20, 50, max_states=10)
    assert odds.solve(1, 100, 20, 50, max_states=266)["states"] == 266
    with pytest.raises(ValueError, match="at least 1"):
        odds.solve(1, 100, 20, 50, max_states=0)
    with pytest.raises(TypeError):
        odds.solve(1, 100, 20, 50, max_states=1.5)


PENNY = Spin_Pilot.max_bets("Lucky Harbor", "Penny")
BEYOND_THE_STATES = "the session has more than {} states; raise {} to solve it (memory grows with it)"

# Each solver beyond its bound: the bound in force and the parameter that sets it.
TOO_LARGE = {
    "solve": (lambda: odds.solve(1, 100, 20, 50, max_states=10), 10, "max_states",
              BEYOND_THE_STATES.format(10, "max_states")),
    "solve_live": (lambda: odds.solve_live(1, 100, 20, 50, 2, 50, 0.1, max_states=10), 10, "max_states",
                   BEYOND_THE_STATES.format(10, "max_states")),
    "solve by default": (lambda: odds.solve(0.01, 1e6, 1e5, 1e5), 1_000_000, "max_states",
                         BEYOND_THE_STATES.format(1000000, "max_states")),
    "ceiling": (lambda: odds.ceiling(100, 20, 50, PENNY, 0.1, max_balances=698), 698, "max_balances",
                BEYOND_THE_STATES.format(698, "max_balances")),
    "ceiling by position": (lambda: odds.ceiling(100, 20, 50, PENNY, 0.1, None, 698), 698, "max_balances",
                            BEYOND_THE_STATES.format(698, "max_balances")),
    "best_settings": (lambda: odds.best_settings(100, 20, 50, 50, 0.1, max_settings=2999), 2999, "max_settings",
                      "more than max_settings (2999) settings to solve"),
}


@pytest.mark.parametrize("call, bound, parameter, message", TOO_LARGE.values(), ids=TOO_LARGE.keys())
def test_a_solve_beyond_its_bound_raises_too_large_with_the_bound(call, bound, parameter, message):
    with pytest.raises(odds.TooLarge) as info:
        call()
    e = info.value
    assert isinstance(e, ValueError)  # callers that catch ValueError still do
    assert (type(e.bound), e.bound, e.parameter, str(e), e.args) == (int, bound, parameter, message, (message,))
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), back.bound, back.parameter, back.args) == (odds.TooLarge, bound, parameter, (message,))


def test_too_large_made_by_hand_has_no_bound():
    e = odds.TooLarge("by hand")
    assert (str(e), e.bound, e.parameter) == ("by hand", None, None)
    assert odds.TooLarge.__module__ == "Twin_Tier_Odds" and odds.TooLarge.__doc__.startswith("A solve beyond")


# The bounds renamed from max_states, which is still taken for them.
RENAMED = {
    "ceiling": (odds.ceiling, (100, 20, 50, PENNY, 0.1), "max_balances", 10_000, 698),
    "best_settings": (odds.best_settings, (100, 20, 50, 5, 0.5, 1), "max_settings", 40, 19),
}


@pytest.mark.parametrize("fn, args, name, enough, too_few", RENAMED.values(), ids=RENAMED.keys())
def test_max_states_is_still_taken_for_a_renamed_bound_with_a_warning(fn, args, name, enough, too_few):
    warned = f"max_states of {fn.__name__}\\(\\) is deprecated; use {name}"
    with pytest.warns(DeprecationWarning, match=warned) as seen:
        got = fn(*args, max_states=enough)
    assert seen[0].filename == __file__  # at the caller's line
    assert got == fn(*args, **{name: enough})
    with pytest.warns(DeprecationWarning, match=warned), pytest.raises(odds.TooLarge) as info:
        fn(*args, max_states=too_few)
    assert (info.value.bound, info.value.parameter) == (too_few, name)


@pytest.mark.parametrize("fn, args, name, enough, too_few", RENAMED.values(), ids=RENAMED.keys())
def test_a_renamed_bound_and_its_old_name_both_given_is_a_type_error(fn, args, name, enough, too_few):
    both = f"{fn.__name__}\\(\\) got both {name} and max_states, its old name"
    with pytest.raises(TypeError, match=both):
        fn(*args, max_states=enough, **{name: enough})
    with pytest.raises(TypeError, match=both):
        fn(*args, *[None] * (6 - len(args)), enough, max_states=enough)  # the new one by position


def test_no_leak():
    from support.leakcheck import assert_no_leak, expect

    assert_no_leak(lambda: odds.solve(1, 100, 20, 50), rounds=1000)
    assert_no_leak(expect(TypeError, odds.solve, "1", 100, 20, 50), rounds=1000)
    assert_no_leak(expect(ValueError, odds.solve, 1, 100, 20, 50, max_states=10), rounds=1000)
    assert_no_leak(expect(TypeError, odds.solve, 1, 100, 20), rounds=1000)


@pytest.mark.serial
@pytest.mark.parametrize("interrupt", ["thread", "alarm"])
def test_ctrl_c_stops_a_long_solve(interrupt):
    # With a base unit of 0.001 the rounding makes large cycles, which take
    # seconds of sweeps; the sweeps must still stop on Ctrl-C. In a child,
    # so that a solve that never checks fails the test instead of stalling it.
    if interrupt == "alarm" and not hasattr(signal, "setitimer"):
        pytest.skip("no interval timer signals here")
    start = {
        "thread": "threading.Timer(0.2, _thread.interrupt_main).start()",
        "alarm": "signal.setitimer(signal.ITIMER_REAL, 0.2)",
    }[interrupt]
    code = f"""
        import _thread, signal, threading, time, traceback
        import Twin_Tier_Odds

        def interrupt(signum, frame):
            raise KeyboardInterrupt

        if hasattr(signal, "SIGALRM"):
            signal.signal(signal.SIGALRM, interrupt)
        began = time.monotonic()
        {start}
        try:
            Twin_Tier_Odds.solve(0.001, 100, 20, 50)
            print("returned")
        except KeyboardInterrupt as e:
            entries = [f.name for f in traceback.extract_tb(e.__traceback__)]
            print(entries[1] if len(entries) > 1 else "after-the-call", time.monotonic() - began < 5)
    """
    proc = subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["Twin_Tier_Odds.solve", "True"]
