"""The offline analysis step of the main job: for the session's parameters,
the simulated probability of reaching the goal and the search of the
table's chip values for the best base unit, with progress and the estimate
per candidate (demo/estimate.py); then, per chip, the search's estimate
beside the exact odds of the game it simulates (offline) and of the session
as the strategy plays it (live), solved already (demo/figures.py); and the
charts (demo/charts.py).

The table after the search is built from two lists, so that a further
figure per chip is one more entry in each: COLUMNS (what is printed of a
chip) and MARKS (which row each label points at).
"""

import dataclasses
import math
import pathlib

import Twin_Tier
from demo import advice, charts, estimate, figures, text
from demo.figures import live, offline

PREFIX = "[analysis]"


def percent(value):
    return f"{value:.2f}%" if math.isfinite(value) else str(value)


def run(game, solved, chips, workdir):
    if game.advice_step == "analysis":
        advice.show(game, solved, PREFIX)
    tell_forecast(estimate.forecast(game, chips))  # its measuring spins the wheel: before the seed
    if game.seed is not None:
        Twin_Tier.Odds_Sheet.seed(game.seed)
    text.say(f"{PREFIX} goal probability for base unit {game.base_unit}, balance {game.balance}, "
             f"goal {game.goal}, loss limit {game.max_loss}")
    progress = estimate.Progress(PREFIX)
    probability = estimate.percentage(game.stakes, progress)
    text.say(f"{PREFIX}   {percent(probability)} of the simulated sessions reach the goal")

    candidates = game.table.chips
    text.say(f"{PREFIX} optimal base unit among {len(candidates)} chip values of {game.table.table}: "
             + ", ".join(map(str, candidates)))
    estimates = {}  # position among the candidates -> the search's estimate

    def told(position, chip, figure):
        which = f"{PREFIX}   {position}/{len(candidates)} {chip}"
        if figure is ...:
            print(f"{which}: estimating ...", end=" ", flush=True)
            progress.inline = True
            return
        if figure is None:
            text.say(f"{which}: not estimated (the search takes no base unit above the goal, the balance or the loss "
                     "limit)")
        elif progress.told:  # the line was broken by the progress: the figure gets its own
            text.say(f"{which}: {percent(figure)}", flush=True)
        else:
            print(percent(figure), flush=True)
        progress.inline = False
        if figure is not None:
            estimates[position] = figure

    _, chosen, best = estimate.search(game, progress, told)
    text.say(f"{PREFIX} the search's pick: base unit {chosen} ({percent(best)}), an estimate: another run of the "
             "search may pick another")
    report(game, solved, chips, estimates, chosen, workdir)


def tell_forecast(forecast):
    """How long the simulated estimates will take, and how to leave them out."""
    if forecast.seconds is None:
        text.say(f"{PREFIX} how long the simulated estimates take cannot be told: a session is too large", flush=True)
        text.say(f"{PREFIX}   to solve even scaled down", flush=True)
    else:
        text.say(f"{PREFIX} the simulated estimates will take about {estimate.duration(forecast.seconds)}", flush=True)
        text.say(f"{PREFIX}   {forecast.estimates} x {estimate.RUNS:,} sessions, {forecast.spins:.2g} spins expected at "
                 f"{forecast.spin_cost * 1e9:,.0f} ns a spin", flush=True)
        if forecast.extrapolated:
            text.say(f"{PREFIX}   {forecast.extrapolated} of them extrapolated from smaller sessions: too large to "
                     "solve", flush=True)
    text.say(f"{PREFIX}   --skip analysis leaves them out", flush=True)


Z95 = 1.959963984540054
# Where the offline and the live figure of a chip part by more than this
# many points, the analysis says so in words.
GAP_POINTS = 1.0


def wilson(estimate_percent, runs=estimate.RUNS, z=Z95):
    """The 95% Wilson score interval, in percent, of an estimate from `runs` sessions."""
    p = estimate_percent / 100
    denominator = 1 + z * z / runs
    centre = (p + z * z / (2 * runs)) / denominator
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / denominator
    return 100 * max(0.0, centre - half), 100 * min(1.0, centre + half)


@dataclasses.dataclass(frozen=True)
class Column:
    title: str
    cell: object  # row -> text
    needs: str | None = None  # the figure without which the cell is "-"


COLUMNS = [
    Column("estimate", lambda r: f"{r['estimate']:.2f}%"),
    Column("interval", lambda r: f"{r['interval'][0]:.2f}-{r['interval'][1]:.2f}%"),
    Column("offline", lambda r: f"{offline(r):.2f}%", "exact"),
    Column("live", lambda r: f"{live(r):.2f}%", "live"),
    Column("spins", lambda r: f"{r['exact']['expected_spins']:.1f}", "exact"),
    Column("staked", lambda r: f"{r['exact']['expected_staked']:.2f}", "exact"),
    Column("loss", lambda r: f"{r['exact']['expected_loss']:.2f}", "exact"),
]


def cell(column, row):
    return "-" if column.needs is not None and row.get(column.needs) is None else column.cell(row)


SHOWN = figures.SHOWN


def highest(figure, value):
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
    ("highest offline", highest("exact", offline)),
]


def rows_of(chips, estimates):
    """The table's rows: a chip's exact figures beside its estimate."""
    rows = []
    for chip in chips:
        row = {"position": chip.position, "base_unit": chip.base_unit, "estimate": estimates.get(chip.position),
               "unsolved": list(chip.unsolved), "exact": chip.exact, "live": chip.live}
        if row["estimate"] is not None:
            row["interval"] = wilson(row["estimate"])
        rows.append(row)
    return rows


def table(rows):
    """The rows under their titles, each column as wide as its widest cell."""
    cells = [["unit", *(c.title for c in COLUMNS)]]
    for r in rows:
        if r["estimate"] is None:
            played = f"; live {live(r):.2f}%" if r.get("live") else ""
            cells.append([str(r["base_unit"]), f"not estimated by the search{played}"])
        else:
            cells.append([str(r["base_unit"]), *(cell(c, r) for c in COLUMNS)])
    full = [row for row in cells if len(row) > 2]
    widths = [max(len(row[k]) for row in full) for k in range(len(COLUMNS) + 1)]
    return [f"{PREFIX} " + "  ".join(f"{c:>{w}}" for c, w in zip(row, widths)) if len(row) > 2
            else f"{PREFIX} {row[0]:>{widths[0]}}  {row[1]}" for row in cells]


def report(game, solved, chips, estimates, chosen, workdir):
    rows = rows_of(chips, estimates)
    solved_rows = [r for r in rows if r["estimate"] is not None]
    picked = next((r for r in rows if r["base_unit"] is chosen), None)
    if picked is not None:
        picked["picked"] = True
    marked = [(label, pick(solved_rows, picked)) for label, pick in MARKS]

    text.say(f"{PREFIX} per chip, the search's estimate (10,000 sessions, 95% Wilson interval) beside the exact odds "
             "of a fair single-zero wheel:")
    text.say(f"{PREFIX}   offline: the game the search simulates, with its expected spins, stakes and loss")
    text.say(f"{PREFIX}   live: the session as the strategy plays it ({solved.terms})")
    for line in table(rows):
        print(line)
    for r in rows:
        for line in r["unsolved"]:
            text.say(f"{PREFIX}   at base unit {r['base_unit']}: {line}")
    marks = [f"{label}: base unit {row['base_unit']}" for label, row in marked if row is not None]
    if marks:
        text.say(f"{PREFIX}   " + "; ".join(marks))
    report_gaps(solved_rows, solved)
    report_picks(picked, dict(marked), solved_rows, game, solved)
    draw(game, solved, solved_rows, pathlib.Path(workdir) / "analysis")


def draw(game, solved, rows, folder):
    """The charts, each named once it is saved; the frontier's here only
    where the session step, which draws it otherwise, is left out."""
    if charts.figure_class() is None:
        text.say(f"{PREFIX} no chart: matplotlib is not installed (pip install '.[plot]')")
        return
    if game.advice_step == "analysis" and solved.advice is not None:
        print(f"{PREFIX} frontier chart: {charts.draw_frontier(folder, game, solved)}")
        print(f"{PREFIX} chart of the ceiling's plan: {charts.draw_ceiling_plan(folder, game, solved)}")
    told(charts.draw_base_units(folder, rows, game, solved))
    if solved.solution is None:
        text.say(f"{PREFIX} no chart of the final balance: {solved.reason}")
    else:
        told(charts.draw_final_balances(folder, game, solved))
    heat = figures.heat_map(game, solved.terms, solved.solution, tell=PREFIX)
    count = len(heat.goals) * len(heat.losses)
    missing = sum(c is None for row in heat.cells for c in row)
    if missing == count:
        text.say(f"{PREFIX} no heat map: none of its {count} cells could be solved: " + "; ".join(heat.reasons))
        return
    told(charts.draw_heat_map(folder, game, solved, heat))


def told(chart):
    if chart:
        print(f"{PREFIX} chart: {chart}")


def shortfall(row, solved):
    """Why the session played falls short of the offline game at this chip,
    as a player reads it."""
    solution, terms = row["live"], solved.terms
    if solution["expected_spins"] == 0:
        return "no spin is played: the first stake, two base units, is more than the loss limit allows"
    if figures.table_limit_stops_most(solution):
        return (f"the table's limit of {terms.table_max} on one dozen or column stops "
                f"{100 * figures.table_stops(solution):.2f}% of the sessions "
                "you play before the goal or the loss limit (the doubled stake passes it; outcomes \"Table Limit\" "
                "and \"Tied\"), a stop the offline game does not have")
    if live(row) < SHOWN:
        return advice.out_of_reach(solution, row["base_unit"], terms, solved.advice)
    return None  # the game differs, which the analysis says once for every such chip


SIMPLER = "the offline figure is for a simpler game than the one the session plays"


def report_gaps(rows, solved):
    """A sentence for each chip whose offline figure misleads by more than
    GAP_POINTS; a claim about the others only for the chips it covers."""
    both = [r for r in rows if r.get("exact") and r.get("live")]
    gaps = [r for r in both if abs(offline(r) - live(r)) > GAP_POINTS]
    simpler = []
    for r in gaps:
        gap = live(r) - offline(r)
        why = shortfall(r, solved)
        if why is None:
            simpler.append(str(r["base_unit"]))
        text.say(f"{PREFIX} at base unit {r['base_unit']} the session you play reaches the goal {live(r):.2f}% of "
                 f"the time, {abs(gap):.2f} points {'more' if gap > 0 else 'less'} than the offline "
                 f"{offline(r):.2f}%" + ("" if why is None else f": {why}"))
    if simpler:
        text.say(f"{PREFIX} at base unit {words_list(simpler)} {SIMPLER}")
    lacking = [str(r["base_unit"]) for r in rows if r not in both]
    if both and not gaps:
        chips = "every chip" if not lacking else f"the {len(both)} chips with both exact figures"
        text.say(f"{PREFIX} for {chips} the offline figure is within {GAP_POINTS:g} point of the session's own")
    if lacking:
        text.say(f"{PREFIX} not compared, an exact figure is missing (see its row): base unit " + ", ".join(lacking))


def words_list(items):
    return items[0] if len(items) == 1 else ", ".join(items[:-1]) + " and " + items[-1]


def report_picks(picked, marked, rows, game, solved):
    top = marked["highest offline"]
    if top is None and any(r.get("exact") for r in rows):
        text.say(f"{PREFIX} in the offline game no chip reaches the goal: every solved offline figure is below "
                 f"{SHOWN:g}%, the goal is out of reach of this balance and loss limit there")
    played = [r for r in rows if r.get("live")]
    if played and all(live(r) < SHOWN for r in played):
        own = solved.solution if solved.solution is not None else played[0]["live"]
        unit = game.base_unit if solved.solution is not None else played[0]["base_unit"]
        text.say(f"{PREFIX} the session you play reaches the goal at no chip of the table (every live figure is below "
                 f"{SHOWN:g}%): {advice.out_of_reach(own, unit, solved.terms, solved.advice)}")
    if picked is None or not picked.get("exact"):
        return
    if top is not None and picked is not top:
        text.say(f"{PREFIX} the search's pick is {offline(top) - offline(picked):.2f} points below the highest offline "
                 f"figure; its {picked['estimate']:.2f}% is one noisy draw, its exact offline figure is "
                 f"{offline(picked):.2f}%")
    elif picked is top:
        text.say(f"{PREFIX} the search's pick has the highest exact offline figure, {offline(picked):.2f}% (the estimate "
                 f"said {picked['estimate']:.2f}%), a figure of the simpler game the search simulates")
    if picked.get("live"):
        text.say(f"{PREFIX} the session you play reaches the goal {live(picked):.2f}% at the search's pick, base unit "
                 f"{picked['base_unit']}; the setting advised is in the verdict")
