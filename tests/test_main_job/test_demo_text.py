"""The main job's text as a player reads it in a terminal of 80 columns,
through the real command: every line fits but those that a long work
folder makes long; the plan behind the ceiling of any bet in at most three
lines and a chart; the search's pick as an estimate; the offline figure's
caveat once."""

import re

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from demo import ceiling_plan
from support.democommand import QUICK, demo, unwrapped
from support.passes import layout_not_under_sanitizers

pytestmark = layout_not_under_sanitizers

LIMITS = list(Spin_Pilot.max_bets("Lucky Harbor", "Penny"))


def too_wide(out, folder):
    """The lines over 80 columns, but those that a path under the work
    folder makes so and that fit without it: a path is printed whole, to be
    copied."""
    wide = []
    for line in out.splitlines():
        paths = re.findall(rf"{re.escape(str(folder))}\S*", line)
        if len(line) > 80 and not any(len(line) - len(p) <= 80 for p in paths):
            wide.append(line)
    return wide


@pytest.mark.parametrize("argv", [
    pytest.param([], id="defaults"),
    pytest.param(["--base-unit", "25"], id="base-unit-25"),
    # The analysis simulates minutes of sessions there; the session step says the rest.
    pytest.param(["--balance", "10000", "--goal", "2000", "--max-loss", "5000", "--skip", "analysis"],
                 id="table-limit"),
])
def test_every_line_fits_80_columns(tmp_path, argv):
    # A folder under /tmp is shorter than 40 columns: a line it makes wide is one of words.
    work = tmp_path / "w"
    proc = demo("--workdir", work, "--seed", "1", *argv, *QUICK, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert too_wide(proc.printed, work) == []
    assert "[verdict]" in proc.stdout


def test_the_ceiling_plan_is_said_once_and_drawn(tmp_path):
    work = tmp_path / "work"
    proc = demo("--workdir", work, "--skip", "page", "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr
    lines = proc.printed.splitlines()
    heads = [n for n, line in enumerate(lines) if "the plan of the ceiling of any bet" in line]
    assert len(heads) == 1
    words = [line.removeprefix("[session]     ") for line in lines[heads[0] + 1:] if line.startswith("[session]     ")]
    plan = Twin_Tier_Odds.ceiling(100, 20, 50, LIMITS, 0.1)["plan"]
    expected = ceiling_plan.summary(plan, 100, 20, 50, 0.1, LIMITS, width=80 - len("[session]     "))
    assert 1 <= len(words) <= 3 and words == expected
    assert lines[heads[0] + 1:heads[0] + 1 + len(words)] == [f"[session]     {w}" for w in words]
    chart = work / "analysis" / "ceiling_plan.png"
    assert f"[session] chart of the ceiling's plan: {chart}" in lines
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_analysis_marks_its_pick_as_an_estimate_and_says_the_offline_caveat_once(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "session", "--seed", "1", *QUICK)
    assert proc.returncode == 0, proc.stderr
    out = unwrapped(proc.stdout)
    assert re.search(r"^\[analysis\] the search's pick: base unit \S+ \(\d+\.\d\d%\), an estimate: another run of "
                     r"the search may pick another$", out, re.M), out
    # On the defaults three chips part from their offline figure for this reason alone.
    caveats = re.findall(r"^\[analysis\] at base unit (.+) the offline figure is for a simpler game than the one "
                         "the session plays$", out, re.M)
    assert caveats == ["0.1, 0.2 and 5"]
    assert out.count("simpler game than") == 1
