"""The solvers give the same figures, to the last bit, on the calling thread
alone (TT_THREADS=1) as on as many threads as the pool may use."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import ROOT

# Evaluated in the child: each case's call and its result's repr, which
# spells every float exactly.
CHILD = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import Spin_Pilot, Twin_Tier_Odds
    PENNY = Spin_Pilot.max_bets("Lucky Harbor", "Penny")
    for call in sys.argv[2:]:
        print(repr(eval(call, {"odds": Twin_Tier_Odds, "PENNY": PENNY})))
""")

CASES = [
    # below the pool's threshold: on the calling thread whatever the pool may use
    "odds.ceiling(100, 20, 50, PENNY, 0.1, None)",
    "odds.ceiling(100, 20, 50, PENNY, 0.1, ['two dozens'])",
    "odds.best_settings(100, 20, 50, 50, 1, max_reset=2)",
    # above it: 3,000 settings of 700 chips each, shared out over the threads
    "odds.best_settings(100, 20, 50, 50, 0.1)",
]
# Passes of about 70 million stakes, shared out over the threads; seconds of work.
LARGE = ["odds.ceiling(1000, 200, 500, PENNY, 0.05, None)"]


def solved(threads, calls):
    env = {**os.environ, "TT_THREADS": str(threads)}
    proc = subprocess.run([sys.executable, "-W", "error", "-c", CHILD, str(ROOT / "host"), *calls], env=env,
                          capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert len(lines) == len(calls)
    return lines


@pytest.mark.parametrize("calls", [
    pytest.param(CASES, id="small-and-settings"),
    pytest.param(LARGE, id="large-ceiling", marks=pytest.mark.slow),
])
def test_threads_give_the_figures_of_the_calling_thread_alone(calls):
    alone, shared = solved(1, calls), solved(8, calls)
    for call, one, many in zip(calls, alone, shared):
        assert one == many, call
