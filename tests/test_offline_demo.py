"""The main job's analysis step: the progress it prints per candidate of the
search, and the table and chart after it."""

import pathlib
import sys
import types

import pytest

import Twin_Tier

# The main job's steps live in the source tree, not in the installed project.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from demo import analysis, options  # noqa: E402


def analysis_args(workdir, **overrides):
    args = options.parse(["--workdir", str(workdir)])
    vars(args).update(overrides)
    return args


def test_run_reports_every_candidate_and_restores_the_namespace(monkeypatch, host, capsys, tmp_path):
    host.answer("Spin_Pilot.get_base_units", [1, 25, 2])
    # Every spin wins: with goal 2 each session reaches it, whatever the base unit.
    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=lambda: 30))
    own = Twin_Tier.Twin_Tier_Percentage
    analysis.run(analysis_args(tmp_path, goal=2, table="T1"), workdir=tmp_path)
    lines = capsys.readouterr().out.splitlines()
    assert lines[:9] == [
        "[analysis] goal probability for base unit 1, balance 100, goal 2, loss limit 50",
        "Please wait while calculating the probability ...",
        "[analysis]   100.00% of the simulated sessions reach the goal",
        "[analysis] optimal base unit among 3 chip values of T1: 1, 25, 2",
        "Please wait while calculating the optimal base unit ...",
        "[analysis]   1/3 1: estimating ... 100.00%",
        "[analysis]   2/3 25: not admissible (above the goal, the balance or the loss limit), 0.00%",
        "[analysis]   3/3 2: estimating ... 100.00%",
        "[analysis] optimal base unit: 1 (100.00%)",
    ]
    # Then the exact odds beside each estimate: the rigged wheel's 100% is far
    # from the fair wheel's odds, and the interval of a perfect score is one-sided.
    import Twin_Tier_Odds

    one, two = (Twin_Tier_Odds.solve(u, 100, 2, 50)["probability"] for u in (1, 2))
    assert one > two
    rows = {line.split()[1]: line for line in lines[11:14]}
    assert f"{100 * one:.2f}%" in rows["1"] and rows["1"].endswith("<- search's pick, exact best")
    assert "not admissible" in rows["25"]
    assert "[ 99.96%, 100.00%]" in rows["2"] and f"{100 * two:.2f}%" in rows["2"] and "<-" not in rows["2"]
    assert lines[14] == (f"[analysis] the search's pick is the exact best; its true chance is {100 * one:.2f}% "
                         "(the estimate said 100.00%)")
    assert lines[15] == f"[analysis] chart: {tmp_path / 'analysis' / 'base_units.png'}"
    assert (tmp_path / "analysis" / "base_units.png").stat().st_size > 0
    assert Twin_Tier.Twin_Tier_Percentage is own


def test_run_restores_the_namespace_when_the_search_fails(monkeypatch, host, tmp_path):
    host.answer("Spin_Pilot.get_base_units", [1])
    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=lambda: 30))
    own = Twin_Tier.Twin_Tier_Percentage
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Optimal_Base_Unit", lambda *a: 1 / 0)
    with pytest.raises(ZeroDivisionError):
        analysis.run(analysis_args(tmp_path, goal=2), workdir=None)
    assert Twin_Tier.Twin_Tier_Percentage is own
