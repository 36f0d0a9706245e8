"""Twin_Tier_Simulator against a plain-Python model of one session
(reference.simulator, also the offline benchmark's plain implementation).

The model is the judge: for the same arguments and the same scripted spins
the native simulator must give the same answer, or raise the same exception,
after drawing the same number of spins.
"""

import contextlib
import gc
import math
import pickle
import sys
import traceback
import types
from fractions import Fraction

import pytest
from hypothesis import example, given, settings
from hypothesis import strategies as st

import Twin_Tier
from support import reference


class ScriptEnd(Exception):
    """The scripted wheel has no spins left."""


class Wheel:
    def __init__(self, spins):
        self.spins = list(spins)
        self.drawn = 0

    def spin_wheel(self):
        if self.drawn == len(self.spins):
            raise ScriptEnd(self.drawn)
        value = self.spins[self.drawn]
        self.drawn += 1
        return value


@contextlib.contextmanager
def odds_sheet(sheet):
    """Binds `sheet` as Odds_Sheet in Twin_Tier's namespace for the block."""
    saved = Twin_Tier.Odds_Sheet
    Twin_Tier.Odds_Sheet = sheet
    try:
        yield sheet
    finally:
        Twin_Tier.Odds_Sheet = saved


def outcome(fn):
    try:
        return ("returned", fn())
    except Exception as e:  # the exception is the outcome being compared
        return ("raised", type(e), str(e))


def native_run(args, spins):
    with odds_sheet(Wheel(spins)) as wheel:
        result = outcome(lambda: Twin_Tier.Twin_Tier_Simulator(*args))
    return result, wheel.drawn


def model_run(args, spins):
    wheel = Wheel(spins)
    return outcome(lambda: reference.simulator(*args, wheel)), wheel.drawn


def assert_same_as_model(args, spins):
    expected = model_run(args, spins)
    assert native_run(args, spins) == expected, f"args {args!r}, spins {spins!r}"
    return expected


# ---- The worked cases, checked against the model and against their known answer.

LOSING = [0, 13, 18, 24, 37, -1, 30.5, "30", None, 2**70]
WINNING = [1, 12, 25, 36, 30.0, True, Fraction(7)]


@pytest.mark.parametrize(
    "args, spins, expected, drawn",
    [
        pytest.param((1, 100, 1, 10), [30], "yes", 1, id="goal reached exactly after one win"),
        pytest.param((1, 100, 50, 10), [0, 0], "no", 2, id="two losses leave no room for the third stake"),
        pytest.param((1, 100, 50, 6), [0, 0], "no", 2, id="stake placed with balance exactly on the limit"),
        pytest.param((1, 100, 4, 100), [0, 0, 30, 30, 30, 30], "yes", 6, id="two wins reset the stake to 2"),
        pytest.param((1, 100, 50, 50), [0, 30, 0, 30, 30, 0, 0, 0, 0], "no", 9, id="a loss between wins"),
        pytest.param((1, 100, 10, 1.5), [], "no", 0, id="limit below the first stake"),
        pytest.param((1, 100.25, 0, 50), [], "yes", 0, id="zero goal"),
        pytest.param((0.5, 100.5, -3, 50), [], "yes", 0, id="negative goal"),
        pytest.param((1.0, 100.0, 4.0, 100.0), [0, 0, 30, 30, 30, 30], "yes", 6, id="floats as ints"),
        pytest.param((True, 100, 2, 100), [5, 6], "yes", 2, id="bool base unit"),
        pytest.param((Fraction(1, 2), Fraction(201, 2), 1, 10), [30, 30], "yes", 2, id="fractions"),
    ],
)
def test_worked_sessions(args, spins, expected, drawn):
    assert assert_same_as_model(args, spins) == (("returned", expected), drawn)


@pytest.mark.parametrize("pocket", LOSING + WINNING, ids=repr)
def test_pocket_membership(pocket):
    # One stake fits above the limit: a loss ends the session, a win reaches the goal.
    result, drawn = assert_same_as_model((1, 100, 1, 2), [pocket])
    assert result == ("returned", "no" if pocket in LOSING else "yes") and drawn == 1


@pytest.mark.parametrize(
    "args, error",
    [
        ((0, 100, 20, 50), ValueError),
        ((-1, 100, 20, 50), ValueError),
        ((-0.0, 100, 20, 50), ValueError),
        ((math.nan, 100, 20, 50), ValueError),
        ((-math.inf, 100, 20, 50), ValueError),
        ((False, 100, 20, 50), ValueError),
        ((Fraction(0), 100, 20, 50), ValueError),
        (("1", 100, 20, 50), TypeError),
        ((None, 100, 20, 50), TypeError),
        ((1, "100", 20, 50), TypeError),
        ((1, 100, "20", 50), TypeError),
        ((1, 100, 20, None), TypeError),
    ],
    ids=repr,
)
def test_bad_arguments_raise_before_any_spin(args, error):
    result, drawn = assert_same_as_model(args, [30] * 5)
    assert result[:2] == ("raised", error) and drawn == 0


# ---- Long sessions where Python's numbers leave the range a double holds.

@pytest.mark.parametrize(
    "args, spins, at_least",
    [
        # 8190 wins at the first step lift the balance far enough for twelve
        # losses and then a stake of 2**53 units: spin 8203 is drawn after the
        # stake has left the range a double holds exactly.
        pytest.param((2**40, 1, 2**53 - 2, 2**53), [30] * 8190 + [0] * 12 + [30] * 3, 8203, id="int balance"),
        pytest.param((2**40, 1.0, 2**53 - 2, 2**53), [30] * 8190 + [0] * 12 + [30, 0, 0], 8203, id="float balance"),
    ],
)
def test_int_stake_outgrows_the_double_mid_session(args, spins, at_least):
    result, drawn = assert_same_as_model(args, spins)
    assert drawn >= at_least


@pytest.mark.parametrize(
    "args",
    [
        # A float balance meets an int stake that no float can hold.
        pytest.param((1, 100.0, math.inf, math.inf), id="int stake too large for a float"),
        # A float base unit times 2 ** 1024.
        pytest.param((5e-324, 1e308, 1e308, 1e308), id="float times 2 ** 1024"),
    ],
)
def test_stake_overflow_after_1023_losses(args):
    result, drawn = assert_same_as_model(args, [0] * 1100)
    assert result[:2] == ("raised", OverflowError) and drawn == 1023


@pytest.mark.parametrize(
    "args",
    [(2**53 + 1, 2**60, 2**60, 2**60), (1, 2**60 + 1, 10, 2**61), (1, 100, 2**54, 2**54 + 1),
     (3, 2**52 + 1, 2**52, 2**53),
     # In doubles the first limit, 2**53 + 1, and the goal, 2**53 + 5, would round down.
     (1, 2**53, 5, 1), (1, 2**53, 1, 10)],
    ids=repr,
)
def test_ints_outside_the_exact_range_from_the_start(args):
    assert_same_as_model(args, [0, 30, 30, 0, 0, 30, 12, 25, 0, 36, 1, 2] * 3)


class Truncating(float):
    def __round__(self, ndigits=None):
        return float(math.floor(self))


class Doubling(int):
    def __mul__(self, other):
        return 2 * int(self) * other


@pytest.mark.parametrize(
    "args",
    [(1, Truncating(100.75), -0.5, 10), (Doubling(1), 100, 20, 50), (1, 100, 20, Doubling(50)),
     (0.5, Truncating(40.5), 3, Truncating(20.25))],
    ids=["float subclass balance", "int subclass base unit", "int subclass limit", "float subclasses"],
)
def test_number_subclasses_keep_their_own_arithmetic(args):
    assert_same_as_model(args, [0, 30, 30, 0, 5, 6, 0, 0, 30] * 4)


@pytest.mark.parametrize(
    "args, spins",
    [
        ((0.05, 8.83, 1.88, 2.85), [30, 0, 0, 30, 0, 0, 0]),
        ((0.05, 1.85, 2.95, 19.64), [30, 0, 0, 0, 0, 30, 0, 30, 30, 30, 30, 0, 30, 0, 0, 30, 30, 30, 30, 0, 30,
                                     30, 30, 30, 30, 30, 0, 0, 30, 0, 30, 0, 30, 30, 30, 30, 30, 30, 0, 30, 30,
                                     30, 0, 30, 30, 30, 30, 30, 30]),
    ],
    ids=["rounded after the stake", "rounded after the credit"],
)
def test_sessions_that_only_the_rounding_of_every_step_decides(args, spins):
    # Found by search: leaving out that one rounding changes the outcome.
    assert assert_same_as_model(args, spins)[1] == len(spins)


# ---- Generated arguments and spins.

small_ints = st.integers(-300, 300)
big_ints = st.one_of(
    st.integers(-(2**60), 2**60),
    st.sampled_from([2**53 - 1, 2**53, 2**53 + 1, -(2**53), -(2**53) - 1, 2**40, 2**52, 3 * 2**50]),
)
cents = st.integers(-30000, 30000).map(lambda n: n / 100)
floats = st.one_of(cents, st.floats(allow_nan=True, allow_infinity=True), st.floats(-1e4, 1e4))
fractions = st.fractions(min_value=-300, max_value=300, max_denominator=400)
number = st.one_of(small_ints, big_ints, floats, fractions, st.booleans())
money = st.one_of(cents, small_ints, number)
base_unit = st.one_of(
    st.integers(1, 20), st.integers(1, 2000).map(lambda n: n / 100), st.sampled_from([2**40, 2**51, 5e-324]),
    number,
)
pocket = st.one_of(st.integers(0, 36), st.sampled_from([0, 30.0, 13.0, True, False, "7", None, -3, 2**64]))
spins = st.builds(lambda losing, rest: [0] * losing + rest,
                  st.integers(0, 60), st.lists(pocket, max_size=80))


@settings(max_examples=600, deadline=None)
@given(args=st.tuples(base_unit, money, money, money), spins=spins)
@example(args=(1, 100, 20, 50), spins=[0, 0, 0, 30, 30, 30])
@example(args=(0.1, 100.0, 0.3, 50.0), spins=[30, 30, 30, 30])
@example(args=(2**40, 2**52, 2**52, 2**52), spins=[0] * 20)
@example(args=(0.07, 2.675, 1, 3), spins=[0, 30, 30, 5, 0, 25])
def test_matches_the_model(args, spins):
    assert_same_as_model(args, spins)


# ---- How the wheel is reached, and failures on the way.

def test_spin_wheel_is_looked_up_at_every_spin(monkeypatch):
    # The real module: its attribute replaced after the first spin is used for the second.
    import Odds_Sheet

    replacement = Wheel([0, 30, 30])

    def first():
        monkeypatch.setattr(Odds_Sheet, "spin_wheel", replacement.spin_wheel)
        return 30

    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", Odds_Sheet)
    monkeypatch.setattr(Odds_Sheet, "spin_wheel", first)
    assert Twin_Tier.Twin_Tier_Simulator(1, 100, 3, 100) == "yes"
    assert replacement.drawn == 3


def plain_module(spin_wheel):
    sheet = types.ModuleType("Odds_Sheet")
    sheet.spin_wheel = spin_wheel
    return sheet


def test_rebinding_odds_sheet_mid_session_takes_effect_at_the_next_spin():
    second = Wheel([30, 30])
    first = plain_module(lambda: setattr(Twin_Tier, "Odds_Sheet", plain_module(second.spin_wheel)) or 30)
    saved = Twin_Tier.Odds_Sheet
    try:
        Twin_Tier.Odds_Sheet = first
        assert Twin_Tier.Twin_Tier_Simulator(1, 100, 3, 100) == "yes"
    finally:
        Twin_Tier.Odds_Sheet = saved
    assert second.drawn == 2


def test_spin_wheel_that_removes_itself_while_it_runs():
    sheet = types.ModuleType("Odds_Sheet")

    def install():
        def spin_wheel():
            del sheet.spin_wheel
            return 30
        sheet.spin_wheel = spin_wheel

    install()  # the module's namespace holds the only reference
    with odds_sheet(sheet), pytest.raises(AttributeError, match="spin_wheel"):
        Twin_Tier.Twin_Tier_Simulator(1, 100, 3, 100)


def test_module_level_getattr_serves_spin_wheel():
    sheet = types.ModuleType("Odds_Sheet")
    wheel = Wheel([30])
    sheet.__getattr__ = lambda name: wheel.spin_wheel if name == "spin_wheel" else None
    with odds_sheet(sheet):
        assert Twin_Tier.Twin_Tier_Simulator(1, 100, 1, 10) == "yes"
    assert wheel.drawn == 1


@pytest.mark.parametrize("sheet", [types.ModuleType("Odds_Sheet"), None], ids=repr)
def test_missing_spin_wheel(sheet):
    with odds_sheet(sheet), pytest.raises(AttributeError, match="spin_wheel"):
        Twin_Tier.Twin_Tier_Simulator(1, 100, 20, 50)


def test_unbound_odds_sheet_is_a_name_error(monkeypatch):
    monkeypatch.delattr(Twin_Tier, "Odds_Sheet")
    with pytest.raises(NameError, match="name 'Odds_Sheet' is not defined"):
        Twin_Tier.Twin_Tier_Simulator(1, 100, 20, 50)


class Pocket:
    """A spin result that is equal to its number, and counted while alive."""

    alive = 0

    def __init__(self, number):
        self.number = number
        Pocket.alive += 1

    def __del__(self):
        Pocket.alive -= 1

    def __eq__(self, other):
        return self.number == other

    __hash__ = None


class Jammed(Exception):
    pass


def failing_wheel(after):
    count = 0

    def spin_wheel():
        nonlocal count
        count += 1
        if count > after:
            raise Jammed(count)
        return Pocket(30 if count % 3 else 0)

    return types.SimpleNamespace(spin_wheel=spin_wheel)


@pytest.mark.parametrize(
    "args", [(1, 100, 500, 100), (Fraction(1), Fraction(100), 500, 100), (1, 100.5, 2**60, 2**60)], ids=repr
)
def test_failure_of_spin_wheel_propagates_with_its_entry_and_leaks_nothing(args):
    # Copies that only this test holds: the parameters themselves are also
    # held by pytest's items, whose references come and go meanwhile.
    args = tuple(pickle.loads(pickle.dumps(a)) for a in args)
    refs = [sys.getrefcount(a) for a in args]
    with odds_sheet(failing_wheel(after=40)):
        with pytest.raises(Jammed) as caught:
            Twin_Tier.Twin_Tier_Simulator(*args)
    names = [entry.name for entry in traceback.extract_tb(caught.value.__traceback__)]
    assert names[1:] == ["Twin_Tier.Twin_Tier_Simulator", "spin_wheel"]
    del caught
    gc.collect()
    assert Pocket.alive == 0
    assert [sys.getrefcount(a) for a in args] == refs
