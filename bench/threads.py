"""Threads benchmark: the solvers on the calling thread alone (TT_THREADS=1)
side by side with the pool's choice (TT_THREADS unset), on the machine as it
is and under a load of one process per core copying a large buffer, which
keeps every core and the memory bus busy as builds and test runs do. Each
setting runs in a process of its own (the pool reads TT_THREADS as the
module loads), the two by turns for --rounds rounds, each first in every
other; a case runs --repeat times in each, or as many as fit in --least
seconds, and the median of all its runs is shown. The figures of the two must be
the same to the last bit. A ratio above 1 is the pool's choice faster.

Cases on the Penny table (Lucky Harbor, EUR): ceiling for the default
session (balance 100, goal 20, loss limit 50, smallest chip 0.1) and for
1000 / 200 / 500 in chips of 0.05; best_settings for the default session;
the main job's heat map of a session of base unit 1 (its threads are the
analysis's own: 1 against its default).

    .venv/bin/python bench/threads.py [--repeat N] [--rounds N] [--least S] [--no-load] [--no-large]
"""

import argparse
import json
import os
import pathlib
import platform
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent

# One per core: a buffer well beyond the caches, copied over and over.
COPIER = "a = bytearray(64 << 20)\nb = bytearray(64 << 20)\nwhile True:\n    b[:] = a\n"
LARGE = "ceiling 1000 / 200 / 500, chip 0.05"


def cases(large):
    """(name, call) of the cases, in the child."""
    sys.path.insert(0, str(ROOT))
    import demo  # noqa: F401 (puts the host stand-ins on the path)
    import Spin_Pilot
    import Twin_Tier_Odds
    from demo import figures, game, options

    limits = Spin_Pilot.max_bets("Lucky Harbor", "Penny")
    unused = pathlib.Path(tempfile.gettempdir()) / "tt-threads-bench"  # the options want a workdir; nothing is written
    args = options.parse(["--base-unit", "1", "--balance", "100", "--goal", "20", "--max-loss", "50",
                          "--workdir", str(unused)])
    played = game.of(args)
    workers = 1 if os.environ.get("TT_THREADS") == "1" else None

    def heat_map():
        return figures.heat_map(played, played.terms, workers=workers).cells

    found = [
        ("ceiling 100 / 20 / 50", lambda: Twin_Tier_Odds.ceiling(100, 20, 50, limits, 0.1, None)),
        ("best_settings 100 / 20 / 50", lambda: Twin_Tier_Odds.best_settings(100, 20, 50, limits[5], 0.1)),
        ("heat map, base unit 1", heat_map),
    ]
    if large:
        found.insert(1, (LARGE, lambda: Twin_Tier_Odds.ceiling(1000, 200, 500, limits, 0.05, None)))
    return found


def child(repeat, least, large):
    """Times each case, `repeat` runs or as many as fit in `least` seconds
    if more, and prints the times and figures as JSON."""
    out = {}
    for name, call in cases(large):
        times, figures, began = [], None, time.perf_counter()
        while len(times) < repeat or time.perf_counter() - began < least:
            start = time.perf_counter()
            figures = call()
            times.append(time.perf_counter() - start)
        out[name] = [times, repr(figures)]
    print(json.dumps(out))


def measured(threads, bench):
    env = {k: v for k, v in os.environ.items() if k != "TT_THREADS"}
    if threads == 1:
        env["TT_THREADS"] = "1"
    command = [sys.executable, __file__, "--child", "--repeat", str(bench.repeat), "--least", str(bench.least)]
    if bench.no_large:
        command.append("--no-large")
    proc = subprocess.run(command, env=env, capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def side_by_side(bench):
    """{case: (one thread, pool's choice)}: the median of every run of the
    rounds. Under load the best run only tells which found a core idle."""
    runs = {}
    for round in range(bench.rounds):
        for threads in (1, None) if round % 2 == 0 else (None, 1):  # neither always first
            for name, (seconds, figures) in measured(threads, bench).items():
                times, seen = runs.setdefault(name, ({1: [], None: []}, set()))
                times[threads] += seconds
                seen.add(figures)
    for name, (_, seen) in runs.items():
        assert len(seen) == 1, f"{name}: the figures differ between the settings"
    return {name: (statistics.median(times[1]), statistics.median(times[None])) for name, (times, _) in runs.items()}


class Load:
    """One copying process per core while it lasts."""

    def __enter__(self):
        self.processes = [subprocess.Popen([sys.executable, "-c", COPIER]) for _ in range(os.cpu_count() or 1)]
        time.sleep(1.0)  # the buffers allocated and the copies under way
        return self

    def __exit__(self, *exc):
        for p in self.processes:
            p.kill()
        for p in self.processes:
            p.wait()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--least", type=float, default=1.0, help="seconds of runs of each case in a round, at least")
    parser.add_argument("--no-load", action="store_true", help="leave the loaded machine out")
    parser.add_argument("--no-large", action="store_true", help=f"leave the {LARGE} out (seconds of work)")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    bench = parser.parse_args(argv)
    if bench.child:
        child(bench.repeat, bench.least, not bench.no_large)
        return
    print(f"Python {platform.python_version()} on {platform.machine()}, {os.cpu_count()} cores; median of "
          f"{bench.rounds} rounds of {bench.repeat} runs or {bench.least:g} s; 1 thread against the pool's choice")
    rows = {"as it is": side_by_side(bench)}
    if not bench.no_load:
        with Load():
            rows[f"{os.cpu_count()} copying"] = side_by_side(bench)
    print(f"{'case':>36}  {'machine':>11}  {'1 thread':>10}  {'pool':>10}  {'1 / pool':>8}")
    for machine, row in rows.items():
        for name, (one, pool) in row.items():
            print(f"{name:>36}  {machine:>11}  {one * 1e3:7.1f} ms  {pool * 1e3:7.1f} ms  {one / pool:7.2f}x")


if __name__ == "__main__":
    main()
