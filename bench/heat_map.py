"""The main job's heat maps of the live session over goals and loss limits:
its cells solved side by side on the analysis's threads against one after
another on one thread, timed in one run (best of --repeat), for a few sessions of the Penny table in EUR.

    .venv/bin/python bench/heat_map.py [--repeat N]
"""

import argparse
import math
import os
import pathlib
import platform
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

import demo  # noqa: E402,F401 (puts the host stand-ins on the path)
from demo import figures, game, options  # noqa: E402

# base unit, balance, goal, loss limit
SESSIONS = [(1, 100, 20, 50), (0.2, 100, 20, 50), (0.1, 100, 20, 50), (0.5, 500, 100, 250)]


def timed(repeat, played, terms, workers):
    best, values = math.inf, None
    for _ in range(repeat):
        start = time.perf_counter()
        values = figures.heat_map(played, terms, workers=workers).cells
        best = min(best, time.perf_counter() - start)
    return best, values


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sessions", type=int, default=len(SESSIONS), help="how many of the sessions to time")
    bench = parser.parse_args(argv)
    workers = figures.solver_threads()
    print(f"Python {platform.python_version()} on {platform.machine()}, {os.cpu_count()} cores; "
          f"{workers} threads against 1, best of {bench.repeat}")
    print(f"{'session':>24}  {'grey':>4}  {'threads':>9}  {'one':>9}  {'one/threads':>11}")
    unused = pathlib.Path(tempfile.mkdtemp()) / "work"  # the options want a workdir; nothing is written
    for session in SESSIONS[:bench.sessions]:
        unit, balance, goal, max_loss = session
        args = options.parse(["--base-unit", str(unit), "--balance", str(balance), "--goal", str(goal),
                              "--max-loss", str(max_loss), "--workdir", str(unused)])
        played = game.of(args)
        side_by_side, values = timed(bench.repeat, played, played.terms, workers)
        alone, same = timed(bench.repeat, played, played.terms, 1)
        assert str(values) == str(same)  # None included
        grey = sum(v is None for row in values for v in row)
        print(f"{str(session):>24}  {grey:>4}  {side_by_side * 1e3:6.1f} ms  {alone * 1e3:6.1f} ms  "
              f"{alone / side_by_side:10.1f}x")
    unused.parent.rmdir()


if __name__ == "__main__":
    main()
