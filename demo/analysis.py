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
import io
import math
import os
import pathlib
import time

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
    progress = Progress(Twin_Tier)
    with progress:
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
        progress.inline = True
        with progress:
            estimate = own_percentage(base_unit, initial_balance, goal, max_loss, quiet)
        if progress.told:  # the line was broken by the progress: the figure gets its own
            print(f"{PREFIX}   {position}/{len(candidates)} {base_unit}: {percent(estimate)}", flush=True)
        else:
            print(percent(estimate), flush=True)
        progress.inline = False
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


RUNS = 10_000  # sessions behind each estimate of the search
PROGRESS_EVERY = 5.0  # seconds between the progress lines of long work


class Progress:
    """While it is entered, counts the sessions an estimate simulates, through
    the name the module looks its simulator up by at every run, and every
    PROGRESS_EVERY seconds says how far the estimate has come; so a long
    estimate is never silent, and a quick one prints nothing more."""

    CHECK = 250  # sessions between looks at the clock

    def __init__(self, module):
        self.module = module
        self.inline = False  # a line waits for its figure
        self.told = False

    def __enter__(self):
        self.own = self.module.Twin_Tier_Simulator
        self.count, self.told = 0, False
        self.started = self.last = time.monotonic()

        def counting(*session):
            self.count += 1
            if self.count % self.CHECK == 0 and time.monotonic() - self.last >= PROGRESS_EVERY:
                self.tell()
            return self.own(*session)

        self.module.Twin_Tier_Simulator = counting
        return self

    def tell(self):
        self.last = time.monotonic()
        start = "\n" if self.inline and not self.told else ""
        print(f"{start}{PREFIX}     ... {self.count:,} of {RUNS:,} sessions simulated "
              f"({self.last - self.started:.0f} s)", flush=True)
        self.told = True

    def __exit__(self, *exc):
        self.module.Twin_Tier_Simulator = self.own


# ---- The honest figures beside each estimate. ----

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
        row["unsolved"].append(f"exact odds not solved: {live_odds.why(e)}")


def live_figures(row, args):
    import Twin_Tier

    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    try:
        row["live"] = live_odds.solve(row["base_unit"], args.balance, args.goal, args.max_loss, terms)
    except ValueError as e:
        row["live"] = None
        row["unsolved"].append(f"live odds not solved: {live_odds.why(e)}")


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


# A figure below this many percent prints as 0.00%: no chip is best at that.
SHOWN = 0.005


def best(figure, value):
    """Picks the row of the highest `value` among those that have `figure`;
    the first of equals, and none when even the highest prints as 0.00%."""
    def pick(rows, picked):
        top = max((r for r in rows if r.get(figure)), key=value, default=None)
        return top if top is not None and value(top) >= SHOWN else None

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
    if picked is not None:
        picked["picked"] = True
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
    report_gaps(solved, live_odds.terms(args, Twin_Tier.Spin_Pilot))
    report_picks(picked, dict(marked), solved)
    advice.chart(args, workdir, PREFIX)
    folder = pathlib.Path(workdir) / "analysis"
    for draw in CHARTS:
        chart = draw(folder, solved, args)
        if chart:
            print(f"{PREFIX} chart: {chart}")


def shortfall(row, terms):
    """Why the session played falls short of the offline game at this chip,
    as a player reads it."""
    solution = row["live"]
    if solution["expected_spins"] == 0:
        return "no spin is played: the first stake, two base units, is more than the loss limit allows"
    if live_odds.table_limit_stops_most(solution):
        return (f"the table's limit of {terms.table_max} on one dozen or column stops "
                f"{100 * live_odds.table_stops(solution):.2f}% of the sessions "
                "you play before the goal or the loss limit (the doubled stake passes it; outcomes \"Table Limit\" "
                "and \"Tied\"), a stop the offline game does not have")
    return "the offline figure is for a simpler game than the one the session plays"


def report_gaps(rows, terms):
    """A sentence for each chip whose offline figure misleads by more than
    GAP_POINTS; a claim about the others only for the chips it covers."""
    both = [r for r in rows if r.get("exact") and r.get("live")]
    gaps = [r for r in both if abs(offline(r) - live(r)) > GAP_POINTS]
    for r in gaps:
        gap = live(r) - offline(r)
        print(f"{PREFIX} at base unit {r['base_unit']} the session you play reaches the goal {live(r):.2f}% of the "
              f"time, {abs(gap):.2f} points {'more' if gap > 0 else 'less'} than the offline {offline(r):.2f}%: "
              + shortfall(r, terms))
    lacking = [str(r["base_unit"]) for r in rows if r not in both]
    if both and not gaps:
        chips = "every chip" if not lacking else f"the {len(both)} chips with both exact figures"
        print(f"{PREFIX} for {chips} the offline figure is within {GAP_POINTS:g} point of the session's own")
    if lacking:
        print(f"{PREFIX} not compared, an exact figure is missing (see its row): base unit " + ", ".join(lacking))


def report_picks(picked, marked, rows):
    best_offline, best_live = marked["offline best"], marked["live best"]
    for figure, name, top in (("exact", "offline", best_offline), ("live", "live", best_live)):
        if top is None and any(r.get(figure) for r in rows):
            print(f"{PREFIX} no chip is best {name}: every solved {name} figure is below {SHOWN:g}%, the goal is "
                  "out of reach of this balance and loss limit")
    if picked is not None and best_offline is not None and picked is not best_offline and picked.get("exact"):
        print(f"{PREFIX} the search's pick is {offline(best_offline) - offline(picked):.2f} points below the offline "
              f"best; its {picked['estimate']:.2f}% is one noisy draw, the exact figure is {offline(picked):.2f}%")
    elif picked is not None and picked is best_offline:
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


# The points of the base-unit chart, drawn side by side at each chip in this order.
BASE_UNIT_SERIES = [
    Series("estimate, 95% Wilson interval", lambda r: r["estimate"], {"marker": "o", "capsize": 4},
           interval=lambda r: r["interval"]),
    Series("offline, exact (the game the search simulates)", offline, {"marker": "D", "color": "tab:red"},
           needs="exact"),
    Series("live, exact (the session as it is played)", live, {"marker": "s", "color": "tab:green"}, needs="live"),
]
SERIES_SHIFT = 1.06  # the factor between neighbouring points of one chip on the log axis


@functools.cache  # the missing library is told once, not once per chart
def figure_class():
    try:
        from matplotlib.figure import Figure
    except ImportError:
        print(f"{PREFIX} no chart: matplotlib is not installed (pip install '.[plot]')")
        return None
    return Figure


def save(figure, folder, name):
    """The chart in a new file: `name`, or the next free name after an earlier
    run's, named only once it is whole on the disk."""
    drawn = io.BytesIO()
    figure.savefig(drawn, format=pathlib.Path(name).suffix[1:])
    return pathlib.Path(files.publish(folder, name, drawn.getbuffer()))


def stakes(args):
    return f"balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}"


def draw_base_units(folder, rows, args):
    """Chance of reaching the goal against the base unit, one set of points
    per entry of BASE_UNIT_SERIES, as a PNG: the chips are separate choices,
    so no line joins them."""
    import Twin_Tier

    if not rows:
        return None
    Figure = figure_class()
    if Figure is None:
        return None
    from matplotlib.ticker import MultipleLocator

    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    candidates = list(Twin_Tier.Spin_Pilot.get_base_units(args.casino, args.table, args.currency))
    solved = {float(r["base_unit"]) for r in rows}
    inadmissible = [c for c in candidates if float(c) not in solved]
    figure = Figure(figsize=(9, 5.5), dpi=100, layout="constrained")
    axes = figure.subplots()
    logarithmic = min(map(float, candidates)) > 0 and len(set(map(float, candidates))) > 1
    if logarithmic:
        axes.set_xscale("log")
    top = 0.0
    for n, series in enumerate(BASE_UNIT_SERIES):
        shown = [r for r in rows if series.needs is None or r.get(series.needs) is not None]
        if not shown:
            continue
        # Side by side at each chip, so that equal figures do not hide each other.
        shift = SERIES_SHIFT ** (n - 1) if logarithmic else 0
        xs = [float(r["base_unit"]) * shift if logarithmic else float(r["base_unit"]) for r in shown]
        values = [series.value(r) for r in shown]
        error = None
        if series.interval is not None:
            error = [[v - series.interval(r)[0] for v, r in zip(values, shown)],
                     [series.interval(r)[1] - v for v, r in zip(values, shown)]]
            top = max(top, max(series.interval(r)[1] for r in shown))
        top = max(top, max(values))
        axes.errorbar(xs, values, yerr=error, label=series.label, linestyle="none", **series.style)
    top = min(100, max(10, 10 * math.ceil((top + 4) / 10)))
    axes.set_ylim(0, top)
    axes.yaxis.set_major_locator(MultipleLocator(10 if top > 40 else 5))
    for r in rows:
        if r.get("live") is None:
            # Why is in the analysis's table, under the chip's row.
            note = "live odds not solved" if r.get("exact") else "no exact odds solved"
            axes.annotate(note, (float(r["base_unit"]), 0), xytext=(6, 14), textcoords="offset points", fontsize=8,
                          color="grey", rotation=90, va="bottom", ha="center")
        elif live(r) < 1:
            axes.annotate(f"live {live(r):.2f}%: {short_shortfall(r)}", (float(r["base_unit"]), live(r)),
                          xytext=(6, 14), textcoords="offset points", fontsize=8, color="tab:green",
                          rotation=90, va="bottom", ha="center")
    for c in inadmissible:
        axes.plot([float(c)], [0], marker="x", color="grey", linestyle="none", markersize=9, clip_on=False)
        axes.annotate("not admissible", (float(c), 0), xytext=(0, 10), textcoords="offset points", fontsize=8,
                      color="grey", rotation=90, ha="center", va="bottom")
    if inadmissible:
        axes.plot([], [], marker="x", color="grey", linestyle="none",
                  label="not admissible: above the goal, the balance or the loss limit")
    picked = next((r for r in rows if r.get("picked")), None)
    if picked is not None:
        axes.axvline(float(picked["base_unit"]), color="tab:orange", linewidth=6, alpha=0.25,
                     label=f"the search's pick: {picked['base_unit']}")
    axes.set_xticks([float(c) for c in candidates], [str(c) for c in candidates])
    axes.minorticks_off()
    axes.set_xlabel(f"base unit ({args.currency})")
    axes.set_ylabel("chance of reaching the goal (%)")
    axes.set_title(f"{args.casino} / {args.table} in {args.currency}: {stakes(args)}\nlive: {terms}", fontsize=10)
    axes.grid(True, alpha=0.3)
    figure.legend(loc="outside lower center", ncols=2, fontsize=8)
    return save(figure, folder, "base_units.png")


def short_shortfall(row):
    """A few words on why a live figure is near 0, for a chart."""
    solution = row["live"]
    if solution["expected_spins"] == 0:
        return "no spin, the first stake is above the loss limit"
    if live_odds.table_limit_stops_most(solution):
        return f"the table limit stops {100 * live_odds.table_stops(solution):.0f}%"
    return f"Lost {100 * solution['outcomes']['Lost']:.0f}%"


def session_title(args, terms):
    return (f"{args.casino} / {args.table} in {args.currency}: base unit {args.base_unit}, {stakes(args)}\n{terms}; "
            "fair single-zero wheel")


BARS = 60  # at most, in the chart of the final balance
HEADROOM = 1.3  # the top of the chart over its tallest bar: room for the lines' labels


def balance_groups(solution, start, target):
    """The bars' colour groups: (label, test of a final balance, colour).
    "Won" is exactly a balance at the goal or above; the other outcomes
    cannot be told from the balance alone, so where more than "Lost" can end
    a session the rest is grouped by the side of the start it ends on."""
    outcomes = {name: 100 * p for name, p in solution["outcomes"].items()}
    groups = [(f"Won: {outcomes['Won']:.2f}%", lambda b: b >= target, "tab:green")]
    others = [name for name in ("Lost", "Table Limit", "Tied") if outcomes[name] > 0]
    if others == ["Lost"]:
        return groups + [(f"Lost: {outcomes['Lost']:.2f}%", lambda b: b < target, "tab:red")]
    named = " or ".join(others)
    return groups + [(f"{named}, above the start", lambda b: start < b < target, "tab:orange"),
                     (f"{named}, at the start", lambda b: b == start, "tab:gray"),
                     (f"{named}, below the start", lambda b: b < start, "tab:red")]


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
    figure = Figure(figsize=(9, 5.5), dpi=100, layout="constrained")
    axes = figure.subplots()
    stacked = [0.0] * bins
    for label, within, colour in balance_groups(solution, start, target):
        heights = [0.0] * bins
        for b, p in ends:
            if within(b):
                heights[min(bins - 1, int((b - edges[0]) // width))] += p
        if any(heights):
            axes.bar(edges[:-1], heights, width=width, align="edge", bottom=stacked, color=colour,
                     label=label if ":" in label else f"{label}: {sum(heights):.2f}%")
            stacked = [s + h for s, h in zip(stacked, heights)]
    pad = width
    axes.set_xlim(edges[0] - pad, edges[-1] + pad)
    axes.set_ylim(0, HEADROOM * max(stacked))
    lines = [(start, "start", ":"), (target, "goal", "--"), (floor, "loss limit", "--")]
    if low < 0:
        lines.append((0, "0: the balance is gone", "-"))
    # A line the session cannot come near is left out; each label stands
    # upright beside its line, in the room above the bars.
    left, right = edges[0] - pad, edges[-1] + pad
    for x, text, style in lines:
        if left <= x <= right:
            inward = 1 if x < (left + right) / 2 else -1  # away from the nearer edge, so it is not cut
            axes.axvline(x, color="black", linestyle=style, linewidth=0.8)
            axes.annotate(text, (x, 0.98), xycoords=("data", "axes fraction"), xytext=(3 * inward, 0),
                          textcoords="offset points", fontsize=8, rotation=90, va="top",
                          ha="left" if inward > 0 else "right")
    expected = solution["expected_final_balance"]
    axes.axvline(expected, color="tab:blue", linewidth=1, label=f"expected final balance: {expected:.2f}")
    below = sum(p for b, p in ends if b < start)
    risk = [f"chance of ending below the start: {below:.2f}%",
            f"expected loss: {solution['expected_loss']:.2f} {args.currency}"]
    negative = sum(p for b, p in ends if b < 0)
    if negative:
        risk.append(f"ending below 0: {negative:.2f}% (the loss limit is above the balance)")
    for line in risk:  # in the legend, below the chart, where it hides nothing
        axes.plot([], [], " ", label=line)
    axes.set_xlabel(f"final balance ({args.currency})")
    axes.set_ylabel(f"probability per bar of {width:g} {args.currency} (%)")
    outcomes = ", ".join(f"{name} {100 * p:.2f}%" for name, p in solution["outcomes"].items())
    axes.set_title(f"Final balance of the session: {outcomes}\n" + session_title(args, terms), fontsize=10)
    axes.grid(True, alpha=0.3)
    figure.legend(loc="outside lower center", ncols=2, fontsize=8)
    return save(figure, folder, "final_balance.png")


GRID = 12  # goals by loss limits, in round steps, the session's own among them
GRID_STATES = 200_000  # another cell beyond this is drawn as missing: the chart stays quick
NICE = (1, 2, 2.5, 5)  # the steps of the grid, times a power of ten


def grid_values(amount, cap=None):
    """Up to GRID amounts in a round step, about a sixth of `amount` (or a
    GRID-th of `cap`, where that is less), with the session's own amount, as
    given, in the place of the step nearest it (so that its cell is its
    session), none but it above `cap`; and its place."""
    lowest = amount / 6 if cap is None else min(amount / 6, cap / GRID)
    scale = 10.0 ** math.floor(math.log10(lowest))
    nice = [n * scale * ten for ten in (1, 10) for n in NICE]
    # The smallest round step of at least `lowest` that the amount is a
    # whole number of, else the smallest of at least `lowest`.
    fitting = [s for s in nice if lowest <= s <= amount and abs(amount / s - round(amount / s)) < 1e-9]
    step = fitting[0] if fitting else next(s for s in nice if s >= lowest)
    values = [round(step * k, 10) for k in range(1, GRID + 1)]
    nearest = min(range(GRID), key=lambda k: abs(values[k] - amount))
    values[nearest] = amount
    values = [v for k, v in enumerate(values) if k == nearest or cap is None or v <= cap]
    return [int(v) if float(v).is_integer() else v for v in values], values.index(amount)


def heat_map_cells(args, terms, workers=None, tell=False):
    """The live solutions over the grid, None where the solver refuses the
    cell (beyond GRID_STATES states, among others); solved on `workers`
    threads (default: up to 8), saying so, and how far it has come every
    PROGRESS_EVERY seconds, when `tell`. Gives the goals, the loss limits,
    the solutions by goal and loss limit, the reasons and the places of the
    session's own goal and loss limit."""
    # No loss limit above the balance: a table takes no stake the balance cannot cover.
    (goals, own_goal), (losses, own_loss) = grid_values(args.goal), grid_values(args.max_loss, args.balance)
    reasons = set()

    def cell(goal, max_loss):
        # The session's own cell is solved as the session is, under the solver's full bound.
        own = (goal, max_loss) == (args.goal, args.max_loss)
        try:
            return live_odds.solve(args.base_unit, args.balance, goal, max_loss, terms,
                                   *([] if own else [GRID_STATES]))
        except ValueError as e:
            reasons.add(live_odds.why(e, "the exact solver's bound" if own else
                                      f"the heat map's bound of {GRID_STATES:,} per cell, which keeps it quick"))
            return None

    workers = workers or min(8, os.cpu_count() or 1)
    count = len(goals) * len(losses)
    if tell:
        print(f"{PREFIX} heat map: solving {count} sessions, {len(goals)} goals by {len(losses)} loss limits, on "
              f"{workers} threads ...", flush=True)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    try:
        futures = [[pool.submit(cell, g, m) for m in losses] for g in goals]
        pending = [f for row in futures for f in row]
        started = told = time.monotonic()
        while pending:  # a timed wait, so that Ctrl+C is seen on every platform
            pending = list(concurrent.futures.wait(pending, timeout=0.2).not_done)
            if tell and pending and time.monotonic() - told >= PROGRESS_EVERY:
                told = time.monotonic()
                print(f"{PREFIX}   heat map: {count - len(pending)} of {count} cells solved "
                      f"({told - started:.0f} s)", flush=True)
        values = [[f.result() for f in row] for row in futures]
    finally:
        pool.shutdown(wait=False, cancel_futures=True)  # Ctrl+C: the cells not yet started are dropped
    return goals, losses, values, sorted(reasons), (own_goal, own_loss)


def won_percent(solution):
    return math.nan if solution is None else 100 * solution["outcomes"]["Won"]


def expected_loss(solution):
    return math.nan if solution is None else solution["expected_loss"]


def round_span(values, step):
    """The colours' span: the values' range widened to whole steps."""
    if not values:
        return 0, step
    low = step * math.floor(min(values) / step)
    return low, max(low + step, step * math.ceil(max(values) / step))


def draw_heat_map(folder, rows, args):
    """Over a grid of goals and loss limits, for the session's base unit,
    balance and settings: the live chance of "Won" and, beside it, what the
    player risks for it, the expected loss."""
    import Twin_Tier

    Figure = figure_class()
    if Figure is None:
        return None
    import numpy
    from matplotlib import colormaps
    from matplotlib.patches import Rectangle

    terms = live_odds.terms(args, Twin_Tier.Spin_Pilot)
    goals, losses, cells, reasons, (own_goal, own_loss) = heat_map_cells(args, terms, tell=True)
    count = len(goals) * len(losses)
    missing = sum(c is None for row in cells for c in row)
    if missing == count:
        print(f"{PREFIX} no heat map: none of its {count} cells could be solved: " + "; ".join(reasons))
        return None
    figure = Figure(figsize=(16, 7.5), dpi=100, layout="constrained")
    panels = figure.subplots(1, 2)
    for axes, (value, title, step, cmap) in zip(panels, [
            (won_percent, 'chance of "Won" (%)', 10, "viridis"),
            (expected_loss, f"expected loss ({args.currency}): what the session costs on average", None,
             "magma_r")]):
        values = [[value(c) for c in row] for row in cells]
        grid = numpy.ma.masked_invalid(numpy.array(values))
        finite = [v for row in values for v in row if math.isfinite(v)]
        if step is None:  # a round step of the figures' own size
            step = 10 ** math.floor(math.log10(max(max(map(abs, finite)), 1e-9)))
        low, high = round_span(finite, step)
        if value is won_percent:
            low, high = max(0, low), min(100, high)
        image = axes.imshow(grid, origin="lower", cmap=colormaps[cmap].with_extremes(bad="lightgrey"), vmin=low,
                            vmax=high, aspect="auto")
        for i, row in enumerate(values):
            for j, v in enumerate(row):
                if math.isfinite(v):
                    dark = (v - low) / (high - low) < 0.5
                    axes.text(j, i, f"{v:.1f}" if value is won_percent else f"{v:.2f}", ha="center", va="center",
                              fontsize=7, color=("white" if dark else "black") if cmap == "viridis"
                              else ("black" if dark else "white"))
        axes.add_patch(Rectangle((own_loss - 0.5, own_goal - 0.5), 1, 1, fill=False, edgecolor="tab:red",
                                 linewidth=2))
        axes.set_xticks(range(len(losses)), [f"{m:g}" for m in losses], rotation=45)
        axes.set_yticks(range(len(goals)), [f"{g:g}" for g in goals])
        axes.set_xlabel(f"loss limit ({args.currency})")
        axes.set_ylabel(f"goal ({args.currency})")
        figure.colorbar(image, ax=axes, shrink=0.9).set_label(title)
        axes.set_title(title, fontsize=10)
    note = f"; grey: {missing} cells not solved ({'; '.join(reasons)})" if missing else ""
    figure.suptitle(f'By goal and loss limit, red: this session{note}\n' + session_title(args, terms), fontsize=10,
                    wrap=True)
    if missing:
        print(f"{PREFIX} heat map: {missing} of {count} cells not solved, drawn grey: " + "; ".join(reasons))
    return save(figure, folder, "live_goal_loss.png")


CHARTS = [draw_base_units, draw_final_balances, draw_heat_map]
