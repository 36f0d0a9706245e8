"""Long work through the real command is never silent: the analysis says how
long its simulated estimates will take before the first session, names the
option that leaves them out, and says how far it has come while one session
of a huge balance is still running."""

import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT
from support.democommand import ENV, QUICK, demo, running, unwrapped  # noqa: F401 (a fixture)

LONG = {
    # One session of this runs for an hour: the progress comes before it ends.
    "huge balance": ["--table", "Classic", "--balance", "1e13", "--goal", "1e12", "--max-loss", "5e12"],
    # Minutes per chip.
    "large balance": ["--balance", "1e6", "--goal", "2e5", "--max-loss", "5e5"],
}
FORECAST = re.compile(r"^\[analysis\] the simulated estimates will take about ([\d,]+) (\w+)$")
PROGRESS = r"^\[analysis\]     \.\.\. ([\d,]+) of 10,000 sessions simulated, \d+ s so far$"
# Generous: the figures before the estimates take far longer under the sanitizers and Wine.
WAIT = 300


@pytest.mark.parametrize("name", LONG)
def test_a_long_analysis_says_how_long_first_and_how_far_while_a_session_runs(tmp_path, running, name):  # noqa: F811
    job = running("--workdir", tmp_path / "work", "--skip", "session", "--skip", "page", *LONG[name])
    forecast = FORECAST.match(job.until(FORECAST.pattern, timeout=WAIT).string)
    job.until(r"^\[analysis\]   --skip analysis leaves them out$", timeout=WAIT)
    job.until(r"^\[analysis\] goal probability for base unit ", timeout=WAIT)
    # Said before the first session, and a wait measured in more than seconds.
    assert not any(re.search(PROGRESS, line) for line in job.seen), job.seen
    assert forecast.group(2) in ("minutes", "hours", "days", "years"), forecast.group(0)
    sessions = int(job.until(PROGRESS, timeout=WAIT).group(1).replace(",", ""))
    if name == "huge balance":
        assert sessions == 0
    job.stop()


def test_the_option_the_forecast_names_leaves_the_estimates_out(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", "--spins", "summary",
                *QUICK, *LONG["large balance"])
    assert proc.returncode == 0, proc.stderr
    assert "[analysis]" not in proc.stdout and re.search(r"^\[session\] outcome: ", proc.stdout, re.M)


def test_a_long_exact_solve_says_what_it_solves_first_and_how_long_it_has_taken(tmp_path, running):  # noqa: F811
    # The session's live chain alone runs some seconds before its solver refuses it.
    job = running("--workdir", tmp_path / "work", "--skip", "session", "--skip", "page", "--table", "Classic",
                  "--balance", "60000", "--goal", "12000", "--max-loss", "30000")
    job.until(r"^\[analysis\]   \.\.\. solving the exact odds of the session, \d+ s so far$", timeout=WAIT)
    # What it solves comes first, before any other line of the analysis.
    said = unwrapped("".join(job.seen)).splitlines()
    assert said[0] == ("[analysis] solving the exact odds of the session as it is played, over 42,000 balances: "
                       "this can take some seconds")
    assert all(re.match(r"\[analysis\]   \.\.\. solving the exact odds of the session, \d+ s so far$", line)
               for line in said[1:]), said
    job.stop()


@pytest.mark.skipif(os.name != "posix", reason="a shell pipeline")
def test_a_reader_that_stops_reading_ends_an_estimate_of_years(tmp_path):
    # The progress line is the first write after the reader has gone: the
    # hour-long session stops there rather than running on unread.
    command = (f'"{sys.executable}" -m demo --workdir "{tmp_path / "work"}" --skip session --skip page '
               + " ".join(LONG["huge balance"])
               + f' 2>"{tmp_path / "err"}" | sed "/goal probability/q"; echo "status ${{PIPESTATUS[0]}}"')
    proc = subprocess.run(["bash", "-c", command], cwd=ROOT, env=ENV, capture_output=True, text=True,
                          timeout=2 * WAIT)
    assert proc.stdout.splitlines()[-2].startswith("[analysis] goal probability for base unit 1")
    assert proc.stdout.splitlines()[-1] == "status 141"
    assert (tmp_path / "err").read_text() == ""
