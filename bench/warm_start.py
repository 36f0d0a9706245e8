"""Warm start benchmark.

Times side by side in one run: `bin/demo --help` while the install in .venv
is current (the stamp check, then the main job's help); the main job's help
run straight from the venv, without the check; and, unless --no-rebuild,
building the project's wheel as every start of the main job used to before
answering. Each figure is the best of --repeat rounds.

    .venv/bin/python bench/warm_start.py [--repeat N] [--no-rebuild]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
VENV = ROOT / ".venv"


def best_of(repeat, command, **kwargs):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, cwd=ROOT, **kwargs)
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-rebuild", action="store_true", help="leave out the wheel build")
    args = parser.parse_args(argv)
    python = str(VENV / "bin" / "python")
    status = subprocess.run([python, str(ROOT / "bin" / "_build_stamp.py"), "status", str(VENV), "plot"]).returncode
    if status != 0:
        sys.exit("the install in .venv is not current: run bin/demo --help once first")
    env = dict(os.environ, PYTHONPATH=str(ROOT))
    warm = best_of(args.repeat, [str(ROOT / "bin" / "demo"), "--help"])
    bare = best_of(args.repeat, [python, "-m", "demo.main", "--help"], env=env)
    print(f"best of {args.repeat}")
    print(f"{'bin/demo --help, install current':<40} {warm * 1e3:9.1f} ms")
    print(f"{'python -m demo.main --help':<40} {bare * 1e3:9.1f} ms   warm start / bare: {warm / bare:5.2f}x")
    if not args.no_rebuild:
        with tempfile.TemporaryDirectory() as wheels:
            rebuild = best_of(1, [python, "-m", "pip", "wheel", "--quiet", "--no-deps", ".", "-w", wheels],
                              stderr=subprocess.DEVNULL)
        print(f"{'wheel build, as every start did before':<40} {rebuild * 1e3:9.1f} ms   "
              f"rebuild / warm start: {rebuild / warm:5.0f}x")


if __name__ == "__main__":
    main()
