"""Offline analysis benchmark.

Times, side by side in one run and on the same spins:
  (a) Twin_Tier_Percentage,
  (b) the same number of spin_wheel calls alone, looked up the same way in a
      plain loop: the floor no implementation can beat,
  (c) a plain-Python implementation of the same algorithm,
for realistic sessions, once with the stand-in host's spin_wheel and once
with a C-level spin_wheel (the bound __next__ of an itertools.cycle over
pre-drawn pockets), then the whole Twin_Tier_Optimal_Base_Unit search.
Each figure is the best of --repeat rounds.

    .venv/bin/python bench/offline.py [--repeat N]
"""

import argparse
import contextlib
import itertools
import pathlib
import platform
import random
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT / "tests"))  # the plain-Python models

import Odds_Sheet  # noqa: E402
import Spin_Pilot  # noqa: E402
import Twin_Tier  # noqa: E402
from support import reference  # noqa: E402

CASES = [(1, 100, 20, 50), (0.5, 100, 50, 100)]
SEARCH = ("Lucky Harbor", "Penny", "EUR", 100, 20, 50)
SEED = 20240605
POCKETS = 1_000_003

# ---- The plain-Python implementation, written as the host language would;
# one session is the tests' model, reference.simulator. Odds_Sheet is this
# module's global, rebound to the wheel being measured.


def plain_percentage(base_unit, initial_balance, goal, max_loss, quiet=False):
    if not quiet:
        print("Please wait while calculating the probability ...")
    result = 0
    repetition = 10000
    for _ in range(repetition):
        if reference.simulator(base_unit, initial_balance, goal, max_loss, Odds_Sheet) == "yes":
            result += 1
    return (result * 100) / repetition


def plain_optimal_base_unit(casino, table, currency, initial_balance, goal, max_loss):
    print("Please wait while calculating the optimal base unit ...")
    quiet = True
    percentages = []
    base_units = Spin_Pilot.get_base_units(casino, table, currency)
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(plain_percentage(base_unit, initial_balance, goal, max_loss, quiet))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage


# ---- Wheels: each `fresh()` starts the same sequence of spins again.


class StandInWheel:
    label = "stand-in Odds_Sheet.spin_wheel (Python, randint's draw)"

    def fresh(self):
        Odds_Sheet.seed(SEED)
        return Odds_Sheet


class CLevelWheel:
    label = "C-level spin_wheel (itertools.cycle(...).__next__)"

    def __init__(self):
        rng = random.Random(SEED)
        self.pockets = [rng.randint(0, 36) for _ in range(POCKETS)]

    def fresh(self):
        sheet = types.ModuleType("Odds_Sheet")
        sheet.spin_wheel = itertools.cycle(self.pockets).__next__
        return sheet


@contextlib.contextmanager
def wheel_bound(sheet):
    """Binds `sheet` as Odds_Sheet for both implementations."""
    saved = Twin_Tier.Odds_Sheet
    Twin_Tier.Odds_Sheet = sheet
    globals()["Odds_Sheet"] = sheet
    try:
        yield
    finally:
        Twin_Tier.Odds_Sheet = saved
        globals()["Odds_Sheet"] = saved


def counted(sheet):
    """A module whose spin_wheel counts the calls it passes on."""
    counter = types.ModuleType("Odds_Sheet")
    counter.calls = 0
    spin = sheet.spin_wheel

    def spin_wheel():
        counter.calls += 1
        return spin()

    counter.spin_wheel = spin_wheel
    return counter


def spins_alone(n):
    for _ in itertools.repeat(None, n):
        Twin_Tier.Odds_Sheet.spin_wheel()


def timed(wheel, fn, *args):
    with wheel_bound(wheel.fresh()):
        start = time.perf_counter()
        value = fn(*args)
        return time.perf_counter() - start, value


def measure_case(wheel, case, repeat):
    with wheel_bound(counted(wheel.fresh())):
        Twin_Tier.Twin_Tier_Percentage(*case, True)
        spins = Twin_Tier.Odds_Sheet.calls
    best = {"a": float("inf"), "b": float("inf"), "c": float("inf")}
    results = set()
    for _ in range(repeat):
        seconds, native = timed(wheel, Twin_Tier.Twin_Tier_Percentage, *case, True)
        best["a"] = min(best["a"], seconds)
        best["b"] = min(best["b"], timed(wheel, spins_alone, spins)[0])
        seconds, plain = timed(wheel, plain_percentage, *case, True)
        best["c"] = min(best["c"], seconds)
        results.add((native, plain))
    return spins, best, results


def verdict(value, target, at_most):
    ok = value <= target if at_most else value >= target
    sign = "<=" if at_most else ">="
    if ok:
        return f"(target {sign} {target}: met)"
    return f"(target {sign} {target}: missed by {abs(value - target) / target:.0%})"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=3, help="rounds per figure, best kept (default 3)")
    args = parser.parse_args(argv)

    print(f"Python {platform.python_version()} on {platform.platform()}; best of {args.repeat} rounds")
    wheels = [StandInWheel(), CLevelWheel()]
    for case in CASES:
        print(f"\nbase unit {case[0]}, balance {case[1]}, goal {case[2]}, loss limit {case[3]}")
        for wheel in wheels:
            spins, best, results = measure_case(wheel, case, args.repeat)
            a, b, c = best["a"], best["b"], best["c"]
            native, plain = next(iter(results))
            agreement = "plain Python agrees" if results == {(native, native)} else f"MISMATCH {sorted(results)}"
            print(f"  {wheel.label}: {spins:,} spins per run, estimate {native}% ({agreement})")
            print(f"    (a) Twin_Tier_Percentage       {a:8.3f} s")
            print(f"    (b) spin_wheel calls alone     {b:8.3f} s")
            print(f"    (c) plain-Python implementation{c:8.3f} s")
            ab_target = 1.10 if isinstance(wheel, StandInWheel) else None
            ca_target = 3.5 if isinstance(wheel, StandInWheel) else 15
            ab_note = verdict(a / b, ab_target, at_most=True) if ab_target else "(no target)"
            print(f"    a/b = {a / b:6.2f}  {ab_note}")
            print(f"    c/a = {c / a:6.2f}  {verdict(c / a, ca_target, at_most=False)}")

    chips = Spin_Pilot.get_base_units(*SEARCH[:3])
    print(f"\nTwin_Tier_Optimal_Base_Unit over {chips}, balance {SEARCH[3]}, goal {SEARCH[4]}, loss limit {SEARCH[5]}")
    for wheel in wheels:
        with contextlib.redirect_stdout(None):
            native_s, native = timed(wheel, Twin_Tier.Twin_Tier_Optimal_Base_Unit, *SEARCH)
            plain_s, plain = timed(wheel, plain_optimal_base_unit, *SEARCH)
        print(f"  {wheel.label}:")
        print(f"    Twin_Tier_Optimal_Base_Unit {native_s:8.3f} s -> {native}")
        print(f"    plain-Python implementation {plain_s:8.3f} s -> {plain}   ratio {plain_s / native_s:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
