"""The offline analysis step of the main job: for the session's parameters,
the probability of reaching the goal and the search of the table's chip
values for the best base unit, with progress and the estimate per candidate.

The session step may already define the shared options (base unit, balance,
goal, loss limit, casino, table, currency, seed); this step then reads the
same values instead of adding its own.
"""

import argparse
import math
import pathlib

PREFIX = "[analysis]"


def number(text):
    """An int when the text is one, else a float: the module takes both."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def positive_number(text):
    value = number(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be greater than 0, not {text}")
    return value


OPTIONS = [
    ("--base-unit", dict(type=positive_number, default=1, help="stake unit of the session (default: 1)")),
    ("--balance", dict(type=number, default=100, help="initial balance (default: 100)")),
    ("--goal", dict(type=number, default=20, help="profit goal (default: 20)")),
    ("--max-loss", dict(type=number, default=50, help="loss limit (default: 50)")),
    ("--casino", dict(default="Demo Casino", help="casino identifier handed to the host")),
    ("--table", dict(default="Demo Table", help="table identifier handed to the host")),
    ("--currency", dict(default="USD", help="currency identifier handed to the host")),
    ("--seed", dict(type=int, default=None, help="seed for the simulated wheel (default: unseeded)")),
]


def add_arguments(parser):
    for flag, settings in OPTIONS:
        try:
            parser.add_argument(flag, **settings)
        except argparse.ArgumentError:
            pass  # an earlier step defines it: one value serves both steps


def admissible(base_unit, initial_balance, goal, max_loss):
    """The search's own test, repeated here only to label the candidates it skips."""
    return base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss


def percent(value):
    return f"{value:.2f}%" if math.isfinite(value) else str(value)


def run(args, workdir):
    import Twin_Tier

    if args.seed is not None:
        Twin_Tier.Odds_Sheet.seed(args.seed)
    session = (args.base_unit, args.balance, args.goal, args.max_loss)
    print(f"{PREFIX} goal probability for base unit {args.base_unit}, balance {args.balance}, "
          f"goal {args.goal}, loss limit {args.max_loss}")
    probability = Twin_Tier.Twin_Tier_Percentage(*session)
    print(f"{PREFIX}   {percent(probability)} of the simulated sessions reach the goal")

    candidates = list(Twin_Tier.Spin_Pilot.get_base_units(args.casino, args.table, args.currency))
    print(f"{PREFIX} optimal base unit among {len(candidates)} chip values of {args.table}: "
          + ", ".join(map(str, candidates)))
    pending = iter(enumerate(candidates, 1))

    def skip_inadmissible(until=None):
        # The search estimates only admissible candidates; name the others as it passes them.
        for position, candidate in pending:
            if candidate is until or candidate == until:
                return position
            print(f"{PREFIX}   {position}/{len(candidates)} {candidate}: not admissible "
                  f"(above the goal, the balance or the loss limit), {percent(0.0)}")
        return None

    own_percentage = Twin_Tier.Twin_Tier_Percentage
    estimates = {}  # position among the candidates -> the search's estimate

    def reporting_percentage(base_unit, initial_balance, goal, max_loss, quiet):
        position = skip_inadmissible(until=base_unit)
        print(f"{PREFIX}   {position}/{len(candidates)} {base_unit}: estimating ...", end=" ", flush=True)
        estimate = own_percentage(base_unit, initial_balance, goal, max_loss, quiet)
        print(percent(estimate), flush=True)
        estimates[position] = estimate
        return estimate

    # The command, not the module, shows the progress: for the search the
    # namespace binds a reporting wrapper around the module's own estimate.
    Twin_Tier.Twin_Tier_Percentage = reporting_percentage
    try:
        chosen, best = Twin_Tier.Twin_Tier_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss)
    finally:
        Twin_Tier.Twin_Tier_Percentage = own_percentage
    skip_inadmissible()
    print(f"{PREFIX} optimal base unit: {chosen} ({percent(best)})")
    report_exact(args, workdir, candidates, estimates, chosen)


# ---- The honest figures: the exact odds beside each estimate. ----

RUNS = 10_000  # sessions behind each estimate of the search
Z95 = 1.959963984540054


def wilson(estimate_percent, runs=RUNS, z=Z95):
    """The 95% Wilson score interval, in percent, of an estimate from `runs` sessions."""
    p = estimate_percent / 100
    denominator = 1 + z * z / runs
    centre = (p + z * z / (2 * runs)) / denominator
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / denominator
    return 100 * max(0.0, centre - half), 100 * min(1.0, centre + half)


def report_exact(args, workdir, candidates, estimates, chosen):
    import Twin_Tier_Odds

    rows = []
    for position, candidate in enumerate(candidates, 1):
        row = {"position": position, "base_unit": candidate, "estimate": estimates.get(position)}
        if row["estimate"] is not None:
            row["interval"] = wilson(row["estimate"])
            row["exact"] = Twin_Tier_Odds.solve(candidate, args.balance, args.goal, args.max_loss)
        rows.append(row)
    solved = [r for r in rows if "exact" in r]
    exact_best = max(solved, key=lambda r: r["exact"]["probability"], default=None)  # first of equals
    picked = next((r for r in rows if r["base_unit"] is chosen), None)

    print(f"{PREFIX} estimate (10,000 sessions, 95% Wilson interval) against the exact odds of a fair "
          "single-zero wheel:")
    print(f"{PREFIX}   {'base unit':>9}  {'estimate':>8}  {'95% interval':>17}  {'exact':>7}  "
          f"{'spins':>8}  {'staked':>9}  {'loss':>7}")
    for r in rows:
        marks = []
        if r is picked:
            marks.append("search's pick")
        if r is exact_best:
            marks.append("exact best")
        mark = f"  <- {', '.join(marks)}" if marks else ""
        if "exact" not in r:
            print(f"{PREFIX}   {str(r['base_unit']):>9}  not admissible{mark}")
            continue
        e, (low, high) = r["exact"], r["interval"]
        print(f"{PREFIX}   {str(r['base_unit']):>9}  {r['estimate']:7.2f}%  [{low:6.2f}%, {high:6.2f}%]  "
              f"{100 * e['probability']:6.2f}%  {e['expected_spins']:8.1f}  {e['expected_staked']:9.2f}  "
              f"{e['expected_loss']:7.2f}{mark}")
    if picked is not None and exact_best is not None and picked is not exact_best and "exact" in picked:
        gap = 100 * (exact_best["exact"]["probability"] - picked["exact"]["probability"])
        print(f"{PREFIX} the search's pick is {gap:.2f} points below the exact best; its "
              f"{picked['estimate']:.2f}% is one noisy draw, the exact figure is "
              f"{100 * picked['exact']['probability']:.2f}%")
    elif picked is not None and "exact" in picked:
        print(f"{PREFIX} the search's pick is the exact best; its true chance is "
              f"{100 * picked['exact']['probability']:.2f}% (the estimate said {picked['estimate']:.2f}%)")
    chart = draw_chart(pathlib.Path(workdir) / "analysis", solved, args)
    if chart:
        print(f"{PREFIX} chart: {chart}")


def draw_chart(folder, rows, args):
    """Success probability against base unit, estimates with their intervals
    beside the exact odds, as a PNG; None without matplotlib or rows."""
    if not rows:
        return None
    try:
        from matplotlib.figure import Figure
    except ImportError:
        print(f"{PREFIX} no chart: matplotlib is not installed (pip install '.[plot]')")
        return None
    units = [float(r["base_unit"]) for r in rows]
    estimates = [r["estimate"] for r in rows]
    lows = [r["estimate"] - r["interval"][0] for r in rows]
    highs = [r["interval"][1] - r["estimate"] for r in rows]
    exact = [100 * r["exact"]["probability"] for r in rows]
    figure = Figure(figsize=(8, 4.5), dpi=100)
    axes = figure.subplots()
    axes.errorbar(units, estimates, yerr=[lows, highs], fmt="o", capsize=4, label="estimate, 95% Wilson interval")
    axes.plot(units, exact, "D--", color="tab:red", label="exact (fair single-zero wheel)")
    if len(set(units)) > 1 and min(units) > 0:
        axes.set_xscale("log")
    axes.set_xticks(units, [str(r["base_unit"]) for r in rows])
    axes.set_xlabel("base unit")
    axes.set_ylabel("chance of reaching the goal (%)")
    axes.set_title(f"Balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    axes.grid(True, alpha=0.3)
    axes.legend()
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "base_units.png"
    figure.savefig(path)
    return path
