"""One story through the real command: one advised setting, said before the
first spin and again at the end, and no section that contradicts it; the
ceilings said once; no figure called true that the live solver denies;
"out of reach" with its cause."""

import os
import re

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from support.democommand import QUICK, demo, unwrapped

PENNY = (Spin_Pilot.max_bets("Lucky Harbor", "Penny")[5], min(Spin_Pilot.get_base_units("Lucky Harbor", "Penny", "EUR")))
ADVISED = re.compile(r"^\[verdict\] play base unit (\S+), reset limit (\d+):", re.M)
PROGRESSION = re.compile(r"the best that plays the progression: base unit (\S+), reset limit (\d+),")

EXAMPLES = {
    "defaults": [],
    "base unit above the goal": ["--base-unit", "25"],
    "three bests before": ["--goal", "100", "--max-loss", "100", "--base-unit", "5"],
    "table limit stops all": ["--balance", "10000", "--goal", "2000", "--max-loss", "5000"],
    "reset limit stops all": ["--balance", "0.5", "--goal", "0.2", "--max-loss", "0.3", "--base-unit", "0.1"],
}


# Its estimates simulate 10,000 sessions of hundreds of spins per chip: a
# minute here, far longer under the sanitizers, whose pass leaves it to the
# others.
LONG = [pytest.mark.slow,
        pytest.mark.skipif("ASAN_OPTIONS" in os.environ, reason="minutes of simulated sessions "
                           "under the sanitizers; the plain and the Windows pass run it")]


def example(name, *values):
    """A test's case of one example: the tests of an example share a worker,
    and so the one run of it that the module keeps."""
    marks = [pytest.mark.xdist_group(f"verdict, {name}")] + (LONG if name == "table limit stops all" else [])
    return pytest.param(name, *values, marks=marks)


def live(unit, reset, stakes):
    return Twin_Tier_Odds.solve_live(float(unit), *stakes, int(reset), *PENNY)


@pytest.fixture(scope="module")
def told(tmp_path_factory):
    """Each example's output, run once for the module."""
    runs = {}

    def run(name):
        if name not in runs:
            work = tmp_path_factory.mktemp("verdict") / "work"
            proc = demo("--workdir", work, "--skip", "page", "--seed", "1", "--spins", "summary", *QUICK,
                        *EXAMPLES[name], timeout=900)
            assert proc.returncode == 0, proc.stderr
            runs[name] = unwrapped(proc.stdout)
        return runs[name]

    return run


@pytest.mark.parametrize("name", [example(n) for n in EXAMPLES])
def test_one_verdict_and_no_section_against_it(told, name):
    out = told(name)
    lines = out.splitlines()
    verdicts = [n for n, line in enumerate(lines) if line.startswith("[verdict] ")]
    # Once before the session's first stake, once to end on, the same line.
    assert len(verdicts) == 2 and lines[verdicts[0]] == lines[verdicts[1]] and verdicts[1] == len(lines) - 1
    assert verdicts[0] < next(n for n, line in enumerate(lines) if line.startswith("[session] outcome: "))
    # No other section names a best of its own.
    assert [line for line in lines if "best" in line and not line.startswith("[verdict] ")] == []
    assert not re.search(r"\btrue\b", out)
    assert "no plan at all passes" not in out
    for line in lines:
        if "out of reach" in line or "reaches the goal at no chip" in line or "reaches the goal here:" in line:
            assert any(cause in line for cause in ("table's limit", "reset limit", "balance")), line
        if re.search(r"reset limit 0\b", line):
            assert "cannot save" in line, line
    if "not solved (the session spans" not in lines[verdicts[0]]:
        for ceiling in ("ceiling, two dozens only", "ceiling, any bet"):
            assert out.count(ceiling) == 1


@pytest.mark.parametrize("name", [example("defaults"), example("base unit above the goal")])
def test_a_single_bet_is_labelled_and_the_progression_stands_beside_it(told, name):
    out = told(name)
    stakes = (100, 20, 50)
    unit, reset = ADVISED.search(out).groups()
    assert int(reset) >= 1  # a reset limit the page can save
    assert live(unit, reset, stakes)["expected_spins"] == pytest.approx(1)
    # The table's label goes on below its figures where it is too long for its column.
    assert re.search(rf"advised: base unit {unit}, reset limit {reset},(?: a single bet| .*\n\[session\] +a single bet$)",
                     out, re.M)
    assert "it is a single bet" in out
    other = PROGRESSION.search(out).groups()
    assert int(other[1]) >= 1 and live(*other, stakes)["expected_spins"] > 1
    # A chip the search leaves out is not called worthless: the session can play it.
    if name == "base unit above the goal":
        won = 100 * live(25, 2, stakes)["outcomes"]["Won"]
        assert f"   25  not estimated by the search; live {won:.2f}%" in out and "not admissible" not in out


@pytest.mark.xdist_group("verdict, three bests before")
def test_where_the_best_needs_reset_limit_0_the_page_can_save_is_advised(told):
    out = told("three bests before")
    unit, reset = ADVISED.search(out).groups()
    assert (unit, reset) == ("25", "1")
    assert "base unit 50, reset limit 0 would reach it 42.07%, but the host's page cannot save a reset limit of 0" in out


@pytest.mark.parametrize("name, cause", [
    example("table limit stops all", "the table's limit of 50 on one dozen or column stops 100.00%"),
    example("reset limit stops all", "the reset limit: with reset limit 2 the stake after a win grows past what the "
                                     "loss limit allows; reset limit 0 reaches the goal 42.07%"),
])
def test_a_goal_no_chip_reaches_is_told_with_its_cause(told, name, cause):
    out = told(name)
    assert f"[analysis] the session you play reaches the goal at no chip of the table (every live figure is below " \
           f"0.005%): {cause}" in out
    # Nothing advises a setting that never reaches the goal.
    assert not ADVISED.search(out)
