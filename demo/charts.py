"""The main job's charts, each drawn from figures already solved and saved
as a PNG in a new file: the settings against their frontier, the chance
per chip, the final balance of the session and the heat map over goals and
loss limits, and the plan behind the ceiling of any bet. A chart that
cannot be drawn gives None."""

import dataclasses
import io
import math
import pathlib

from demo import advice, ceiling_plan, figures, files
from demo.figures import live, offline

FRONTIER = "settings_frontier.png"
CEILING_PLAN = "ceiling_plan.png"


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


def figure_class():
    """matplotlib's Figure, or None where it is not installed."""
    try:
        from matplotlib.figure import Figure
    except ImportError:
        return None
    return Figure


def save(figure, folder, name):
    """The chart in a new file: `name`, or the next free name after an earlier
    run's, named only once it is whole on the disk."""
    drawn = io.BytesIO()
    figure.savefig(drawn, format=pathlib.Path(name).suffix[1:])
    return pathlib.Path(files.publish(folder, name, drawn.getbuffer()))


def stakes(game):
    return f"balance {game.balance}, goal {game.goal}, loss limit {game.max_loss}"


def draw_base_units(folder, rows, game, solved):
    """Chance of reaching the goal against the base unit, one set of points
    per entry of BASE_UNIT_SERIES, as a PNG: the chips are separate choices,
    so no line joins them."""
    if not rows:
        return None
    Figure = figure_class()
    from matplotlib.ticker import MultipleLocator

    terms = solved.terms
    candidates = list(game.table.chips)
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
        axes.annotate("not estimated", (float(c), 0), xytext=(0, 10), textcoords="offset points", fontsize=8,
                      color="grey", rotation=90, ha="center", va="bottom")
    if inadmissible:
        axes.plot([], [], marker="x", color="grey", linestyle="none",
                  label="not estimated by the search: above the goal, the balance or the loss limit")
    picked = next((r for r in rows if r.get("picked")), None)
    if picked is not None:
        axes.axvline(float(picked["base_unit"]), color="tab:orange", linewidth=6, alpha=0.25,
                     label=f"the search's pick: {picked['base_unit']}")
    axes.set_xticks([float(c) for c in candidates], [str(c) for c in candidates])
    axes.minorticks_off()
    axes.set_xlabel(f"base unit ({game.table.currency})")
    axes.set_ylabel("chance of reaching the goal (%)")
    axes.set_title(f"{game.table}: {stakes(game)}\nlive: {terms}", fontsize=10)
    axes.grid(True, alpha=0.3)
    figure.legend(loc="outside lower center", ncols=2, fontsize=8)
    return save(figure, folder, "base_units.png")


def short_shortfall(row):
    """A few words on why a live figure is near 0, for a chart."""
    solution = row["live"]
    if solution["expected_spins"] == 0:
        return "no spin, the first stake is above the loss limit"
    if figures.table_limit_stops_most(solution):
        return f"the table limit stops {100 * figures.table_stops(solution):.0f}%"
    return f"Lost {100 * solution['outcomes']['Lost']:.0f}%"


def session_title(game, terms):
    return f"{game.table}: base unit {game.base_unit}, {stakes(game)}\n{terms}; fair single-zero wheel"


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


def draw_final_balances(folder, game, solved):
    """The distribution of the final balance of the session about to be played."""
    solution = solved.solution
    Figure = figure_class()
    terms = solved.terms
    start, target, floor = round(game.balance, 2), game.balance + game.goal, game.balance - game.max_loss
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
            f"expected loss: {solution['expected_loss']:.2f} {game.table.currency}"]
    negative = sum(p for b, p in ends if b < 0)
    if negative:
        risk.append(f"ending below 0: {negative:.2f}% (the loss limit is above the balance)")
    for line in risk:  # in the legend, below the chart, where it hides nothing
        axes.plot([], [], " ", label=line)
    axes.set_xlabel(f"final balance ({game.table.currency})")
    axes.set_ylabel(f"probability per bar of {width:g} {game.table.currency} (%)")
    outcomes = ", ".join(f"{name} {100 * p:.2f}%" for name, p in solution["outcomes"].items())
    axes.set_title(f"Final balance of the session: {outcomes}\n" + session_title(game, terms), fontsize=10)
    axes.grid(True, alpha=0.3)
    figure.legend(loc="outside lower center", ncols=2, fontsize=8)
    return save(figure, folder, "final_balance.png")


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


def draw_heat_map(folder, game, solved, heat):
    """Over a grid of goals and loss limits, for the session's base unit,
    balance and settings: the live chance of "Won" and, beside it, what the
    player risks for it, the expected loss."""
    Figure = figure_class()
    import numpy
    from matplotlib import colormaps
    from matplotlib.patches import Rectangle

    terms = solved.terms
    goals, losses, cells, reasons, (own_goal, own_loss) = heat.goals, heat.losses, heat.cells, heat.reasons, heat.own
    missing = sum(c is None for row in cells for c in row)
    figure = Figure(figsize=(16, 7.5), dpi=100, layout="constrained")
    panels = figure.subplots(1, 2)
    for axes, (value, title, step, cmap) in zip(panels, [
            (won_percent, 'chance of "Won" (%)', 10, "viridis"),
            (expected_loss, f"expected loss ({game.table.currency}): what the session costs on average", None,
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
        axes.set_xlabel(f"loss limit ({game.table.currency})")
        axes.set_ylabel(f"goal ({game.table.currency})")
        figure.colorbar(image, ax=axes, shrink=0.9).set_label(title)
        axes.set_title(title, fontsize=10)
    note = f"; grey: {missing} cells not solved ({'; '.join(reasons)})" if missing else ""
    figure.suptitle(f'By goal and loss limit, red: this session{note}\n' + session_title(game, terms), fontsize=10,
                    wrap=True)
    return save(figure, folder, "live_goal_loss.png")



def draw_frontier(folder, game, solved):
    """Every setting as a point (chance of "Won" against expected loss), the
    frontier, the player's and the best setting marked, the two ceilings as
    horizontal lines."""
    Figure = figure_class()
    a = solved.advice
    figure = Figure(figsize=(9, 5.5), dpi=100)
    axes = figure.subplots()
    by_reset = {}
    for s in a.settings:
        by_reset.setdefault(s["reset_on_wins"], []).append(s)
    for reset, points in sorted(by_reset.items()):
        axes.scatter([s["expected_loss"] for s in points], [100 * s["won"] for s in points], s=8, alpha=0.5,
                     label=f"reset limit {reset}")
    front = a.frontier
    axes.step([s["expected_loss"] for s in front], [100 * s["won"] for s in front], where="post", color="black",
              linewidth=1.2, label="frontier: no setting better on both")
    own = advice.yours(game, solved)
    if own is not None:
        axes.scatter([own.expected_loss], [100 * own.won], marker="*", s=220, color="tab:red",
                     edgecolor="black", zorder=5, label=f"yours: base unit {game.base_unit:g}")
    b = a.verdict.best
    if b is not None:
        axes.scatter([b["expected_loss"]], [100 * b["won"]], marker="D", s=90, color="gold", edgecolor="black",
                     zorder=5, label=f"advised: {advice.setting_name(b)}")
    p = a.verdict.progression
    if p is not None:
        axes.scatter([p["expected_loss"]], [100 * p["won"]], marker="P", s=90, color="tab:cyan", edgecolor="black",
                     zorder=5, label=f"the progression: {advice.setting_name(p)}")
    for c, text, style in ((a.own_bet, "ceiling, two dozens only", "--"), (a.any_bet, "ceiling, any bet", "-")):
        axes.axhline(100 * c["probability"], color="tab:purple", linestyle=style, linewidth=1,
                     label=f"{text}: {advice.percent(c['probability'])}")
    axes.set_xlabel(f"expected loss ({game.table.currency})")
    axes.set_ylabel('chance of "Won" (%)')
    axes.set_xlim(left=0)
    axes.set_ylim(0, 100 * a.any_bet["probability"] + 5)
    axes.set_title(f"Every setting of the strategy: {game.table}, {stakes(game)}\nexact odds of the session as "
                   "played, fair single-zero wheel", fontsize=10)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=7, loc="lower right", ncol=2)
    figure.tight_layout()
    return save(figure, folder, FRONTIER)


def draw_ceiling_plan(folder, game, solved):
    """What the ceiling of any bet asks of a player: the stake by balance,
    coloured by bet, with the loss limit, the start and the goal."""
    Figure = figure_class()
    ceiling = solved.advice.any_bet
    figure = Figure(figsize=(9, 5.5), dpi=100, layout="constrained")
    axes = figure.subplots()
    ceiling_plan.draw(axes, ceiling["plan"], game.balance, game.goal, game.max_loss,
                      title=f"The plan of the ceiling of any bet ({advice.percent(ceiling['probability'])} to "
                      f"reach the goal): the stake at each balance\n{game.table}, {stakes(game)}; fair single-zero "
                      "wheel")
    axes.set_title(axes.get_title(), fontsize=10)
    if axes.get_legend() is not None:  # below the plot, where it hides no point
        axes.get_legend().remove()
    axes.set_xlabel(f"balance ({game.table.currency})")
    axes.set_ylabel(f"stake per position ({game.table.currency})")
    figure.legend(loc="outside lower center", ncols=6, fontsize=8)
    return save(figure, folder, CEILING_PLAN)
