"""Ceiling and advice benchmark.

Ceiling: Twin_Tier_Odds.ceiling (best of --repeat) on the Penny table (Lucky
Harbor, EUR, smallest chip 0.1), for the default session (balance 100, goal
20, loss limit 50) with every bet and with two dozens only, and for balance
1000 / goal 200 / loss limit 500; for the default session side by side with
a plain-Python Gauss-Seidel value iteration of the same process, run once,
and their ratio.

Advice: the main job's whole advice step for the default session (the
player's live odds, the strategy's best settings over every base unit of
whole chips and reset limit 0 to 5, the two ceilings), solved afresh, side by
side with one 10,000-run estimate of the host's (Twin_Tier_Percentage) and
with the host's whole search over the table's chips
(Twin_Tier_Optimal_Base_Unit), and their ratios.

    .venv/bin/python bench/ceiling.py [--repeat N] [--no-reference]
"""

import argparse
import contextlib
import io
import pathlib
import platform
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT / "bench"))  # when loaded from elsewhere, as the tests do
sys.path.insert(0, str(ROOT / "tests"))  # the plain-Python model of the process
sys.path.insert(0, str(ROOT))  # the main job's advice

import Spin_Pilot  # noqa: E402
import Twin_Tier  # noqa: E402
import Twin_Tier_Odds  # noqa: E402
from support.ceiling_model import Lattice, value_iteration  # noqa: E402
from timing import best_of  # noqa: E402

CASINO, TABLE, CURRENCY = "Lucky Harbor", "Penny", "EUR"
LIMITS = Spin_Pilot.max_bets(CASINO, TABLE)
CHIP = min(Spin_Pilot.get_base_units(CASINO, TABLE, CURRENCY))
DEFAULT = (100, 20, 50)
CASES = [
    ("default, every bet", (*DEFAULT, LIMITS, CHIP, None)),
    ("default, two dozens", (*DEFAULT, LIMITS, CHIP, ["two dozens"])),
    ("1000 / 200 / 500, every bet", (1000, 200, 500, LIMITS, CHIP, None)),
]


def reference_ceiling(case):
    """The ceiling by plain-Python value iteration: the chance at the start."""
    lattice = Lattice(*case)
    return value_iteration(lattice)[lattice.room]


def ceiling_part(args):
    print(f"Ceiling: {CASINO} / {TABLE} in {CURRENCY}, limits {LIMITS}, smallest chip {CHIP}; "
          f"ceiling best of {args.repeat}, plain-Python value iteration once")
    print(f"{'session':>28}  {'states':>6}  {'ceiling':>10}  {'plain Python':>12}  {'ratio':>7}  {'probability':>11}")
    for name, case in CASES:
        got = Twin_Tier_Odds.ceiling(*case)
        native = best_of(args.repeat, lambda: Twin_Tier_Odds.ceiling(*case))  # noqa: B023 - timed in this round
        plain = ratio = "-"
        if not args.no_reference and case[:3] == DEFAULT:
            start = time.perf_counter()
            reference = reference_ceiling(case)
            elapsed = time.perf_counter() - start
            assert abs(reference - got["probability"]) < 1e-9, (reference, got["probability"])
            plain, ratio = f"{elapsed * 1000:.0f} ms", f"{elapsed / native:.0f}x"
        print(f"{name:>28}  {got['states']:>6}  {native * 1000:>7.2f} ms  {plain:>12}  {ratio:>7}  "
              f"{100 * got['probability']:>10.2f}%")


def advice_game():
    from demo import game, options

    return game.of(options.parse(["--balance", str(DEFAULT[0]), "--goal", str(DEFAULT[1]), "--max-loss",
                                  str(DEFAULT[2])]))


def whole_advice():
    """The advice step's figures, solved afresh."""
    from demo import figures

    return figures.for_session(advice_game(), "[bench]").advice


def advice_part(args):
    quiet = contextlib.redirect_stdout(io.StringIO())
    step = best_of(args.repeat, whole_advice)
    estimate_start = time.perf_counter()
    with quiet:
        Twin_Tier.Twin_Tier_Percentage(1, *DEFAULT, True)
    estimate = time.perf_counter() - estimate_start
    search_start = time.perf_counter()
    with contextlib.redirect_stdout(io.StringIO()):
        Twin_Tier.Twin_Tier_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, *DEFAULT)
    search = time.perf_counter() - search_start
    found = whole_advice()
    print(f"Advice for the default session: {len(found.settings)} settings solved; advice step best of "
          f"{args.repeat}, the host's estimate and search once")
    print(f"{'advice step':>28}  {step * 1000:>9.1f} ms")
    print(f"{'one 10,000-run estimate':>28}  {estimate * 1000:>9.1f} ms  ({estimate / step:.1f}x the advice step)")
    print(f"{'the host search, ' + str(len(Spin_Pilot.get_base_units(CASINO, TABLE, CURRENCY))) + ' chips':>28}  "
          f"{search * 1000:>9.1f} ms  ({search / step:.1f}x the advice step)")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--no-reference", action="store_true", help="leave the plain-Python value iteration out")
    args = parser.parse_args(argv)
    print(f"Python {platform.python_version()} on {platform.machine()}")
    ceiling_part(args)
    advice_part(args)


if __name__ == "__main__":
    main()
