"""The ceiling's plan as a player reads it: the summary's lines are checked
against real plans, every balance the plan reaches against the line that
covers it (its bet named there, its stake as the line says), and the chart
against the plan it draws."""

import math
import re

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from demo import ceiling_plan

LIMITS = Spin_Pilot.max_bets("Lucky Harbor", "Penny")[:7]
CHIP = 0.1
# Each bet's positions and what a chip on each wins net, as the table pays.
PAYS = {"straight": (1, 35), "split": (1, 17), "street": (1, 11), "corner": (1, 8), "six line": (1, 5),
        "dozen": (1, 2), "even chance": (1, 1), "two dozens": (2, 1)}

SETTINGS = [
    pytest.param((100, 20, 50), None, id="defaults"),
    pytest.param((100, 500, 50), None, id="large-goal"),
    pytest.param((0.5, 0.2, 0.3), None, id="tiny-balance"),
    pytest.param((100, 20, 50), ["two dozens"], id="two-dozens-only"),
    pytest.param((100, 20, 50), ["even chance"], id="even-chance-only"),
    pytest.param((30, 60, 30), ["straight"], id="straight-only"),
    pytest.param((1e13, 5, 5), None, id="largest-balance"),
]

LINE = re.compile(r"(?:otherwise|(?:balance )?(?P<low>[\d.]+)(?:(?: to |-)(?P<high>[\d.]+))?): (?P<bets>.+?)"
                  r"(?:, stake (?P<stake>.+))?")


def named(words):
    if words == "any bet":
        return set(PAYS)
    if words.startswith("every bet but "):
        return set(PAYS) - set(words.removeprefix("every bet but ").split(" and "))
    return set(re.split(r", | or ", words))


def stakes_in(words):
    low, _, high = words.removesuffix(" each").partition("-")
    return float(low), float(high or low)


def to_goal(balance, bet, stake, target):
    # The least stake whose win reaches the goal.
    wins = PAYS[bet][1]
    return balance + wins * stake >= target - 1e-9 and balance + wins * (stake - CHIP) < target - 1e-9


def all_left(balance, bet, stake, floor):
    # The most stake whose loss stays at or above the loss limit.
    positions = PAYS[bet][0]
    return balance - positions * stake >= floor - 1e-9 and balance - positions * (stake + CHIP) < floor - 1e-9


def at_limit(bet, stake):
    return math.isclose(stake, LIMITS[5 if bet == "two dozens" else list(PAYS).index(bet)])


def holds(claim, entries, target, floor):
    """Whether what the line says of the stake is true of its balances."""
    verbal = {
        "the table's limit for the bet": lambda b, n, s: at_limit(n, s),
        "the table's limit": lambda b, n, s: at_limit(n, s),
        "just what a win needs to reach the goal": lambda b, n, s: to_goal(b, n, s, target),
        "what reaches the goal": lambda b, n, s: to_goal(b, n, s, target),
        "all you may still lose before the loss limit": lambda b, n, s: all_left(b, n, s, floor),
        "all you may lose": lambda b, n, s: all_left(b, n, s, floor),
        "what reaches the goal, or all you may still lose if less":
            lambda b, n, s: to_goal(b, n, s, target) or all_left(b, n, s, floor),
        "what reaches the goal, or all you may lose":
            lambda b, n, s: to_goal(b, n, s, target) or all_left(b, n, s, floor),
    }
    if claim in verbal:
        return all(verbal[claim](*e) for e in entries)
    some = re.fullmatch(r"(to the goal|all you may lose|to the goal or all you may lose|the table's limit) at "
                        r"(\d+) of (\d+), else (.+)", claim)
    if some:
        what, told, of, rest = some.groups()
        test = {"to the goal": verbal["what reaches the goal"], "all you may lose": verbal["all you may lose"],
                "the table's limit": verbal["the table's limit"]}.get(
            what, verbal["what reaches the goal, or all you may lose"])
        low, high = stakes_in(rest)
        # As many as it says bear the words out (a stake may bear out more than one; the line counts one).
        yes = [e for e in entries if test(*e)]
        return len(yes) >= int(told) and len(entries) == int(of) and all(
            low - 1e-9 <= s <= high + 1e-9 for b, n, s in entries if not test(b, n, s))
    low, high = stakes_in(claim)
    return all(low - 1e-9 <= s <= high + 1e-9 for _, _, s in entries)


@pytest.mark.parametrize(("terms", "bets"), SETTINGS)
def test_the_summary_says_at_every_balance_the_bet_and_stake_the_plan_places(terms, bets):
    balance, goal, max_loss = terms
    plan = Twin_Tier_Odds.ceiling(balance, goal, max_loss, LIMITS, CHIP, bets)["plan"]
    assert plan
    lines = ceiling_plan.summary(plan, balance, goal, max_loss, CHIP, LIMITS)
    assert 1 <= len(lines) <= 3 and all(len(line) <= 80 for line in lines), lines
    parsed = [LINE.fullmatch(line) for line in lines]
    assert all(parsed), lines
    ranges = [(float(m["low"]), float(m["high"] or m["low"])) for m in parsed if m["low"]]
    assert all(a <= b for a, b in ranges) and sum(m["low"] is None for m in parsed) <= 1
    target, floor = balance + goal, balance - min(max_loss, balance)
    for line, m in zip(lines, parsed):
        if m["low"]:
            low, high = float(m["low"]), float(m["high"] or m["low"])
            mine = [e for e in plan if low <= e[0] <= high]
        else:
            mine = [e for e in plan if not any(a <= e[0] <= b for a, b in ranges)]
        assert mine, line
        # Each bet the line names is placed there, and each placed is named.
        assert named(m["bets"]) == {bet for _, bet, _ in mine}, line
        # Only balances too long for the stake beside the bets leave it out.
        assert m["stake"] is not None or len(m["low"] or "") >= 14, line
        assert m["stake"] is None or holds(m["stake"], mine, target, floor), line
    # No balance of the plan falls outside every line.
    otherwise = any(m["low"] is None for m in parsed)
    assert otherwise or all(any(a <= b_ <= b for a, b in ranges) for b_, _, _ in plan)


@pytest.mark.parametrize(("plan", "terms", "lines"), [
    ([(0.5, "even chance", 0.2)], (0.5, 0.2, 0.3),
     ["balance 0.5: even chance, stake just what a win needs to reach the goal"]),
    ([(0.3, "dozen", 0.1)], (0.5, 0.2, 0.3), ["balance 0.3: dozen, stake all you may still lose before the loss limit"]),
    # 0.1 reaches the goal of 0.5 from 0.4, not from 0.3: one bet, so two ranges by the kind of stake.
    ([(0.3, "even chance", 0.1), (0.4, "even chance", 0.1)], (0.3, 0.2, 0.3),
     ["balance 0.3: even chance, stake 0.1", "balance 0.4: even chance, stake just what a win needs to reach the goal"]),
    # Two bets, each in words where its balances bear them out.
    ([(0.3, "dozen", 0.1), (0.5, "even chance", 0.2)], (0.5, 0.2, 0.3),
     ["balance 0.3: dozen, stake all you may still lose before the loss limit",
      "balance 0.5: even chance, stake just what a win needs to reach the goal"]),
])
def test_a_stake_is_put_in_words_only_where_every_balance_of_its_range_bears_them_out(plan, terms, lines):
    assert ceiling_plan.summary(plan, *terms, CHIP) == lines


def test_an_empty_plan_says_the_session_ends_at_once():
    assert ceiling_plan.summary([], 100, 20, 0, CHIP) == ["no stake is possible: the session ends at once"]


def test_the_chart_draws_each_balance_of_the_plan_in_its_bets_colour(tmp_path):
    pytest.importorskip("matplotlib")
    from matplotlib.figure import Figure

    plan = Twin_Tier_Odds.ceiling(100, 20, 50, LIMITS, CHIP)["plan"]
    figure = Figure(figsize=(8, 4.5))
    ax = ceiling_plan.draw(figure.add_subplot(), plan, 100, 20, 50, title="best staking of any bet")
    figure.savefig(tmp_path / "plan.png")
    assert (tmp_path / "plan.png").stat().st_size > 0
    points = {c.get_label(): c.get_offsets().tolist() for c in ax.collections}
    assert {bet for _, bet, _ in plan} == set(points)
    assert sorted(p for ps in points.values() for p in ps) == sorted([b, s] for b, _, s in plan)
    for c in ax.collections:
        colour = c.get_facecolor()[0][:3]
        assert all(math.isclose(a, b, abs_tol=1e-6) for a, b in zip(colour, matplotlib_rgb(
            ceiling_plan.COLOURS[c.get_label()])))
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert set(points) <= set(legend) and {"loss limit", "start", "goal"} <= set(legend)
    assert [line.get_xdata()[0] for line in ax.lines] == [50, 100, 120]


def matplotlib_rgb(colour):
    from matplotlib.colors import to_rgb

    return to_rgb(colour)
