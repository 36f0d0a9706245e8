"""Exact solver benchmark.

For each chip of the table from 0.1 to 5 (balance 100, goal 20, loss limit
50), times side by side in one run the exact solve of that candidate and one
Twin_Tier_Percentage call (ten thousand simulated sessions on the stand-in
host's wheel), and prints the ratio. Each figure is the best of --repeat rounds.

    .venv/bin/python bench/exact.py [--repeat N]
"""

import argparse
import pathlib
import platform
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT / "bench"))  # when loaded from elsewhere, as the tests do

import Odds_Sheet  # noqa: E402
import Spin_Pilot  # noqa: E402
import Twin_Tier  # noqa: E402
import Twin_Tier_Odds  # noqa: E402
from timing import best_of  # noqa: E402

CASINO, TABLE, CURRENCY = "Lucky Harbor", "Penny", "EUR"
SESSION = (100, 20, 50)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args(argv)
    chips = [c for c in Spin_Pilot.get_base_units(CASINO, TABLE, CURRENCY) if 0.1 <= c <= 5]
    print(f"Python {platform.python_version()} on {platform.machine()}; chips {chips} of {TABLE} in {CURRENCY}; "
          f"balance, goal, loss limit {SESSION}; best of {args.repeat}")
    print(f"{'base unit':>9}  {'states':>7}  {'exact solve':>12}  {'Percentage':>11}  {'Percentage/solve':>16}")
    Odds_Sheet.seed(1)
    total_solve = total_percentage = 0.0
    for chip in chips:
        solve = best_of(args.repeat, lambda: Twin_Tier_Odds.solve(chip, *SESSION))  # noqa: B023 - timed in this round
        percentage = best_of(args.repeat, lambda: Twin_Tier.Twin_Tier_Percentage(chip, *SESSION, quiet=True))  # noqa: B023 - timed in this round
        states = Twin_Tier_Odds.solve(chip, *SESSION)["states"]
        total_solve += solve
        total_percentage += percentage
        print(f"{chip:>9}  {states:>7}  {solve * 1e3:9.3f} ms  {percentage * 1e3:8.1f} ms  {percentage / solve:15.0f}x")
    print(f"{'all':>9}  {'':>7}  {total_solve * 1e3:9.3f} ms  {total_percentage * 1e3:8.1f} ms  "
          f"{total_percentage / total_solve:15.0f}x")


if __name__ == "__main__":
    main()
