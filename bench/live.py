"""Exact solver benchmark: the live session, and the two large offline chains.

Live: for each chip of the table (balance 100, goal 20, loss limit 50, the
settings "TT Static Dozen" 1, 3 / "TT Static Column" 1, 2 / 2), times side by
side in one run Twin_Tier_Odds.solve_live (best of --repeat) and --sessions
live sessions of the built Twin_Tier_Strategy on the simulated table, one
table set-up per seed, the session's pauses off and what it hands to the host
(record, series, e-mail) kept in memory; prints the ratio, and the sessions'
share of "Won" beside the exact figure.

Offline: the two large chains, solve(0.001, 100, 10, 50) and
solve(0.001, 400, 40, 200), each against the solver that solve replaced (plain
Gauss-Seidel sweeps in the order the states were found), run side by side and
stopped after --reference-budget seconds if it has not converged by then.
Needs the probe module, which bin/test builds.

    .venv/bin/python bench/live.py [--sessions N] [--repeat N] [--reference-budget S] [--no-offline]
"""

import argparse
import pathlib
import platform
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT / "bench"))  # when loaded from elsewhere, as the tests do
sys.path.insert(0, str(ROOT / "tests"))  # the quiet simulated table

import Spin_Pilot  # noqa: E402
import Twin_Tier_Odds  # noqa: E402
from support.quiet_table import STATIC, play, quiet_table  # noqa: E402
from timing import best_of  # noqa: E402

CASINO, TABLE, CURRENCY = "Lucky Harbor", "Penny", "EUR"
SESSION = (100, 20, 50)
RESET_ON_WINS = 2
SETTINGS = [*STATIC, RESET_ON_WINS]
LARGE = [(0.001, 100, 10, 50), (0.001, 400, 40, 200)]


def live_sessions(base_unit, sessions):
    """Plays `sessions` live sessions; their outcomes and the time they took."""
    with quiet_table() as handed:
        start = time.perf_counter()
        play(sessions, CASINO, TABLE, CURRENCY, base_unit, *SESSION, SETTINGS)
        elapsed = time.perf_counter() - start
    return [record[7] for record in handed["records"]], elapsed


def live_part(args):
    table_max = Spin_Pilot.max_bets(CASINO, TABLE)[5]
    chips = Spin_Pilot.get_base_units(CASINO, TABLE, CURRENCY)
    smallest = min(chips)
    print(f"Live session: {CASINO} / {TABLE} in {CURRENCY}, chips {chips}, table maximum {table_max}; balance, goal, "
          f"loss limit {SESSION}; reset_on_wins {RESET_ON_WINS}; solve_live best of {args.repeat}, "
          f"{args.sessions} live sessions once")
    print(f"{'base unit':>9}  {'states':>7}  {'solve_live':>11}  {'sessions':>9}  {'sessions/solve':>14}  "
          f"{'Won: exact':>10}  {'sessions':>8}")
    for chip in chips:
        solve = lambda: Twin_Tier_Odds.solve_live(chip, *SESSION, RESET_ON_WINS, table_max, smallest)  # noqa: E731, B023 - solved in this round
        exact = solve()
        solved = best_of(args.repeat, solve)
        outcomes, played = live_sessions(chip, args.sessions)
        won = outcomes.count("Won") / len(outcomes)
        print(f"{chip:>9}  {exact['states']:>7}  {solved * 1e3:8.3f} ms  {played:7.2f} s  {played / solved:13.0f}x  "
              f"{exact['outcomes']['Won']:10.4f}  {won:8.4f}")


def offline_part(args):
    try:
        import _twin_tier_probe as probe
    except ImportError:
        print("Offline: skipped, the probe module is missing (bin/test builds it)")
        return
    print(f"Offline: the two large chains, solve against the plain sweeps it replaced (stopped after "
          f"{args.reference_budget:g} s if not converged)")
    print(f"{'session':>24}  {'states':>7}  {'solve':>8}  {'plain sweeps':>20}  {'plain/solve':>11}  "
          f"{'|difference|':>12}")
    for session in LARGE:
        solved, result = float("inf"), None
        for _ in range(args.repeat):
            start = time.perf_counter()
            result = Twin_Tier_Odds.solve(*session)
            solved = min(solved, time.perf_counter() - start)
        start = time.perf_counter()
        plain = probe.plain_solve(*map(float, session), float(args.reference_budget))
        swept = time.perf_counter() - start
        name = "solve" + repr(session)
        if plain["converged"]:
            reference = f"{swept:7.2f} s, {plain['sweeps']:>6} sweeps"
            ratio = f"{swept / solved:10.1f}x"
            difference = f"{abs(plain['probability'] - result['probability']):12.1e}"
        else:
            reference = f"> {swept:5.0f} s, unfinished"
            ratio = f">{swept / solved:9.1f}x"
            difference = "-"
        print(f"{name:>24}  {result['states']:>7}  {solved:6.2f} s  {reference:>20}  {ratio:>11}  {difference:>12}")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sessions", type=int, default=10000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--reference-budget", type=float, default=120.0)
    parser.add_argument("--no-offline", dest="offline", action="store_false")
    args = parser.parse_args(argv)
    print(f"Python {platform.python_version()} on {platform.machine()}")
    live_part(args)
    if args.offline:
        offline_part(args)


if __name__ == "__main__":
    main()
