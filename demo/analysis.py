"""The offline analysis step of the main job: for the session's parameters,
the probability of reaching the goal and the search of the table's chip
values for the best base unit, with progress and the estimate per candidate;
then, per chip, the search's estimate beside the exact odds, and the charts.

The table after the search is built from three lists, so that a further
figure per chip is one more entry in each: FIGURES (what is computed for an
admissible chip), COLUMNS (what is printed of it) and MARKS (which row each
label points at); CHARTS lists what is drawn from the same rows.
"""

import dataclasses
import math
import pathlib

PREFIX = "[analysis]"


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
    report(args, workdir, candidates, estimates, chosen)


# ---- The honest figures beside each estimate. ----

RUNS = 10_000  # sessions behind each estimate of the search
Z95 = 1.959963984540054


def wilson(estimate_percent, runs=RUNS, z=Z95):
    """The 95% Wilson score interval, in percent, of an estimate from `runs` sessions."""
    p = estimate_percent / 100
    denominator = 1 + z * z / runs
    centre = (p + z * z / (2 * runs)) / denominator
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / denominator
    return 100 * max(0.0, centre - half), 100 * min(1.0, centre + half)


def interval_figures(row, args):
    row["interval"] = wilson(row["estimate"])


def exact_figures(row, args):
    import Twin_Tier_Odds

    try:
        row["exact"] = Twin_Tier_Odds.solve(row["base_unit"], args.balance, args.goal, args.max_loss)
    except ValueError as e:  # a chain beyond the solver's bound: the estimate stands alone
        row["exact"] = None
        row["unsolved"].append(f"exact odds not solved: {e}")


# Each adds its keys to the row of an admissible chip, in this order; a
# figure that cannot be had is None, with a line in row["unsolved"].
FIGURES = [interval_figures, exact_figures]


@dataclasses.dataclass(frozen=True)
class Column:
    title: str
    width: int
    cell: object  # row -> text
    needs: str | None = None  # the figure without which the cell is "-"


COLUMNS = [
    Column("estimate", 8, lambda r: f"{r['estimate']:7.2f}%"),
    Column("95% interval", 17, lambda r: f"[{r['interval'][0]:6.2f}%, {r['interval'][1]:6.2f}%]"),
    Column("exact", 7, lambda r: f"{100 * r['exact']['probability']:6.2f}%", "exact"),
    Column("spins", 8, lambda r: f"{r['exact']['expected_spins']:.1f}", "exact"),
    Column("staked", 9, lambda r: f"{r['exact']['expected_staked']:.2f}", "exact"),
    Column("loss", 7, lambda r: f"{r['exact']['expected_loss']:.2f}", "exact"),
]


def cell(column, row):
    return "-" if column.needs is not None and row.get(column.needs) is None else column.cell(row)


def exact_best(rows, picked):
    solved = [r for r in rows if r.get("exact")]
    return max(solved, key=lambda r: r["exact"]["probability"], default=None)  # the first of equals


# The labels a row can carry, each with what picks its row among the solved
# ones (`picked` is the search's pick, solved or not).
MARKS = [
    ("search's pick", lambda rows, picked: picked),
    ("exact best", exact_best),
]


def report(args, workdir, candidates, estimates, chosen):
    rows = []
    for position, candidate in enumerate(candidates, 1):
        row = {"position": position, "base_unit": candidate, "estimate": estimates.get(position), "unsolved": []}
        if row["estimate"] is not None:
            for figure in FIGURES:
                figure(row, args)
        rows.append(row)
    solved = [r for r in rows if r["estimate"] is not None]
    picked = next((r for r in rows if r["base_unit"] is chosen), None)
    marked = [(label, pick(solved, picked)) for label, pick in MARKS]

    print(f"{PREFIX} estimate (10,000 sessions, 95% Wilson interval) against the exact odds of a fair "
          "single-zero wheel:")
    print(f"{PREFIX}   {'base unit':>9}  " + "  ".join(f"{c.title:>{c.width}}" for c in COLUMNS))
    for r in rows:
        labels = [label for label, row in marked if row is r]
        mark = f"  <- {', '.join(labels)}" if labels else ""
        if r["estimate"] is None:
            print(f"{PREFIX}   {str(r['base_unit']):>9}  not admissible{mark}")
            continue
        cells = "  ".join(f"{cell(c, r):>{c.width}}" for c in COLUMNS)
        print(f"{PREFIX}   {str(r['base_unit']):>9}  {cells}{mark}")
        for line in r["unsolved"]:
            print(f"{PREFIX}   {'':>9}  {line}")
    best = dict(marked)["exact best"]
    if picked is not None and best is not None and picked is not best and picked.get("exact"):
        gap = 100 * (best["exact"]["probability"] - picked["exact"]["probability"])
        print(f"{PREFIX} the search's pick is {gap:.2f} points below the exact best; its "
              f"{picked['estimate']:.2f}% is one noisy draw, the exact figure is "
              f"{100 * picked['exact']['probability']:.2f}%")
    elif picked is not None and picked.get("exact"):
        print(f"{PREFIX} the search's pick is the exact best; its true chance is "
              f"{100 * picked['exact']['probability']:.2f}% (the estimate said {picked['estimate']:.2f}%)")
    folder = pathlib.Path(workdir) / "analysis"
    for draw in CHARTS:
        chart = draw(folder, solved, args)
        if chart:
            print(f"{PREFIX} chart: {chart}")


# ---- Charts: each draws from the solved rows, or gives None. ----


@dataclasses.dataclass(frozen=True)
class Series:
    label: str
    value: object  # row -> percent
    style: dict
    interval: object = None  # row -> (low, high) in percent, drawn as error bars
    needs: str | None = None  # the figure without which the row has no point


# The lines of the base-unit chart.
BASE_UNIT_SERIES = [
    Series("estimate, 95% Wilson interval", lambda r: r["estimate"], {"fmt": "o", "capsize": 4},
           interval=lambda r: r["interval"]),
    Series("exact (fair single-zero wheel)", lambda r: 100 * r["exact"]["probability"],
           {"fmt": "D--", "color": "tab:red"}, needs="exact"),
]


def figure_class():
    try:
        from matplotlib.figure import Figure
    except ImportError:
        print(f"{PREFIX} no chart: matplotlib is not installed (pip install '.[plot]')")
        return None
    return Figure


def draw_base_units(folder, rows, args):
    """Chance of reaching the goal against the base unit, one line per
    entry of BASE_UNIT_SERIES, as a PNG."""
    if not rows:
        return None
    Figure = figure_class()
    if Figure is None:
        return None
    units = [float(r["base_unit"]) for r in rows]
    figure = Figure(figsize=(8, 4.5), dpi=100)
    axes = figure.subplots()
    for series in BASE_UNIT_SERIES:
        shown = [(u, r) for u, r in zip(units, rows) if series.needs is None or r.get(series.needs) is not None]
        if not shown:
            continue
        values = [series.value(r) for _, r in shown]
        error = None
        if series.interval is not None:
            error = [[v - series.interval(r)[0] for v, (_, r) in zip(values, shown)],
                     [series.interval(r)[1] - v for v, (_, r) in zip(values, shown)]]
        axes.errorbar([u for u, _ in shown], values, yerr=error, label=series.label, **series.style)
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


CHARTS = [draw_base_units]
