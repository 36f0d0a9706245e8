"""Arbitrary inputs to the building blocks, the settings file and the
insertion functions: the outcome is what the plain-Python model gives (the
same result or the same exception), never a crash, a hang or a partial file."""

import contextlib
import io
import json
import locale
import math
import os
from fractions import Fraction

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Twin_Tier
from support import reference

FUZZ = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])


class Raises:
    """A value whose comparisons or hashing raise, with a fixed message."""

    def __init__(self, where):
        self.where = where

    def _boom(self, other):
        raise ArithmeticError(f"compare {self.where}")

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _boom

    def __hash__(self):
        raise LookupError("hash")

    def __mod__(self, other):
        raise ArithmeticError("mod")

    def __repr__(self):
        return f"Raises({self.where})"


class Number:
    """A number-like value that compares by its wrapped value."""

    def __init__(self, v):
        self.v = v

    def __eq__(self, other):
        return self.v == other

    def __ne__(self, other):
        return self.v != other

    def __le__(self, other):
        return self.v <= other

    def __ge__(self, other):
        return self.v >= other

    def __lt__(self, other):
        return self.v < other

    def __gt__(self, other):
        return self.v > other

    def __hash__(self):
        return hash(self.v)

    def __mod__(self, other):
        return self.v % other


scalars = st.one_of(
    st.integers(-50, 50),
    st.integers(),
    st.floats(allow_nan=True, allow_infinity=True),
    st.fractions(),
    st.booleans(),
    st.none(),
    st.text(max_size=3),
    st.builds(Raises, st.sampled_from("ab")),
    st.sampled_from([math.nan, -0.0, 10**400]),
    st.integers(-5, 40).map(Number),
)
codes = st.one_of(st.integers(0, 3), scalars)


def same(native, model, *args):
    got = reference.outcome(native, *args)
    want = reference.outcome(model, *args)
    if got[1] is None and want[1] is None:
        assert got[0] == want[0] or (got[0] != got[0] and want[0] != want[0])
        assert type(got[0]) is type(want[0])
    else:
        assert got[1] == want[1]


@FUZZ
@given(scalars)
def test_classifiers(value):
    same(Twin_Tier.get_dozen, reference.get_dozen, value)
    same(Twin_Tier.get_column, reference.get_column, value)


@FUZZ
@given(st.one_of(st.lists(codes, max_size=8), st.tuples(codes, codes), st.text(max_size=5)))
def test_last_two_hit(lst):
    same(Twin_Tier.last_two_hit, reference.last_two_hit, lst)


def raising_midway(items, at):
    for i, item in enumerate(items):
        if i == at:
            raise EOFError("midway")
        yield item


@FUZZ
@given(st.lists(scalars, max_size=8), st.integers(-1, 8))
def test_pickers(items, stop):
    for native, model in ((Twin_Tier.first_two_dozens, reference.first_two_dozens),
                          (Twin_Tier.first_two_columns, reference.first_two_columns)):
        same(native, model, items)
        got = reference.outcome(native, raising_midway(items, stop))
        want = reference.outcome(model, raising_midway(items, stop))
        assert got == want


def test_pickers_refuse_what_does_not_iterate():
    for value in (5, None, Raises("x")):
        same(Twin_Tier.first_two_dozens, reference.first_two_dozens, value)
        same(Twin_Tier.last_two_hit, reference.last_two_hit, value)


@pytest.fixture
def settings_path(tmp_path):
    return tmp_path / "form_data.txt"


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats(allow_nan=False) | st.text(max_size=6),
    lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=6), inner, max_size=4),
    max_leaves=10,
)
settings_keys = st.sampled_from([
    "option_menu_TT_dozen_bet", "TT_first_dozen_bet", "TT_second_dozen_bet", "option_menu_TT_column_bet",
    "TT_first_column_bet", "TT_second_column_bet", "TT_reset_on_wins", "option_menu_strategy",
])
settings_objects = st.dictionaries(
    settings_keys, st.one_of(st.sampled_from(["TT FTW Dozen", "TT FTW Column", "TT Static Dozen", "", "2"]), json_values)
)


@FUZZ
@given(st.binary(max_size=64))
def test_settings_file_of_arbitrary_bytes(settings_path, content):
    settings_path.write_bytes(content)
    got = reference.outcome(Twin_Tier.read_data_from_file, str(settings_path))
    want = reference.outcome(reference.read_data_from_file, str(settings_path))
    assert got[1] == want[1]
    if got[1] is None:
        assert json.dumps(got[0]) == json.dumps(want[0])
    assert settings_path.read_bytes() == content


@FUZZ
@given(st.one_of(settings_objects, json_values))
def test_settings_file_of_arbitrary_json(settings_path, value):
    settings_path.write_text(json.dumps(value))
    data = Twin_Tier.read_data_from_file(str(settings_path))
    assert data == value or json.dumps(data) == json.dumps(value)
    same(Twin_Tier.process_data, reference.process_data, data)


# The installer reads and writes in the default text encoding, which is the
# locale's on Windows: keep to characters it holds.
ENCODING = locale.getpreferredencoding(False)


def encodable(c):
    try:
        c.encode(ENCODING)
    except UnicodeEncodeError:
        return False
    return True


texts = st.text(st.sampled_from([c for c in "ab T\n\r\t<>\u00e9" if encodable(c)]), max_size=30)


@FUZZ
@given(content=texts, block=texts, anchor=st.text(st.sampled_from("ab T\n"), max_size=4),
       variant=st.sampled_from([1, 2, 3]))
def test_insertion_functions(grafter, tmp_path, content, block, anchor, variant):
    path = tmp_path / "page.html"
    path.write_text(content, encoding=ENCODING, newline="")
    lines = io.StringIO(content, newline=None).readlines()
    expected = reference.insert(variant, lines, block, anchor)
    fn = [grafter.add_code_after_line, grafter.add_code_after_two_lines, grafter.add_code_after_three_lines][
        variant - 1
    ]
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert fn(str(path), block, anchor) is None
    written = path.read_bytes().decode(ENCODING)
    if expected is None:
        assert written == content
        assert out.getvalue() == f"Target line '{anchor}' not found in file. Code not added.\n"
    else:
        assert written == expected.replace("\n", os.linesep)
        assert out.getvalue() == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.html"]  # no temporary or lock file left


@FUZZ
@given(content=st.binary(max_size=40), anchor=st.one_of(st.text(max_size=3), st.integers(), st.none()))
def test_insertion_of_undecodable_or_odd_input(grafter, tmp_path, content, anchor):
    path = tmp_path / "page.html"
    path.write_bytes(content)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert grafter.add_code_after_line(str(path), "\nX\n", anchor) is None
    printed = out.getvalue()
    assert printed == "" or printed.startswith(("An error occurred: ", "Target line '"))
    if printed:
        assert path.read_bytes() == content
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page.html"]


def test_fraction_and_huge_values_classify_like_python():
    for value in (Fraction(37, 3), 10**100, -(10**100), 36.000000000001, float("inf")):
        same(Twin_Tier.get_dozen, reference.get_dozen, value)
        same(Twin_Tier.get_column, reference.get_column, value)
