"""No reference is leaked by the building blocks, on normal and failing paths."""

import json
import types
from fractions import Fraction

import pytest

import Twin_Tier as T
from support.leakcheck import assert_no_leak, expect


class Exploding:
    def __eq__(self, other):
        raise ZeroDivisionError

    __ne__ = __le__ = __ge__ = __eq__
    __hash__ = object.__hash__


def failing_iterable():
    yield 5
    raise KeyError("midway")


CALLS = {
    "get_dozen": lambda: T.get_dozen(17),
    "get_dozen str": expect(TypeError, T.get_dozen, "5"),
    "get_dozen exploding": expect(ZeroDivisionError, T.get_dozen, Exploding()),
    "get_column": lambda: T.get_column(35.0),
    "get_column none": lambda: T.get_column(None),
    "last_two_hit": lambda: T.last_two_hit([1, 2, 2, 0, 3]),
    "last_two_hit iterator": expect(TypeError, T.last_two_hit, iter([1])),
    "last_two_hit exploding": expect(ZeroDivisionError, T.last_two_hit, [Exploding(), 1, 2]),
    "first_two_dozens": lambda: T.first_two_dozens([20, 0, 5, 30]),
    "first_two_dozens one": lambda: T.first_two_dozens([5]),
    "first_two_dozens bad": expect(TypeError, T.first_two_dozens, [5, "x"]),
    "first_two_columns raising": expect(KeyError, lambda: T.first_two_columns(failing_iterable())),
    "process_data": lambda: T.process_data({"option_menu_TT_dozen_bet": "TT FTW Dozen"}),
    "process_data list": expect(AttributeError, T.process_data, []),
    "argument count": expect(TypeError, T.get_dozen, 1, 2),
    "argument keyword": expect(TypeError, T.FTW_Dozens, "c", table="t", bogus=1),
    "missing file": expect(FileNotFoundError, T.read_data_from_file, "/no/such/form_data.txt"),
}


@pytest.mark.parametrize("name", CALLS)
def test_no_leak(name):
    assert_no_leak(CALLS[name])


def test_no_leak_reading_files(tmp_path):
    good = tmp_path / "good.txt"
    good.write_text('{"TT_reset_on_wins": "2"}')
    bad = tmp_path / "bad.txt"
    bad.write_text("{")
    assert_no_leak(lambda: T.read_data_from_file(str(good)), rounds=1000)
    assert_no_leak(expect(json.JSONDecodeError, T.read_data_from_file, str(bad)), rounds=1000)


def test_no_leak_through_the_host(host):
    host.answer("Spin_Pilot.result_check", calls=lambda c, t, i: [0, 5, 8, 30][(i - 1) % 4])
    failing = expect(OSError, T.FTW_Columns, "c", "t")

    def dozens():
        T.FTW_Dozens("c", "t")
        host.trace.clear()  # the recorder keeps every call by design

    def columns():
        failing()
        host.trace.clear()

    assert_no_leak(dozens, rounds=500, warmup=50)
    def gone(*args):
        raise OSError("gone")  # a fresh exception each time: a reused one keeps growing its traceback

    host.answer("Spin_Pilot.result_check", calls=gone)
    assert_no_leak(columns, rounds=500, warmup=50)


class Jam(Exception):
    pass


def wheel(*pockets):
    """A C-level wheel cycling through the pockets; a Python one when a pocket raises."""
    import itertools

    if any(isinstance(p, BaseException) for p in pockets):
        cycle = itertools.cycle(pockets)

        def spin_wheel():
            pocket = next(cycle)
            if isinstance(pocket, BaseException):
                raise Jam("jammed")
            return pocket

        return types.SimpleNamespace(spin_wheel=spin_wheel)
    return types.SimpleNamespace(spin_wheel=itertools.cycle(pockets).__next__)


OFFLINE = {
    # (wheel, call)
    "simulator": (wheel(30, 0, 5, 14), lambda: T.Twin_Tier_Simulator(1, 100, 5, 20)),
    "simulator, Python numbers": (wheel(30, 0, 5), lambda: T.Twin_Tier_Simulator(Fraction(1), 100, 3, 20)),
    "simulator, non-number pockets": (wheel("x", None, 30, 3.0), lambda: T.Twin_Tier_Simulator(1, 100, 3, 20)),
    "simulator, wheel raises": (wheel(30, 0, Jam()), expect(Jam, T.Twin_Tier_Simulator, 1, 100, 50, 50)),
    "simulator, bad base unit": (wheel(30), expect(ValueError, T.Twin_Tier_Simulator, 0, 100, 5, 20)),
    "simulator, keyword": (wheel(30), expect(TypeError, T.Twin_Tier_Simulator, 1, 100, 5, max_loss=1, goal=2)),
    "percentage": (wheel(30), lambda: T.Twin_Tier_Percentage(1, 100, 1, 20, quiet=True)),
    "percentage, wheel raises": (wheel(30, Jam()), expect(Jam, T.Twin_Tier_Percentage, 1, 100, 5, 20, True)),
}


@pytest.mark.parametrize("name", OFFLINE)
def test_no_leak_offline(monkeypatch, name):
    sheet, call = OFFLINE[name]
    monkeypatch.setattr(T, "Odds_Sheet", sheet)
    assert_no_leak(call, rounds=300, warmup=50)


def test_no_leak_in_the_search(monkeypatch, host):
    monkeypatch.setattr(T, "Odds_Sheet", wheel(30))
    host.answer("Spin_Pilot.get_base_units", value=[1, 500, 2])

    def search():
        assert T.Twin_Tier_Optimal_Base_Unit("c", "t", "EUR", 100, 1, 20)[0] == 1
        host.trace.clear()

    empty = expect(ValueError, T.Twin_Tier_Optimal_Base_Unit, "c", "t", "EUR", 100, 1, 20)
    assert_no_leak(search, rounds=100, warmup=20)
    host.answer("Spin_Pilot.get_base_units", value=[])
    assert_no_leak(lambda: (empty(), host.trace.clear()), rounds=300, warmup=30)
