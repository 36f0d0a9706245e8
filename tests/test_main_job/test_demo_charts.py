"""What the main job's charts draw, read from the figures themselves: axes,
ticks, labels and legends, rather than pixels."""

import math

import pytest

import Spin_Pilot
import Trend_Chart
import Twin_Tier_Odds
from demo import ceiling_plan, charts
from support.demosteps import analyse
from support.passes import layout_not_under_sanitizers

pytest.importorskip("matplotlib")
from matplotlib.patches import Rectangle  # noqa: E402

# The tests share the figures of one analysis per set of options: one worker runs them all.
pytestmark = [pytest.mark.xdist_group("demo_charts"), layout_not_under_sanitizers]

PENNY = (Spin_Pilot.max_bets("Lucky Harbor", "Penny")[5], min(Spin_Pilot.get_base_units("Lucky Harbor", "Penny", "EUR")))


@pytest.fixture(scope="module")
def drawn(tmp_path_factory):
    """Runs the analysis step in this process and keeps each figure it saves,
    by name. Each set of options runs once for the module: the tests only
    read the figures, and the analysis takes seconds."""
    figures, analysed = {}, {}

    def keep(figure, folder, name):
        figures[name] = figure
        return folder / name

    def run(*argv):
        if argv not in analysed:
            work = tmp_path_factory.mktemp("work")
            figures.clear()
            with pytest.MonkeyPatch.context() as monkeypatch:
                monkeypatch.setattr(charts, "save", keep)
                analyse(["--seed", "1", "--skip", "page", "--skip", "session", *argv], work)
            analysed[argv] = dict(figures)
        return dict(analysed[argv])

    return run


def rendered(figure):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = figure.canvas if isinstance(figure.canvas, FigureCanvasAgg) else FigureCanvasAgg(figure)
    canvas.draw()
    return canvas.get_renderer()


def inside(figure):
    """Whether everything drawn, every label included, lies within the
    figure: nothing is cut off at its edges."""
    drawn = figure.get_tightbbox(rendered(figure))
    box = figure.bbox_inches
    return box.x0 - 0.01 <= drawn.x0 and drawn.x1 <= box.x1 + 0.01 and box.y0 - 0.01 <= drawn.y0 \
        and drawn.y1 <= box.y1 + 0.01


def legend_texts(figure):
    assert all(axes.get_legend() is None for axes in figure.axes)  # outside the plot, where it hides nothing
    return [t.get_text() for legend in figure.legends for t in legend.get_texts()]


SESSIONS = [(), ("--balance", "500", "--max-loss", "500"), ("--balance", "1000", "--goal", "200", "--max-loss", "500")]


@pytest.mark.parametrize("argv", SESSIONS, ids=["defaults", "loss limit 500", "table limit"])
def test_no_label_is_cut_off_and_no_legend_covers_a_plot(drawn, argv):
    figures = drawn(*argv)
    assert set(figures) == {"base_units.png", "final_balance.png", "live_goal_loss.png", "settings_frontier.png",
                            "ceiling_plan.png"}
    # The frontier's legend sits in its empty lower corner, inside the plot.
    assert inside(figures.pop("settings_frontier.png"))
    for name, figure in figures.items():
        assert inside(figure), name
        legend_texts(figure)
        renderer = rendered(figure)
        for legend in figure.legends:
            frame = legend.get_window_extent(renderer)
            assert not any(frame.overlaps(axes.get_window_extent(renderer)) for axes in figure.axes), name


@pytest.mark.parametrize("argv", SESSIONS[:2], ids=["defaults", "loss limit 500"])
def test_the_ceiling_plan_chart_draws_every_stake_of_the_plan_in_its_bets_colour(drawn, argv):
    axes = drawn(*argv)["ceiling_plan.png"].axes[0]
    stakes = dict(zip(argv[::2], map(float, argv[1::2])))
    balance, goal, max_loss = (stakes.get(k, d) for k, d in (("--balance", 100), ("--goal", 20), ("--max-loss", 50)))
    limits = list(Spin_Pilot.max_bets("Lucky Harbor", "Penny"))
    plan = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, PENNY[1])["plan"]
    from matplotlib.colors import to_hex

    drawn_points = set()
    for points in axes.collections:
        colour = to_hex(points.get_facecolor()[0])
        bet = next(b for b, c in ceiling_plan.COLOURS.items() if c == colour)
        drawn_points |= {(round(x, 9), bet, round(y, 9)) for x, y in points.get_offsets()}
    assert drawn_points == {(round(b, 9), bet, round(s, 9)) for b, bet, s in plan}
    assert "any bet" in axes.get_title() and axes.get_xlabel() == "balance (EUR)"


def test_the_base_unit_chart_shows_separate_chips_from_zero_the_pick_and_the_reasons(drawn):
    figure = drawn("--balance", "1000", "--goal", "200", "--max-loss", "500", "--base-unit", "0.5")["base_units.png"]
    axes = figure.axes[0]
    low, high = axes.get_ylim()
    ticks = axes.get_yticks()
    assert low == 0 and high % 10 == 0 and set(abs(b - a) for a, b in zip(ticks, ticks[1:])) <= {5.0, 10.0}
    # No line joins one chip to the next: each is a choice of its own.
    joined = [line for line in axes.get_lines() if line.get_linestyle() not in ("None", "none", "")
              and len(set(line.get_xdata())) > 1]
    assert joined == []
    assert [t.get_text() for t in axes.get_xticklabels()] == ["0.1", "0.2", "0.5", "1", "5", "25"]
    assert any(t.startswith("the search's pick: ") for t in legend_texts(figure))
    # Base unit 25 reaches the goal in 0.01% of the sessions played: the table limit is why.
    won = 100 * Twin_Tier_Odds.solve_live(25, 1000, 200, 500, 2, *PENNY)["outcomes"]["Won"]
    notes = [t.get_text() for t in axes.texts]
    assert any(n.startswith(f"live {won:.2f}%: the table limit stops ") for n in notes), notes


def test_the_base_unit_chart_names_a_chip_it_cannot_play(drawn):
    figure = drawn()["base_units.png"]  # 25 is above the goal of 20
    assert [t.get_text() for t in figure.axes[0].texts] == ["not estimated"]
    assert any(t.startswith("not estimated by the search: ") for t in legend_texts(figure))


def test_a_goal_out_of_reach_marks_the_chips_left_unsolved_and_draws_no_empty_heat_map(drawn):
    figures = drawn("--goal", "100000")
    assert set(figures) == {"base_units.png"}  # the session's own chain is beyond the bound too
    notes = [t.get_text() for t in figures["base_units.png"].axes[0].texts]
    assert notes[:4] == ["no exact odds solved"] * 4 and len(notes) == 6


def test_the_final_balance_chart_colours_by_outcome_keeps_its_bars_below_the_labels_and_shows_the_risk(drawn):
    figure = drawn()["final_balance.png"]
    axes = figure.axes[0]
    solution = Twin_Tier_Odds.solve_live(1, 100, 20, 50, 2, *PENNY)
    legend = legend_texts(figure)
    outcomes = solution["outcomes"]
    below = sum(p for b, p in solution["final_balances"] if b < 100)
    assert {f"Won: {100 * outcomes['Won']:.2f}%", f"Lost: {100 * outcomes['Lost']:.2f}%",
            f"chance of ending below the start: {100 * below:.2f}%",
            f"expected loss: {solution['expected_loss']:.2f} EUR"} <= set(legend)
    renderer = rendered(figure)
    bars = [p for p in axes.patches if isinstance(p, Rectangle) and p.get_height() > 0]
    labels = {t.get_text(): t.get_window_extent(renderer) for t in axes.texts}
    assert set(labels) == {"start", "goal", "loss limit"}
    for text, box in labels.items():
        assert not any(box.overlaps(bar.get_window_extent(renderer)) for bar in bars), text
    assert axes.get_ylim()[1] >= charts.HEADROOM * max(b.get_y() + b.get_height() for b in bars) - 1e-9


def test_the_final_balance_chart_groups_what_the_balance_cannot_tell_apart(drawn):
    figure = drawn("--balance", "1000", "--goal", "200", "--max-loss", "500")["final_balance.png"]
    legend = legend_texts(figure)
    # "Lost" never happens here; "Table Limit" and "Tied" end at balances of both sides of the start.
    assert "Table Limit or Tied, below the start: " in " ".join(legend)
    assert not any(t.startswith("Lost") for t in legend)


def test_the_heat_map_has_round_ticks_its_session_marked_and_the_expected_loss_beside(drawn):
    figure = drawn("--goal", "30", "--max-loss", "40")["live_goal_loss.png"]
    won, lost = [a for a in figure.axes if a.images]
    assert "Won" in won.get_title() and "expected loss" in lost.get_title()
    for axes in (won, lost):
        goals = [float(t.get_text()) for t in axes.get_yticklabels()]
        losses = [float(t.get_text()) for t in axes.get_xticklabels()]
        assert goals == [5 * k for k in range(1, 13)] and losses == [10 * k for k in range(1, 11)]
        own = [p for p in axes.patches if isinstance(p, Rectangle)]
        assert len(own) == 1
        x, y = own[0].get_xy()
        assert (losses[round(x + 0.5)], goals[round(y + 0.5)]) == (40, 30)
    cells = lost.images[0].get_array()
    solution = Twin_Tier_Odds.solve_live(1, 100, 30, 40, 2, *PENNY)
    assert math.isclose(cells[5][3], solution["expected_loss"])


def test_the_session_chart_names_its_table_outcome_goal_and_loss_limit(tmp_path, monkeypatch):
    from matplotlib.figure import Figure

    figures = []
    monkeypatch.setattr(Figure, "savefig", lambda self, *args, **kwargs: figures.append(self))
    Trend_Chart.configure(folder=tmp_path, session={"casino": "Lucky Harbor", "table": "Penny", "currency": "EUR",
                                                    "goal": 20, "max_loss": 50, "outcome": lambda: "Lost"})
    try:
        chart = Trend_Chart.TrendChart("Live Stats", "Twin Tier", "assets/Spin_Pilot_logo.ico", 100)
        chart.update_graph("Twin Tier", [0, 1, 2], [100, 98, 51.5], 4)
        chart.run()
    finally:
        Trend_Chart.reset()
    (figure,) = figures
    axes = figure.axes[0]
    assert axes.get_title() == "Live Stats: Twin Tier at Lucky Harbor / Penny in EUR\noutcome: Lost, final balance 51.5"
    levels = {line.get_label(): line.get_ydata()[0] for line in axes.get_lines() if line.get_label() != "balance"}
    assert levels == {"start: 100": 100, "goal: 120": 120, "loss limit: 50": 50}
    assert axes.get_ylabel() == "balance (EUR)"
    assert inside(figure) and "loss limit: 50" in legend_texts(figure)
