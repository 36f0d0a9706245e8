"""Dozens, columns, the last two hits and the pickers."""

import fractions
import signal
import subprocess
import sys
import textwrap

import pytest

from Twin_Tier import first_two_columns, first_two_dozens, get_column, get_dozen, last_two_hit


class Exploding:
    """A value whose every comparison raises."""

    def _boom(self, other):
        raise ZeroDivisionError("compared")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom
    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "value,dozen,column",
    [
        (0, 0, 0),
        (1, 1, 1),
        (2, 1, 2),
        (3, 1, 3),
        (12, 1, 3),
        (13, 2, 1),
        (24, 2, 3),
        (25, 3, 1),
        (34, 3, 1),
        (35, 3, 2),
        (36, 3, 3),
        (37, 0, 0),
        (-1, 0, 0),
        (12.5, 0, 0),
        (3.0, 1, 3),
        (True, 1, 1),
        (fractions.Fraction(26, 1), 3, 2),
        (10**30, 0, 0),
        (float("nan"), 0, 0),
    ],
)
def test_classification(value, dozen, column):
    assert get_dozen(value) == dozen
    assert get_column(value) == column
    assert type(get_dozen(value)) is int and type(get_column(value)) is int


@pytest.mark.parametrize("value", ["5", "3", None, [3]])
def test_non_numbers_raise_in_get_dozen_and_give_no_column(value):
    with pytest.raises(TypeError, match="not supported between instances"):
        get_dozen(value)
    assert get_column(value) == 0


def test_comparison_errors_propagate():
    with pytest.raises(ZeroDivisionError):
        get_dozen(Exploding())
    with pytest.raises(ZeroDivisionError):
        get_column(Exploding())  # `in range(...)` compares by equality


@pytest.mark.parametrize(
    "lst,expected",
    [
        ([], []),
        ([0, 0], []),
        ([2, 2, 2], [2]),
        ([1, 0, 1], [1]),
        ([1, 2, 2, 0, 3], [2, 3]),
        ([3, 1, 3], [1, 3]),
        ([2, 0, 0], [2]),
        ((1, 2, 3), [2, 3]),
        ("aab", ["a", "b"]),
        ([0.0, 2.0, 2], [2.0]),
    ],
)
def test_last_two_hit(lst, expected):
    got = last_two_hit(lst)
    assert got == expected and type(got) is list
    assert got is not lst


def test_last_two_hit_returns_the_elements_themselves():
    a, b = [1], [2]
    got = last_two_hit([7, a, b])
    assert got[0] is a and got[1] is b


def test_last_two_hit_tests_the_next_element_before_it_stops():
    # Each element is compared with 0 first; only then does a full pair end the walk.
    with pytest.raises(ZeroDivisionError):
        last_two_hit([Exploding(), 1, 2])


def test_last_two_hit_needs_a_sequence():
    with pytest.raises(TypeError, match="not reversible"):
        last_two_hit(iter([1, 2]))
    with pytest.raises(TypeError):
        last_two_hit(5)


@pytest.mark.parametrize(
    "picker,results,expected",
    [
        (first_two_dozens, [], [1, 3]),
        (first_two_dozens, [0, 0], [1, 3]),
        (first_two_dozens, [5], [1, 2]),
        (first_two_dozens, [14], [2, 1]),
        (first_two_dozens, [30, 0, 33], [3, 1]),
        (first_two_dozens, [20, 14], [2, 1]),
        (first_two_dozens, [20, 0, 5, 30], [2, 1]),
        (first_two_dozens, iter([36, 1]), [3, 1]),
        (first_two_columns, [], [1, 3]),
        (first_two_columns, [3, 6], [3, 1]),
        (first_two_columns, [2, 4], [2, 1]),
        (first_two_columns, [0, 5, 8, 1], [2, 1]),
        (first_two_columns, ["x", None, 1], [1, 2]),
        (first_two_columns, [2], [2, 1]),
    ],
)
def test_pickers(picker, results, expected):
    got = picker(results)
    assert got == expected and type(got) is list


def test_pickers_stop_walking_at_the_second_code():
    def results():
        yield 5
        yield 20
        raise AssertionError("walked too far")

    assert first_two_dozens(results()) == [1, 2]


def test_picker_errors():
    with pytest.raises(TypeError, match="not supported between"):
        first_two_dozens([5, "x"])
    with pytest.raises(TypeError, match="not iterable"):
        first_two_dozens(5)

    def failing():
        yield 3
        raise KeyError("midway")

    with pytest.raises(KeyError):
        first_two_columns(failing())


# A KeyboardInterrupt 0.1 s into the call: from another thread, which needs
# the interpreter to run, or from a real signal.
INTERRUPTS = {
    "thread": "threading.Timer(0.1, _thread.interrupt_main).start()",
    "alarm": "signal.setitimer(signal.ITIMER_REAL, 0.1)",
}


@pytest.mark.parametrize("interrupt", INTERRUPTS)
def test_ctrl_c_stops_a_picker_on_an_endless_history(interrupt):
    # The loop calls only C code, so it must look for signals itself, as the
    # interpreter does between bytecodes. In a child: a picker that never
    # checks would hang the suite.
    if interrupt == "alarm" and not hasattr(signal, "setitimer"):
        pytest.skip("no interval timer signals here")
    code = f"""
        import _thread, itertools, signal, threading, traceback
        import Twin_Tier

        def interrupt(signum, frame):
            raise KeyboardInterrupt

        if hasattr(signal, "SIGALRM"):
            signal.signal(signal.SIGALRM, interrupt)
        for picker in (Twin_Tier.first_two_dozens, Twin_Tier.first_two_columns):
            for endless in (itertools.repeat(0), iter(int, 1), itertools.repeat(5)):
                {INTERRUPTS[interrupt]}
                try:
                    picker(endless)
                    print("returned")
                except KeyboardInterrupt as e:
                    print(traceback.extract_tb(e.__traceback__)[1].name)  # the entry under this frame
    """
    proc = subprocess.run([sys.executable, "-W", "error", "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.split() == ["Twin_Tier.first_two_dozens"] * 3 + ["Twin_Tier.first_two_columns"] * 3
