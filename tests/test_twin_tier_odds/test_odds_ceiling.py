"""The ceiling of any staking plan and the strategy's best settings: against a
brute-force search over every plan of small lattices, the returned plan
walked in plain Python, bold play's closed form, the supermartingale bound and
the live session's own chances on the simulated tables; and their errors."""

import itertools
import math
import random
from fractions import Fraction

import pytest

import Spin_Pilot
import Twin_Tier_Odds as odds
from support.ceiling_model import BETS, NAMES, Lattice, evaluate, step
from support.rational import eliminate

PENNY = Spin_Pilot.max_bets("Lucky Harbor", "Penny")
NO_LIMIT = [1e12] * 7


def exact_chance(lattice, plan):
    """The chance of the goal under a plan ({room: (bet, stake)}) from the
    start, in rationals."""
    rooms = sorted(plan)
    index = {r: k for k, r in enumerate(rooms)}
    rows = []
    for r in rooms:
        b, s = plan[r]
        _, pockets, _, _, _ = BETS[b]
        p = Fraction(pockets, 37)
        _, up, down = step(b, s, r)
        row = [Fraction(0)] * (len(rooms) + 1)
        row[index[r]] += 1
        for to, chance in ((up, p), (down, 1 - p)):
            if to >= lattice.n:
                row[-1] += chance
            elif to in index:
                row[index[to]] -= chance
        rows.append(row)
    solved = eliminate(rows)
    return solved[index[lattice.room]][-1] if lattice.room in index else Fraction(lattice.room >= lattice.n)


# (initial_balance, goal, max_loss, limits, smallest_chip, bets): lattices with
# at most a few thousand plans
TINY = [
    (10, 3, 3, NO_LIMIT, 1, ["even chance", "two dozens"]),
    (10, 4, 2, NO_LIMIT, 1, ["straight", "dozen", "even chance"]),
    (5, 0.3, 0.3, [0.1, 0.1, 0.1, 0.1, 0.2, 0.2, 0.2], 0.1, ["split", "six line", "two dozens"]),
    (10, 2, 3, [1] * 7, 1, None),
    (10, 1, 4, [1, 1, 1, 1, 1, 1, 2], 1, None),
    (10, 5, 2, NO_LIMIT, 1, ["corner", "street", "even chance"]),
]


@pytest.mark.parametrize("case", TINY)
def test_equals_the_best_of_every_plan_on_small_lattices(case):
    lattice = Lattice(*case)
    rooms = lattice.rooms()
    choices = [lattice.actions(r) for r in rooms]
    assert 1 < math.prod(map(len, choices)) <= 5000
    best = max(exact_chance(lattice, dict(zip(rooms, plan))) for plan in itertools.product(*choices))
    got = odds.ceiling(*case)
    assert got["probability"] == pytest.approx(float(best), abs=1e-13)
    # The plan it returns is an optimal one.
    plan = {lattice.room_of(b): (NAMES.index(bet), round(stake / lattice.chip)) for b, bet, stake in got["plan"]}
    assert exact_chance(lattice, plan) == best
    assert got["states"] == len(rooms)


# Sessions on the Penny table, and one whose plan must bet at the limit.
WALKED = [
    (100, 20, 50, PENNY, 0.1, None),
    (100, 20, 50, PENNY, 0.1, ["two dozens"]),
    (100, 20.05, 50, PENNY, 0.1, ["straight", "street"]),
    (300, 60, 150, [1, 2, 3, 4, 6, 10, 20], 1, None),
]


@pytest.mark.parametrize("case", WALKED)
def test_its_plan_walked_in_plain_python_gives_what_it_reports(case):
    got = odds.ceiling(*case)
    lattice = Lattice(*case)
    plan, balances = {}, []
    for balance, bet, stake in got["plan"]:
        room, chips = lattice.room_of(balance), round(stake / lattice.chip)
        assert balance == pytest.approx(lattice.balance(room), abs=1e-9)
        assert stake == pytest.approx(chips * lattice.chip, abs=1e-9) and chips >= 1
        b = NAMES.index(bet)
        _, _, _, risk, limit = BETS[b]
        assert stake <= case[3][limit] + 1e-9 and room - chips * risk >= 0  # the limit and the loss rule
        assert case[5] is None or bet in case[5]
        plan[room] = (b, chips)
        balances.append(balance)
    assert balances == sorted(balances)
    # Every balance the plan can bring the session to, and no other.
    reached, pending = {lattice.room}, [lattice.room]
    while pending:
        room = pending.pop()
        if room not in plan:
            continue  # an end: the loss limit or the goal
        for to in step(*plan[room], room)[1:]:
            if to not in reached:
                reached.add(to)
                pending.append(to)
    assert set(plan) == {r for r in reached if r < lattice.n and lattice.actions(r)}
    assert got["first_bet"] == (NAMES[plan[lattice.room][0]], pytest.approx(plan[lattice.room][1] * lattice.chip))

    chance = evaluate(lattice, plan)[lattice.room]
    spins = evaluate(lattice, plan, won=0.0, per_spin=1.0)[lattice.room]
    final = evaluate(lattice, plan, end=lattice.balance)[lattice.room]
    assert got["probability"] == pytest.approx(chance, rel=1e-11)
    assert got["expected_spins"] == pytest.approx(spins, rel=1e-10)
    assert got["expected_loss"] == pytest.approx(case[0] - final, rel=1e-9, abs=1e-9)


def bold_play(x, p):
    """The chance that bold play at even chances reaches the goal from the
    fraction x of (goal + loss limit): Q(x) = p Q(2x) below 1/2, p + q Q(2x - 1)
    above, with x dyadic."""
    if x in (0, 1):
        return Fraction(x)
    return p * bold_play(2 * x, p) if x <= Fraction(1, 2) else p + (1 - p) * bold_play(2 * x - 1, p)


@pytest.mark.parametrize("goal,loss", [(3, 5), (5, 11), (1, 7), (9, 23), (40, 24)])
def test_even_chances_without_a_table_limit_give_bold_play(goal, loss):
    expected = bold_play(Fraction(loss, goal + loss), Fraction(18, 37))
    got = odds.ceiling(100, goal, loss, NO_LIMIT, 1, ["even chance"])
    assert got["probability"] == pytest.approx(float(expected), rel=1e-13)


def test_bold_play_on_a_periodic_fraction():
    # x = 1/3: Q(1/3) = p Q(2/3) = p (p + q Q(1/3)), so Q(1/3) = p**2 / (1 - p q).
    p = Fraction(18, 37)
    got = odds.ceiling(10, 2, 1, NO_LIMIT, 1, ["even chance"])
    assert got["probability"] == pytest.approx(float(p * p / (1 - p * (1 - p))), rel=1e-13)


def exact_values(lattice, plan, per_spin=0, end=None):
    """The values of a plan ({room: (bet, stake)}) at every room, in
    rationals, by elimination in room order (the rows of small stakes stay
    short): by default the chance of the goal; `per_spin` 1 and `end` 0 the
    expected spins; `end(room)` a value at every end."""
    end = end or (lambda room: Fraction(room >= lattice.n))
    rows = {}
    for room in sorted(plan):
        b, s = plan[room]
        p = Fraction(BETS[b][1], 37)
        row, rhs = {room: Fraction(1)}, Fraction(per_spin)
        for to, chance in zip(step(b, s, room)[1:], (p, 1 - p)):
            if to in plan:
                row[to] = row.get(to, 0) - chance
            else:
                rhs += chance * end(to)
        while (k := min(row)) < room:  # the rows before are done: 1 at their room, later rooms only
            f = row.pop(k)
            done, done_rhs = rows[k]
            for j, a in done.items():
                row[j] = row.get(j, 0) - f * a
            rhs -= f * done_rhs
        pivot = row.pop(room)
        rows[room] = ({j: a / pivot for j, a in row.items() if a}, rhs / pivot)
    values = {}
    for room in sorted(plan, reverse=True):
        done, done_rhs = rows[room]
        values[room] = done_rhs - sum(a * values[j] for j, a in done.items())
    return values


def returned_plan(lattice, got):
    return {lattice.room_of(b): (NAMES.index(bet), round(stake / lattice.chip)) for b, bet, stake in got["plan"]}


def gamblers_ruin(room, goal, p):
    """One chip on an even chance until the goal or the loss limit: the
    chance of the goal, the expected spins and the expected gain in chips."""
    r, n = (1 - p) / p, room + goal
    won = (r**room - 1) / (r**n - 1)
    return won, (room - n * won) / (1 - 2 * p), goal * won - room * (1 - won)


# Where the limits leave one chip a stake, the chain is long-lived (tens of
# thousands of spins): sweeps alone did not settle these.
ONE_STAKE = [
    (10, 2, 10, [0.01] * 7, 0.01, ["even chance"]),  # 1,199 balances, the goal 2.0127e-05
    (50.0, 58.9, 1.4, [0.1] * 7, 0.1, ["even chance"]),  # a chance of 7.8e-15
    (10, 0.5, 10, [0.01] * 7, 0.01, ["two dozens"]),
    (326, 261, 119, [1] * 7, 1, ["corner"]),
]


@pytest.mark.parametrize("case", ONE_STAKE)
def test_long_lived_chains_of_one_possible_plan_give_their_exact_figures(case):
    got = odds.ceiling(*case)
    lattice = Lattice(*case)
    plan = {room: (NAMES.index(case[5][0]), 1) for room in lattice.rooms()}
    assert returned_plan(lattice, got).items() <= plan.items()
    if case[5] == ["even chance"]:
        won, spins, gain = gamblers_ruin(lattice.room, lattice.goal, Fraction(18, 37))
    else:
        won = exact_values(lattice, plan)[lattice.room]
        spins = exact_values(lattice, plan, per_spin=1, end=lambda room: 0)[lattice.room]
        gain = exact_values(lattice, plan, end=lambda room: room - lattice.room)[lattice.room]
    assert got["probability"] == pytest.approx(float(won), rel=1e-12, abs=0)
    assert got["expected_spins"] == pytest.approx(float(spins), rel=1e-12, abs=0)
    assert got["expected_loss"] == pytest.approx(float(-gain * Fraction(case[4])), rel=1e-12, abs=0)
    assert got["states"] == len(lattice.rooms())


@pytest.mark.parametrize("case", [
    (89, 46, 61, [1] * 7, 1, ["two dozens", "even chance"]),
    (40, 40, 40, [1] * 7, 1, ["dozen", "even chance", "two dozens"]),
])
def test_long_lived_chains_with_a_choice_get_an_optimal_plan(case):
    # The plan's exact values leave no action anywhere better by more than a
    # tie: policy iteration's own certificate, checked in rationals.
    got = odds.ceiling(*case)
    lattice = Lattice(*case)
    plan = returned_plan(lattice, got)
    assert set(plan) == set(lattice.rooms())  # every room is reached: the check below covers them all
    value = exact_values(lattice, plan)

    def worth(room):
        return 1.0 if room >= lattice.n else float(value.get(room, 0))

    for room in plan:
        best = max(p * worth(up) + (1 - p) * worth(down)
                   for p, up, down in (step(b, s, room) for b, s in lattice.actions(room)))
        assert best <= float(value[room]) + 1e-12
    assert got["probability"] == pytest.approx(float(value[lattice.room]), rel=1e-12, abs=0)


def test_a_lattice_of_twenty_thousand_one_chip_stakes_gets_its_answer():
    got = odds.ceiling(100, 100, 100, [0.01] * 7, 0.01)
    assert got["states"] == 19999 and 0 < got["probability"] <= 0.5
    # Every bet at one chip: at least the best of the single bets.
    for bet in ("even chance", "two dozens"):
        assert odds.ceiling(100, 100, 100, [0.01] * 7, 0.01, [bet])["probability"] <= got["probability"] + 1e-12


def table_sessions():
    for casino, tables in Spin_Pilot.TABLES.items():
        for table, config in tables.items():
            for currency, chips in config["chips"].items():
                chip = min(chips)
                for session in [(100, 20, 50), (200, 100, 150), (60, 15, 60)]:
                    balance, goal, loss = (x * max(1, chip) for x in session)
                    yield pytest.param(config["limits"], chip, balance, goal, loss,
                                       id=f"{casino}-{table}-{currency}-{balance}-{goal}-{loss}")


@pytest.mark.parametrize("limits,chip,balance,goal,loss", list(table_sessions()))
def test_no_setting_of_the_strategy_passes_the_ceiling_and_none_passes_the_bound(limits, chip, balance, goal, loss):
    every = odds.ceiling(balance, goal, loss, limits, chip)
    own = odds.ceiling(balance, goal, loss, limits, chip, ["two dozens"])
    assert own["probability"] <= every["probability"] + 1e-12
    assert every["probability"] <= loss / (goal + loss) + 1e-12
    settings = odds.best_settings(balance, goal, loss, limits[5], chip, max_reset=3)
    assert settings["unsolved"] == [] and settings["settings"]
    best = max(s["won"] for s in settings["settings"])
    assert best <= own["probability"] + 1e-12
    assert settings["best"]["won"] == best


def short_of_the_stake():
    """Sessions whose balance cannot always cover the strategy's stake: none,
    in debt, below the first stake, or a loss limit beyond the balance; and,
    drawn from a fixed seed, the like on every table of the simulated one."""
    yield pytest.param(PENNY, 0.1, 0, 20, 50, 20, 0, id="no balance")
    yield pytest.param(PENNY, 0.1, -5, 20, 50, 20, 0, id="in debt")
    yield pytest.param(PENNY, 0.1, 10, 20, 50, 20, 0, id="below the first stake")
    yield pytest.param(PENNY, 0.1, 19.9, 20, 50, 20, 1, id="a cent short")
    yield pytest.param(PENNY, 0.1, 30, 20, 50, 2, 2, id="a loss limit beyond the balance")
    draw = random.Random(27)
    tables = [(config["limits"], min(chips)) for tables in Spin_Pilot.TABLES.values()
              for config in tables.values() for chips in config["chips"].values()]
    for k in range(40):
        limits, chip = draw.choice(tables)
        balance = chip * draw.choice([0, -3, 1, 5, 19, 40, 120])
        loss = chip * draw.choice([1, 10, 40, 150, 400])
        goal = chip * draw.randint(1, 60)
        unit = chip * draw.randint(1, min(30, round(limits[5] / chip)))
        yield pytest.param(limits, chip, balance, goal, loss, unit, draw.randint(0, 3), id=f"drawn-{k}")


@pytest.mark.parametrize("limits,chip,balance,goal,loss,unit,reset", list(short_of_the_stake()))
def test_a_balance_short_of_the_stake_never_passes_the_ceiling(limits, chip, balance, goal, loss, unit, reset):
    # The table takes no chip the balance cannot cover: a session ends where
    # its stake is beyond the balance, whatever the loss limit allows.
    own = odds.ceiling(balance, goal, loss, limits, chip, ["two dozens"])["probability"]
    live = odds.solve_live(unit, balance, goal, loss, reset, limits[5], chip)
    assert live["outcomes"]["Won"] <= own + 1e-12
    assert all(b >= min(balance, 0) - 1e-9 for b, _ in live["final_balances"])
    best = odds.best_settings(balance, goal, loss, limits[5], chip, max_reset=1)["best"]
    assert best is None or best["won"] <= own + 1e-12


def test_the_penny_session_figures():
    every = odds.ceiling(100, 20, 50, PENNY, 0.1)
    own = odds.ceiling(100, 20, 50, PENNY, 0.1, bets=["two dozens"])
    assert 0.69 < own["probability"] < every["probability"] < 50 / 70
    assert every["states"] == 699 and own["states"] == 698  # two dozens need two chips of room
    best = odds.best_settings(100, 20, 50, PENNY[5], 0.1)
    assert len(best["settings"]) == 500 * 6
    # One spin of 20 per dozen: won at once with 24/37, else lost.
    assert best["best"] == {"base_unit": 20.0, "reset_on_wins": 0, "won": pytest.approx(24 / 37),
                            "expected_loss": pytest.approx(40 / 37), "expected_spins": pytest.approx(1.0)}


def test_each_setting_is_what_solve_live_gives_and_the_frontier_is_undominated():
    got = odds.best_settings(100, 20, 50, 5, 0.5, max_reset=2)
    settings = got["settings"]
    assert [(s["base_unit"], s["reset_on_wins"]) for s in settings] == [
        (u / 2, r) for u in range(1, 11) for r in range(3)]
    for s in settings:
        live = odds.solve_live(s["base_unit"], 100, 20, 50, s["reset_on_wins"], 5, 0.5)
        assert (s["won"], s["expected_loss"], s["expected_spins"]) == (
            live["outcomes"]["Won"], live["expected_loss"], live["expected_spins"])

    def beaten(s):
        return any(t["won"] >= s["won"] and t["expected_loss"] <= s["expected_loss"]
                   and (t["won"], t["expected_loss"]) != (s["won"], s["expected_loss"]) for t in settings)

    # Every setting that no other beats, by rising expected loss; of equal
    # ones the first in the grid, the order of "settings".
    undominated, seen = [], set()
    for s in settings:
        if not beaten(s) and (s["won"], s["expected_loss"]) not in seen:
            seen.add((s["won"], s["expected_loss"]))
            undominated.append(s)
    undominated.sort(key=lambda s: (s["expected_loss"], -s["won"]))
    assert got["frontier"] and got["frontier"] == undominated
    assert got["best"] == max(settings, key=lambda s: (s["won"], -s["expected_loss"]))


def test_of_equal_settings_the_first_stands_for_them_on_the_frontier():
    # (5.0, 1) and (5.0, 2) end after one spin alike: the same chance, loss and spins.
    got = odds.best_settings(97.3, 36, 34.9, 8.0, 1, max_reset=2)
    pair = [s for s in got["settings"] if s["base_unit"] == 5.0 and s["reset_on_wins"] in (1, 2)]
    assert [{k: v for k, v in s.items() if k != "reset_on_wins"} for s in pair] == [
        {k: v for k, v in pair[0].items() if k != "reset_on_wins"}] * 2
    on_it = [(s["base_unit"], s["reset_on_wins"]) for s in got["frontier"]]
    assert (5.0, 1) in on_it and (5.0, 2) not in on_it
    # On the Penny grid the base units too large to start a session are all
    # equal at nothing won and nothing lost: one of them stands for the rest.
    wide = odds.best_settings(100, 20, 50, 50, 0.1)
    assert sum(s["won"] == 0 and s["expected_loss"] == 0 for s in wide["frontier"]) <= 1
    assert len({(s["won"], s["expected_loss"]) for s in wide["frontier"]}) == len(wide["frontier"])


def test_settings_beyond_the_state_bound_are_named_not_guessed():
    got = odds.best_settings(100, 20, 50, 5, 0.5, max_reset=1, max_settings=40)
    solved = {(s["base_unit"], s["reset_on_wins"]) for s in got["settings"]}
    for unit, reset in got["unsolved"]:
        with pytest.raises(ValueError, match="more than 40 states"):
            odds.solve_live(unit, 100, 20, 50, reset, 5, 0.5, max_states=40)
    assert got["unsolved"] and solved and len(solved) + len(got["unsolved"]) == 20


@pytest.mark.parametrize(
    "args,expected",
    [
        ((100, 0, 50, PENNY, 0.1), (1.0, 0.0, 0.0, None, [], 0)),  # won before any stake
        ((100, 20, 0.05, PENNY, 0.1), (0.0, 0.0, 0.0, None, [], 0)),  # no stake fits the loss limit
        ((100, 20, 0.1, PENNY, 0.1, ["two dozens"]), (0.0, 0.0, 0.0, None, [], 0)),  # two chips of room needed
        ((0.3, 20, 50, PENNY, 0.1, ["even chance"]), None),  # the balance, not the loss limit, bounds the stakes
    ],
)
def test_sessions_that_end_at_once_or_are_bounded_by_the_balance(args, expected):
    got = odds.ceiling(*args)
    if expected is not None:
        assert (got["probability"], got["expected_spins"], got["expected_loss"], got["first_bet"], got["plan"],
                got["states"]) == expected
        return
    # A loss limit beyond the balance acts as the balance: no stake is more than is held.
    assert got == odds.ceiling(0.3, 20, 0.3, PENNY, 0.1, ["even chance"])
    assert got["states"] == 3 + 200 - 1 and got["first_bet"] == ("even chance", 0.3)
    assert all(stake <= balance + 1e-9 for balance, _, stake in got["plan"])


@pytest.mark.parametrize(
    "args,kwargs,error,message",
    [
        (("100", 20, 50, PENNY, 0.1), {}, TypeError, "initial_balance must be an int or a float, not str"),
        ((100, 20, math.nan, PENNY, 0.1), {}, ValueError, "max_loss must not be NaN"),
        ((100, 20, 50, PENNY, 0), {}, ValueError, "smallest_chip must be greater than 0"),
        ((100, 20, 50, PENNY[:6], 0.1), {}, ValueError, "limits must hold the table's 7 limits, not 6"),
        ((100, 20, 50, 50, 0.1), {}, TypeError, "limits must be a sequence of 7 numbers, not int"),
        ((100, 20, 50, [5, 10, 15, 20, 30, -1, 100], 0.1), {}, ValueError, "each of limits must be greater than 0"),
        ((100, 20, 50, [5, 10, 15, 20, 30, "50", 100], 0.1), {}, TypeError, "each of limits must be an int or"),
        ((100, 20, 50, PENNY, 0.1), {"bets": "dozen"}, TypeError, "not a single str"),
        ((100, 20, 50, PENNY, 0.1), {"bets": []}, ValueError, "bets must name at least one bet"),
        ((100, 20, 50, PENNY, 0.1), {"bets": ["dozens"]}, ValueError, "unknown bet 'dozens'"),
        ((100, 20, 50, PENNY, 0.1), {"bets": [18]}, TypeError, "bets must hold str, not int"),
        ((100, 20, 50, PENNY, 0.1), {"bets": 3}, TypeError, "bets must be a list of bet names or None"),
        ((100, 20, 50, PENNY, 0.1), {"max_balances": 698}, ValueError, "more than 698 states"),
        ((1e12, 1e12, 1e12, PENNY, 0.01), {}, ValueError, "more than 1000000 states"),
        ((100, 20, 50, PENNY, 0.1), {"max_balances": 0}, ValueError, "max_balances must be at least 1"),
        ((100, 20, 50, PENNY, 0.1), {"max_balances": -(2**63) - 1}, ValueError, "max_balances must be at least 1"),
        ((100, 20, 50, PENNY, 0.1), {"max_balances": 2**63}, ValueError,
         "max_balances must be at most 9223372036854775807"),
    ],
)
def test_ceiling_rejects_bad_input_before_any_work(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        odds.ceiling(*args, **kwargs)


@pytest.mark.parametrize(
    "args,error,message",
    [
        ((100, 20, 50, 50, "0.1"), TypeError, "smallest_chip must be an int or a float, not str"),
        ((100, 20, 50, 0, 0.1), ValueError, "table_max must be greater than 0"),
        ((100, 20, 50, 50, 0.1, -1), ValueError, "must not be negative"),
        ((100, 20, 50, 50, 0.1, 2.0), TypeError, "must be an int, not float"),
        ((100, 20, 50, 50, 0.1, 5, 2999), ValueError, "more than max_settings \\(2999\\) settings"),
    ],
)
def test_best_settings_rejects_bad_input_before_any_work(args, error, message):
    with pytest.raises(error, match=message):
        odds.best_settings(*args)


def test_no_leak():
    from support.leakcheck import assert_no_leak, expect

    small = (20, 4, 6, [1, 2, 2, 2, 3, 4, 5], 1)
    assert_no_leak(lambda: odds.ceiling(*small), rounds=500, warmup=50)
    assert_no_leak(lambda: odds.best_settings(20, 4, 6, 3, 1, max_reset=1), rounds=300, warmup=30)
    assert_no_leak(expect(ValueError, odds.ceiling, *small, bets=["split", "nine"]), rounds=1000)
    assert_no_leak(expect(TypeError, odds.ceiling, 20, 4, 6, [1, 2, 2, 2, 3, "4", 5], 1), rounds=1000)
    assert_no_leak(expect(ValueError, odds.best_settings, 20, 4, 6, 3, 1, max_settings=2), rounds=1000)
