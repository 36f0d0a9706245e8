"""The offline analysis step of the main job: for the session's parameters,
the probability of reaching the goal and the search of the table's chip
values for the best base unit, with progress and the estimate per candidate;
then, per chip, the search's estimate beside the exact odds of the game it
simulates (offline) and of the session as the strategy plays it (live), and
the charts.

The table after the search is built from three lists, so that a further
figure per chip is one more entry in each: FIGURES (what is computed for an
admissible chip), COLUMNS (what is printed of it) and MARKS (which row each
label points at); CHARTS lists what is drawn, BASE_UNIT_SERIES the lines of
the base-unit chart.
"""

import concurrent.futures
import dataclasses
import functools
import math
import os
import pathlib

from demo import advice, files, live_odds

PREFIX = "[analysis]"


def percent(value):
    return f"{value:.2f}%" if math.isfinite(value) else str(value)


def run(args, workdir):
    import Twin_Tier

    if args.seed is not None:
        Twin_Tier.Odds_Sheet.seed(args.seed)
    advice.headline(args, PREFIX)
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
# Where the offline and the live figure of a chip part by more than this
# many points, the analysis says so in words.
GAP_POINTS = 1.0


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


def live_figures(row, args):
    import Twin_Tier

    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    try:
        row["live"] = live_odds.solve(row["base_unit"], args.balance, args.goal, args.max_loss, terms)
    except ValueError as e:
        row["live"] = None
        row["unsolved"].append(f"live odds not solved: {e}")


# Each adds its keys to the row of an admissible chip, in this order; a
# figure that cannot be had is None, with a line in row["unsolved"].
FIGURES = [interval_figures, exact_figures, live_figures]


def offline(row):
    """The chance of reaching the goal in the game the search simulates, in percent."""
    return 100 * row["exact"]["probability"]


def live(row):
    """The chance of "Won" in the session as the strategy plays it, in percent."""
    return 100 * row["live"]["outcomes"]["Won"]


@dataclasses.dataclass(frozen=True)
class Column:
    title: str
    width: int
    cell: object  # row -> text
    needs: str | None = None  # the figure without which the cell is "-"


COLUMNS = [
    Column("estimate", 8, lambda r: f"{r['estimate']:7.2f}%"),
    Column("95% interval", 17, lambda r: f"[{r['interval'][0]:6.2f}%, {r['interval'][1]:6.2f}%]"),
    Column("offline", 7, lambda r: f"{offline(r):6.2f}%", "exact"),
    Column("live", 7, lambda r: f"{live(r):6.2f}%", "live"),
    Column("spins", 8, lambda r: f"{r['exact']['expected_spins']:.1f}", "exact"),
    Column("staked", 9, lambda r: f"{r['exact']['expected_staked']:.2f}", "exact"),
    Column("loss", 7, lambda r: f"{r['exact']['expected_loss']:.2f}", "exact"),
]


def cell(column, row):
    return "-" if column.needs is not None and row.get(column.needs) is None else column.cell(row)


def best(figure, value):
    """Picks the row of the highest `value` among those that have `figure`; the first of equals."""
    def pick(rows, picked):
        return max((r for r in rows if r.get(figure)), key=value, default=None)

    return pick


# The labels a row can carry, each with what picks its row among the solved
# ones (`picked` is the search's pick, solved or not).
MARKS = [
    ("search's pick", lambda rows, picked: picked),
    ("offline best", best("exact", offline)),
    ("live best", best("live", live)),
]


def report(args, workdir, candidates, estimates, chosen):
    import Twin_Tier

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

    print(f"{PREFIX} per chip, the search's estimate (10,000 sessions, 95% Wilson interval) beside the exact odds "
          "of a fair single-zero wheel:")
    print(f"{PREFIX}   offline: the game the search simulates, with its expected spins, stakes and loss")
    print(f"{PREFIX}   live: the session as the strategy plays it ({live_odds.terms(args, Twin_Tier.Spin_Pilot)})")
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
    report_gaps(solved)
    report_picks(picked, dict(marked))
    advice.chart(args, workdir, PREFIX)
    folder = pathlib.Path(workdir) / "analysis"
    for draw in CHARTS:
        chart = draw(folder, solved, args)
        if chart:
            print(f"{PREFIX} chart: {chart}")


def report_gaps(rows):
    """A sentence for each chip whose offline figure misleads by more than GAP_POINTS."""
    both = [r for r in rows if r.get("exact") and r.get("live")]
    gaps = [r for r in both if abs(offline(r) - live(r)) > GAP_POINTS]
    for r in gaps:
        gap = live(r) - offline(r)
        print(f"{PREFIX} at base unit {r['base_unit']} the session you play reaches the goal {live(r):.2f}% of the "
              f"time, {abs(gap):.2f} points {'more' if gap > 0 else 'less'} than the offline {offline(r):.2f}%: "
              "the offline figure is for a simpler game than the one the session plays")
    if both and not gaps:
        print(f"{PREFIX} for every chip the offline figure is within {GAP_POINTS:g} point of the session's own")


def report_picks(picked, marked):
    best_offline, best_live = marked["offline best"], marked["live best"]
    if picked is not None and best_offline is not None and picked is not best_offline and picked.get("exact"):
        print(f"{PREFIX} the search's pick is {offline(best_offline) - offline(picked):.2f} points below the offline "
              f"best; its {picked['estimate']:.2f}% is one noisy draw, the exact figure is {offline(picked):.2f}%")
    elif picked is not None and picked.get("exact"):
        print(f"{PREFIX} the search's pick is the offline best; its true chance is {offline(picked):.2f}% "
              f"(the estimate said {picked['estimate']:.2f}%)")
    if best_live is None:
        return
    if picked is best_live:
        print(f"{PREFIX} it is also the best chip for the session you play: {live(picked):.2f}%")
    elif picked is not None and picked.get("live"):
        print(f"{PREFIX} for the session you play, base unit {best_live['base_unit']} is best at "
              f"{live(best_live):.2f}%, {live(best_live) - live(picked):.2f} points above the search's pick "
              f"({live(picked):.2f}%)")
    else:
        print(f"{PREFIX} for the session you play, base unit {best_live['base_unit']} is best at "
              f"{live(best_live):.2f}%")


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
    Series("offline, exact (the game the search simulates)", offline, {"fmt": "D--", "color": "tab:red"},
           needs="exact"),
    Series("live, exact (the session as it is played)", live, {"fmt": "s-", "color": "tab:green"}, needs="live"),
]


@functools.cache  # the missing library is told once, not once per chart
def figure_class():
    try:
        from matplotlib.figure import Figure
    except ImportError:
        print(f"{PREFIX} no chart: matplotlib is not installed (pip install '.[plot]')")
        return None
    return Figure


def save(figure, folder, name):
    """The chart in a new file: `name`, or the next free name after an earlier run's."""
    folder.mkdir(parents=True, exist_ok=True)
    file, path = files.create(folder, name)
    with file:
        figure.savefig(file, format=pathlib.Path(name).suffix[1:])
    return pathlib.Path(path)


def stakes(args):
    return f"balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}"


def draw_base_units(folder, rows, args):
    """Chance of reaching the goal against the base unit, one line per
    entry of BASE_UNIT_SERIES, as a PNG."""
    import Twin_Tier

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
    axes.set_title(f"{args.casino} / {args.table} in {args.currency}: {stakes(args)}\n"
                   f"live: {live_odds.terms(args, Twin_Tier.Spin_Pilot)}", fontsize=10)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=8)
    figure.tight_layout()
    return save(figure, folder, "base_units.png")


def session_title(args, terms):
    return (f"{args.casino} / {args.table} in {args.currency}: base unit {args.base_unit}, {stakes(args)}\n{terms}; "
            "fair single-zero wheel")


BARS = 60  # at most, in the chart of the final balance


def draw_final_balances(folder, rows, args):
    """The distribution of the final balance of the session about to be played."""
    import Twin_Tier

    solution, reason = live_odds.session(args, Twin_Tier.Spin_Pilot)
    if solution is None:
        print(f"{PREFIX} no chart of the final balance: {reason}")
        return None
    Figure = figure_class()
    if Figure is None:
        return None
    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    start, target, floor = round(args.balance, 2), args.balance + args.goal, args.balance - args.max_loss
    ends = [(b, 100 * p) for b, p in solution["final_balances"] if p > 0]
    # Bars a whole number of the balances' closest step wide, centred on the
    # balances, so that balances on an even grid fall evenly into the bars.
    balances = [b for b, _ in ends]
    low, high = min(balances + [start]), max(balances + [target])
    steps = [round(y - x, 2) for x, y in zip(balances, balances[1:])]
    step = min(steps, default=0.01) or 0.01
    width = step * max(1, math.ceil((high - low) / BARS / step))
    bins = math.floor((high - low) / width) + 1
    edges = [low - width / 2 + k * width for k in range(bins + 1)]
    figure = Figure(figsize=(9, 5), dpi=100)
    axes = figure.subplots()
    groups = [("at the goal or above", lambda b: b >= target, "tab:green"),
              ("above the start", lambda b: start < b < target, "tab:olive"),
              ("at the start", lambda b: b == start, "tab:gray"),
              ("below the start", lambda b: b < start, "tab:red")]
    stacked = [0.0] * bins
    for label, within, colour in groups:
        heights = [0.0] * bins
        for b, p in ends:
            if within(b):
                heights[min(bins - 1, int((b - edges[0]) // width))] += p
        if any(heights):
            axes.bar(edges[:-1], heights, width=width, align="edge", bottom=stacked, color=colour,
                     label=f"{label}: {sum(heights):.2f}%")
            stacked = [s + h for s, h in zip(stacked, heights)]
    pad = width
    axes.set_xlim(edges[0] - pad, edges[-1] + pad)
    # A loss limit the session cannot come near is left out.
    for n, (x, text, style) in enumerate([(start, "start", ":"), (target, "goal", "--"), (floor, "loss limit", "--")]):
        if edges[0] - pad <= x <= edges[-1] + pad:
            axes.axvline(x, color="black", linestyle=style, linewidth=0.8)
            axes.annotate(text, (x, 1), xycoords=("data", "axes fraction"), xytext=(3, -12 * (n + 1)),
                          textcoords="offset points", fontsize=8)
    axes.axvline(solution["expected_final_balance"], color="tab:blue", linewidth=1,
                 label=f"expected: {solution['expected_final_balance']:.2f}")
    axes.set_ylim(bottom=0)
    axes.set_xlabel(f"final balance ({args.currency})")
    axes.set_ylabel(f"probability per bar of {width:g} {args.currency} (%)")
    outcomes = ", ".join(f"{name} {100 * p:.2f}%" for name, p in solution["outcomes"].items())
    axes.set_title(f"Final balance of the session: {outcomes}\n" + session_title(args, terms), fontsize=10)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=8, loc="upper center")
    figure.tight_layout()
    return save(figure, folder, "final_balance.png")


GRID = 12  # goals by loss limits: 1/6 to twice the session's own, in sixths
GRID_STATES = 200_000  # another cell beyond this is drawn as missing: the chart stays quick


OWN = 5  # the place of six sixths on both axes: the session's own cell


def grid_values(amount):
    # Six sixths is the session's own amount, as given, so that its cell is its session.
    return [amount if k == OWN + 1 else round(amount * k / 6, 2) for k in range(1, GRID + 1)]


def heat_map_cells(args, terms, workers=None):
    """The live chance of "Won", in percent, over the grid, NaN where the
    solver refuses the cell (beyond GRID_STATES states, among others), and
    the solver's reasons; solved on `workers` threads (default: up to 8)."""
    goals, losses = grid_values(args.goal), grid_values(args.max_loss)
    reasons = set()

    def cell(goal, max_loss):
        # The session's own cell is solved as the session is, under the solver's full bound.
        own = (goal, max_loss) == (args.goal, args.max_loss)
        try:
            solution = live_odds.solve(args.base_unit, args.balance, goal, max_loss, terms,
                                       *([] if own else [GRID_STATES]))
            return 100 * solution["outcomes"]["Won"]
        except ValueError as e:
            reasons.add(str(e))
            return math.nan

    # The solver releases the interpreter's lock: the cells run side by side.
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers or min(8, os.cpu_count() or 1))
    try:
        futures = [[pool.submit(cell, g, m) for m in losses] for g in goals]
        pending = [f for row in futures for f in row]
        while pending:  # a timed wait, so that Ctrl+C is seen on every platform
            pending = list(concurrent.futures.wait(pending, timeout=0.2).not_done)
        values = [[f.result() for f in row] for row in futures]
    finally:
        pool.shutdown(wait=False, cancel_futures=True)  # Ctrl+C: the cells not yet started are dropped
    return goals, losses, values, sorted(reasons)


def draw_heat_map(folder, rows, args):
    """The live chance of "Won" over a grid of goals and loss limits, for
    the session's base unit, balance and settings."""
    import Twin_Tier

    Figure = figure_class()
    if Figure is None:
        return None
    import numpy
    from matplotlib import colormaps
    from matplotlib.patches import Rectangle

    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    goals, losses, values, reasons = heat_map_cells(args, terms)
    grid = numpy.ma.masked_invalid(numpy.array(values))
    missing = sum(not math.isfinite(v) for row in values for v in row)
    figure = Figure(figsize=(10, 8), dpi=100)
    axes = figure.subplots()
    colours = colormaps["viridis"].with_extremes(bad="lightgrey")
    # The colours span the figures in tens, so that a narrow range still shows.
    finite = grid.compressed()
    low = 10 * math.floor(finite.min() / 10) if finite.size else 0
    high = max(low + 10, 10 * math.ceil(finite.max() / 10)) if finite.size else 100
    image = axes.imshow(grid, origin="lower", cmap=colours, vmin=low, vmax=high, aspect="auto")
    for i, row in enumerate(values):
        for j, value in enumerate(row):
            if math.isfinite(value):
                axes.text(j, i, f"{value:.1f}", ha="center", va="center", fontsize=7,
                          color="black" if value > (low + high) / 2 else "white")
    axes.add_patch(Rectangle((OWN - 0.5, OWN - 0.5), 1, 1, fill=False, edgecolor="tab:red", linewidth=2))
    axes.set_xticks(range(len(losses)), [f"{m:g}" for m in losses], rotation=45)
    axes.set_yticks(range(len(goals)), [f"{g:g}" for g in goals])
    axes.set_xlabel(f"loss limit ({args.currency})")
    axes.set_ylabel(f"goal ({args.currency})")
    colour_bar = figure.colorbar(image, ax=axes)
    colour_bar.set_label('chance of "Won" (%)')
    note = f"; grey: {missing} cells not solved" if missing else ""
    axes.set_title(f'Chance of "Won" by goal and loss limit (red: this session){note}\n'
                   + session_title(args, terms), fontsize=10)
    figure.tight_layout()
    if missing:
        print(f"{PREFIX} heat map: {missing} of {GRID * GRID} cells not solved, drawn grey: " + "; ".join(reasons))
    return save(figure, folder, "live_goal_loss.png")


CHARTS = [draw_base_units, draw_final_balances, draw_heat_map]
