"""Trend-following: the pair read from the table's history through the host."""

import pytest

import Twin_Tier
from support.fakehost import Call


def expected_trace(results):
    trace = []
    for i, _ in enumerate(results, start=1):
        trace += [Call("time.sleep", (0.5,)), Call("Spin_Pilot.result_check", ("casino", "table", i))]
    return trace


@pytest.mark.parametrize(
    "function,history,reads,pair",
    [
        ("FTW_Dozens", [5, 17], 2, [1, 2]),
        ("FTW_Dozens", [0, 5, 8, 30], 4, [1, 3]),
        ("FTW_Dozens", [14, 0, 20, 33, 2], 4, [2, 3]),
        ("FTW_Dozens", [14, 0, 20, 0, 13, 24, 0, 0, 15, 16, 17, 18, 19], 13, [2, 1]),
        ("FTW_Dozens", [0] * 13, 13, [1, 3]),
        ("FTW_Dozens", [0] * 12 + [36], 13, [3, 1]),
        ("FTW_Dozens", [1] * 13, 13, [1, 2]),
        ("FTW_Dozens", [37, -4, 12, 0, 13], 5, [1, 2]),
        ("FTW_Columns", [3, 6, 1], 3, [3, 1]),
        ("FTW_Columns", [2, 5, 8, 0, 11, 14, 17, 20, 23, 26, 29, 32, 35], 13, [2, 1]),
        ("FTW_Columns", ["x", None, 4, 5], 4, [1, 2]),
    ],
)
def test_reads_until_two_codes_or_thirteen(host, function, history, reads, pair):
    host.answer("Spin_Pilot.result_check", calls=lambda casino, table, i: history[i - 1])
    got = getattr(Twin_Tier, function)("casino", "table")
    assert got == pair and type(got) is list
    assert host.trace == expected_trace(history[:reads])


def test_the_pause_comes_before_every_read(host):
    host.answer("Spin_Pilot.result_check", each=[7, 30])
    Twin_Tier.FTW_Dozens("casino", "table")
    assert host.names() == ["time.sleep", "Spin_Pilot.result_check"] * 2
    assert all(c.args == (0.5,) and type(c.args[0]) is float for c in host.calls("time.sleep"))


def test_a_non_number_fails_dozens(host):
    host.answer("Spin_Pilot.result_check", each=[5, "x"])
    with pytest.raises(TypeError):
        Twin_Tier.FTW_Dozens("casino", "table")
    assert len(host.calls("Spin_Pilot.result_check")) == 2


def test_host_errors_end_the_call_without_a_retry(host):
    host.answer("Spin_Pilot.result_check", each=[5, OSError("screen gone")])
    with pytest.raises(OSError, match="screen gone"):
        Twin_Tier.FTW_Columns("casino", "table")
    assert host.names() == ["time.sleep", "Spin_Pilot.result_check"] * 2


def test_the_module_functions_are_called_by_name(host, monkeypatch):
    seen = []
    monkeypatch.setattr(Twin_Tier, "last_two_hit", lambda codes: seen.append(list(codes)) or [9])
    monkeypatch.setattr(Twin_Tier, "get_dozen", lambda r: r)
    host.answer("Spin_Pilot.result_check", value=9)
    with pytest.raises(ValueError, match="not in list"):
        Twin_Tier.FTW_Dozens("casino", "table")  # [1, 2, 3].remove(9)
    assert seen == [[9] * n for n in range(1, 14)] + [[9] * 13]
