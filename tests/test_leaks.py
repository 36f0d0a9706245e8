"""No reference is leaked by the building blocks, on normal and failing paths."""

import json

import pytest

import Twin_Tier as T
from leakcheck import assert_no_leak, expect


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
