"""The analysis step's simulated part (the goal probability of the session
and the search over the table's chips, 10,000 sessions each) three ways,
side by side in one run, best of --repeat, on the same seeded wheel:

- before: the search's progress as the main job printed it until now, by
  rebinding Twin_Tier_Percentage and Twin_Tier_Simulator in the module's
  namespace with counting wrappers (reconstructed here), so that each
  session crosses C++ -> Python -> C++;
- now: demo/estimate.py, each session one call of the module's own
  simulator from the main job's loop, a thread telling the progress;
- native: the module's functions alone, with no progress at all.

    .venv/bin/python bench/analysis_step.py [--repeat N]
"""

import argparse
import contextlib
import io
import pathlib
import platform
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
sys.path.insert(0, str(ROOT / "bench"))

import demo  # noqa: E402,F401 (puts the host stand-ins on the path)
import Twin_Tier  # noqa: E402
from demo import estimate, figures, game, options  # noqa: E402
from timing import best_of  # noqa: E402

SEED = 11
# base unit, balance, goal, loss limit, on the Penny table in EUR
SESSIONS = [(1, 100, 20, 50), (0.1, 100, 20, 50)]
CHECK = 250  # sessions between looks at the clock, as the old progress had it
PROGRESS_EVERY = 5.0


def before(played):
    """The old way: the module's estimate and search, the namespace rebound."""
    own_simulator, own_percentage = Twin_Tier.Twin_Tier_Simulator, Twin_Tier.Twin_Tier_Percentage
    count = [0]
    last = [time.monotonic()]

    def counting(*session):
        count[0] += 1
        if count[0] % CHECK == 0 and time.monotonic() - last[0] >= PROGRESS_EVERY:
            last[0] = time.monotonic()
        return own_simulator(*session)

    estimates = []

    def reporting(base_unit, balance, goal, max_loss, quiet):
        count[0] = 0
        estimates.append(own_percentage(base_unit, balance, goal, max_loss, quiet))
        return estimates[-1]

    Twin_Tier.Twin_Tier_Simulator = counting
    try:
        first = Twin_Tier.Twin_Tier_Percentage(*played.stakes)
        Twin_Tier.Twin_Tier_Percentage = reporting
        chosen, best = Twin_Tier.Twin_Tier_Optimal_Base_Unit(played.table.casino, played.table.table,
                                                            played.table.currency, *played.stakes[1:])
    finally:
        Twin_Tier.Twin_Tier_Simulator, Twin_Tier.Twin_Tier_Percentage = own_simulator, own_percentage
    return first, estimates, chosen, best


def now(played):
    progress = estimate.Progress("[bench]")
    first = estimate.percentage(played.stakes, progress)
    estimates, chosen, best = estimate.search(played, progress, lambda *told: None)
    taken = [e for e, chip in zip(estimates, played.table.chips) if figures.admissible(chip, played)]
    return first, taken, chosen, best


def native(played):
    first = Twin_Tier.Twin_Tier_Percentage(*played.stakes)
    chosen, best = Twin_Tier.Twin_Tier_Optimal_Base_Unit(played.table.casino, played.table.table,
                                                        played.table.currency, *played.stakes[1:])
    return first, chosen, best


def seeded(way, played):
    def run():
        Twin_Tier.Odds_Sheet.seed(SEED)
        with contextlib.redirect_stdout(io.StringIO()):
            run.result = way(played)

    return run


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=len(SESSIONS), help="how many of the sessions to time")
    bench = parser.parse_args(argv)
    print(f"Python {platform.python_version()} on {platform.machine()}; the analysis step's estimates, best of "
          f"{bench.repeat}")
    print(f"{'session':>20}  {'before':>9}  {'now':>9}  {'native':>9}  {'before/now':>10}  {'now/native':>10}")
    unused = pathlib.Path(tempfile.mkdtemp()) / "work"  # the options want a workdir; nothing is written
    for session in SESSIONS[:bench.sessions]:
        unit, balance, goal, max_loss = session
        played = game.of(options.parse(["--base-unit", str(unit), "--balance", str(balance), "--goal", str(goal),
                                        "--max-loss", str(max_loss), "--workdir", str(unused)]))
        ways = {name: seeded(way, played) for name, way in (("before", before), ("now", now), ("native", native))}
        times = {name: best_of(bench.repeat, run) for name, run in ways.items()}
        # The same wheel gives the same figures every way: like is timed against like.
        assert ways["before"].result == ways["now"].result, (ways["before"].result, ways["now"].result)
        old = ways["before"].result
        assert ways["native"].result == (old[0], old[2], old[3])
        print(f"{str(session):>20}  {times['before']:7.3f} s  {times['now']:7.3f} s  {times['native']:7.3f} s  "
              f"{times['before'] / times['now']:9.2f}x  {times['now'] / times['native']:9.2f}x")
    unused.parent.rmdir()


if __name__ == "__main__":
    main()
