"""The exact solver of the live session: against the exact rational chain of
the session's rules, against every win/loss sequence played by the built
Twin_Tier_Strategy on a scripted table, and its errors."""

import math
import types
from fractions import Fraction

import pytest

import Spin_Pilot
import Twin_Tier
import Twin_Tier_Odds as odds
from support import live_chain
from support.rational import LOSS, WIN

# (base_unit, initial_balance, goal, max_loss, reset_on_wins, table_max, smallest_chip)
CYCLIC = [
    (1, 10, 5, 14, 2, 3, 0.2),  # all four outcomes
    (0.5, 10, 2, 6, 1, 3, 0.3),  # the halving brings stakes up to chips of 0.3
    (0.5, 10.25, 2, 6, 2, 8, 0.7),
    (1, 10, 8, 14, 4, 3, 0.5),
    (1, 10.456, 5, 3, 0, 50, 1),  # the balance starts at 10.46; "Lost" compares 10.456
    (0.5, 10.004, 2, 2, 0, 50, 0.3),
    (True, 7, 3, 9, 1, 5, 1),
]


def close(a, b):
    return a == pytest.approx(float(b), rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("session", CYCLIC)
def test_matches_the_exact_rational_chain(session):
    got = odds.solve_live(*session)
    exact = live_chain.solve(*session)
    assert got["outcomes"].keys() == exact["outcomes"].keys()
    for outcome, p in exact["outcomes"].items():
        assert close(got["outcomes"][outcome], p), outcome
    assert close(got["expected_spins"], exact["expected_spins"])
    assert close(got["expected_staked"], exact["expected_staked"])
    assert [b for b, _ in got["final_balances"]] == [float(b) for b, _ in exact["final_balances"]]
    for (_, p), (_, q) in zip(got["final_balances"], exact["final_balances"]):
        assert close(p, q)
    final = sum(Fraction(b) * p for b, p in exact["final_balances"])
    assert close(got["expected_final_balance"], final)
    assert close(got["expected_loss"], Fraction(round(session[1], 2)) - final)
    assert [got["spins_median"], got["spins_p90"], got["spins_p99"]] == exact["spins"]


# ---- Every win/loss sequence on a scripted table ------------------------


class NeedMore(Exception):
    """The script ran out: the session wants one more spin."""


class ScriptedTable:
    """Stands in for Spin_Pilot: every spin wins or loses the position the
    session actually bet, as the script says, one stake and one settlement
    per spin."""

    def __init__(self, table_max, smallest_chip, script):
        self.limits = [0, 0, 0, 0, 0, table_max, 0]
        self.chips = [smallest_chip, 5 * smallest_chip]
        self.script = iter(script)
        self.spins = 0
        self.bet_on = []
        self.record = None

    def max_bets(self, casino, table):
        return list(self.limits)

    def get_base_units(self, casino, table, currency):
        return list(self.chips)

    def find_best_combination(self, casino, table, currency, amount, version):
        self.bet_on = []
        return {self.chips[0]: 1}  # one chip per position: the clicks name the positions

    def click_on_twelve(self, casino, table, dozen):
        self.bet_on.append(12 * (dozen - 1) + 1)  # a number in that dozen

    def click_on_column(self, casino, table, column):
        self.bet_on.append(column)  # a number in that column

    def result_check(self, casino, table, position):
        won = next(self.script, None)
        if won is None:
            raise NeedMore
        self.spins += 1
        return self.bet_on[0] if won else 0

    def save_data(self, record):
        self.record = list(record)

    is_light = staticmethod(lambda casino, table: False)
    can_I_bet = bet_time_closed = staticmethod(lambda casino, table: True)
    nearest_upper_multiple = staticmethod(Spin_Pilot.nearest_upper_multiple)
    format_time = staticmethod(lambda seconds: "0:00:00")
    mute = speak_message = click_at_base_unit = save_balance = send_email = staticmethod(lambda *a, **k: None)


def enumerate_sessions(monkeypatch, session, most_spins):
    """Plays the built module on every win/loss sequence until each session
    has ended or has played `most_spins` spins. Returns, as exact shares of
    the sequences weighted by their chance: the share that ended with each
    outcome, with each final balance, within each number of spins, and the
    share still playing."""
    base_unit, initial_balance, goal, max_loss, reset_on_wins, table_max, chip = session
    settings = ["TT Static Dozen", 1, 3, "TT Static Column", 1, 2, reset_on_wins]
    monkeypatch.setattr(Twin_Tier, "time", types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None))
    outcomes = dict.fromkeys(live_chain.OUTCOMES, Fraction(0))
    balances, lengths, playing = {}, {}, Fraction(0)
    prefixes = [()]
    while prefixes:
        prefix = prefixes.pop()
        weight = WIN ** sum(prefix) * LOSS ** (len(prefix) - sum(prefix))
        table = ScriptedTable(table_max, chip, prefix)
        monkeypatch.setattr(Twin_Tier, "Spin_Pilot", table)
        try:
            Twin_Tier.Twin_Tier_Strategy("Lucky Harbor", "Penny", "EUR", base_unit, initial_balance, goal,
                                         max_loss, settings, "player@example.org", "1", False)
        except NeedMore:
            if len(prefix) == most_spins:
                playing += weight
            else:
                prefixes += [prefix + (True,), prefix + (False,)]
            continue
        assert table.spins == len(prefix)
        outcomes[table.record[7]] += weight
        balance = Fraction(table.record[6])
        balances[balance] = balances.get(balance, 0) + weight
        lengths[len(prefix)] = lengths.get(len(prefix), 0) + weight
    return outcomes, balances, lengths, playing


EXHAUSTIVE = [
    ((2, 10, 5, 9, 0, 3, 1), 4),  # ends within four spins, whatever happens
    ((1, 14, 5, 14, 2, 3, 0.2), 11),  # the loss limit at the balance: every stake covered
    ((0.5, 10, 2, 6, 1, 3, 0.3), 11),
    ((1, 10.456, 5, 3, 0, 50, 1), 10),
    ((0.5, 10.25, 2, 6, 2, 8, 0.7), 10),
]


@pytest.mark.slow
@pytest.mark.parametrize("session,most_spins", EXHAUSTIVE)
def test_the_solver_agrees_with_every_spin_sequence_of_the_module(monkeypatch, session, most_spins):
    outcomes, balances, lengths, playing = enumerate_sessions(monkeypatch, session, most_spins)
    got = odds.solve_live(*session)
    slack = float(playing) + 1e-12  # what the sessions still playing may yet add
    for outcome, share in outcomes.items():
        assert float(share) - 1e-12 <= got["outcomes"][outcome] <= float(share) + slack, outcome
    exact = dict(got["final_balances"])
    assert set(map(float, balances)) <= set(exact)
    for balance, share in balances.items():
        assert float(share) - 1e-12 <= exact[float(balance)] <= float(share) + slack
    if playing == 0:
        assert set(map(float, balances)) == set(exact)
        assert close(got["expected_spins"], sum(k * p for k, p in lengths.items()))
    # The lengths are known exactly up to `most_spins`: so are the percentiles below it.
    ended = Fraction(0)
    levels = {"spins_median": Fraction(1, 2), "spins_p90": Fraction(9, 10), "spins_p99": Fraction(99, 100)}
    for k in range(most_spins + 1):
        ended += lengths.get(k, 0)
        for name, level in list(levels.items()):
            if ended >= level:
                assert got[name] == k, name
                del levels[name]
    for name in levels:
        assert got[name] > most_spins, name


def test_keyword_arguments():
    by_position = odds.solve_live(1, 100, 20, 50, 2, 50, 0.1)
    by_keyword = odds.solve_live(smallest_chip=0.1, table_max=50, reset_on_wins=2, max_loss=50, goal=20,
                                 initial_balance=100, base_unit=1)
    assert by_position == by_keyword


@pytest.mark.parametrize("max_loss, spins", [
    (1e4, (582797, 1935896, 3871743)),
    (1e5, (6770363, None, None)),
    (1e6, (None, None, None)),
    (1e8, (None, None, None)),
])
def test_long_lived_chains_keep_their_accuracy_and_follow_their_lengths_to_the_cap(max_loss, spins):
    # A goal of a thousand base units and a loss limit far off: a session of
    # millions of spins that cannot win, so it is "Lost" for certain.
    got = odds.solve_live(0.005, max_loss, 5, max_loss, 0, 1e13, 0.01)
    assert abs(got["outcomes"]["Lost"] - 1) <= 1e-12 and abs(sum(got["outcomes"].values()) - 1) <= 1e-12
    assert (got["spins_median"], got["spins_p90"], got["spins_p99"]) == spins
    # What the cap leaves playing is what the percentiles beyond it miss.
    playing = got["playing_after_cap"]
    for level, k in zip((0.5, 0.9, 0.99), spins):
        assert (k is None) == (playing > 1 - level)
    assert (playing == 0.0) == (spins[-1] is not None)


def test_a_session_that_cannot_start():
    # The loss limit is below the base stake: no round is played.
    got = odds.solve_live(1, 100, 20, 1, 2, 50, 0.1)
    assert got["outcomes"] == {"Won": 0.0, "Lost": 0.0, "Table Limit": 0.0, "Tied": 1.0}
    assert got["final_balances"] == [(100.0, 1.0)]
    assert (got["expected_spins"], got["spins_median"], got["spins_p99"], got["states"]) == (0.0, 0, 0, 1)
    assert odds.solve_live(60, 100, 20, 1, 2, 50, 0.1)["outcomes"]["Table Limit"] == 1.0
    # The balance starts rounded, and "Lost" compares the unrounded argument.
    assert odds.solve_live(2, 10.456, 5, 3, 2, 50, 1)["outcomes"]["Lost"] == 1.0


@pytest.mark.parametrize(
    "args,error,message",
    [
        (("1", 100, 20, 50, 2, 50, 0.1), TypeError, "base_unit must be an int or a float, not str"),
        ((1, None, 20, 50, 2, 50, 0.1), TypeError, "initial_balance must be an int or a float, not NoneType"),
        ((1, 100, Fraction(1), 50, 2, 50, 0.1), TypeError, "goal must be an int or a float, not Fraction"),
        ((1, 100, 20, 50, 2.0, 50, 0.1), TypeError, "reset_on_wins must be an int, not float"),
        ((1, 100, 20, 50, "2", 50, 0.1), TypeError, "reset_on_wins must be an int, not str"),
        ((1, 100, 20, 50, 2, [50], 0.1), TypeError, "table_max must be an int or a float, not list"),
        ((1, 100, 20, 50, 2, 50, None), TypeError, "smallest_chip must be an int or a float, not NoneType"),
        ((math.nan, 100, 20, 50, 2, 50, 0.1), ValueError, "base_unit must not be NaN"),
        ((1, 100, 20, math.inf, 2, 50, 0.1), ValueError, "max_loss must be finite"),
        ((1, -math.inf, 20, 50, 2, 50, 0.1), ValueError, "initial_balance must be finite"),
        ((1, 100, 20, 50, 2, math.nan, 0.1), ValueError, "table_max must not be NaN"),
        ((1, 10**20, 20, 50, 2, 50, 0.1), ValueError, "too large"),
        ((0, 100, 20, 50, 2, 50, 0.1), ValueError, "base_unit must be greater than 0"),
        ((-1, 100, 20, 50, 2, 50, 0.1), ValueError, "base_unit must be greater than 0"),
        ((1, 100, 20, 50, 2, 0, 0.1), ValueError, "table_max must be greater than 0"),
        ((1, 100, 20, 50, 2, 50, -0.1), ValueError, "smallest_chip must be greater than 0"),
        ((1, 100, 20, 50, -1, 50, 0.1), ValueError, "reset_on_wins must not be negative"),
        ((1, 100, 20, 50, -(10**30), 50, 0.1), ValueError, "reset_on_wins must not be negative"),
        ((0.01, 1e6, 1e5, 1e5, 2, 1e6, 0.01), ValueError, "more than 1000000 states"),
        # A base stake that rounds to 0.00 never moves the balance.
        ((0.002, 100, 20, 50, 2, 50, 0.1), ValueError, "can go on forever"),
        ((1, 100, 20, 50, 2, 50, 5e-324), ValueError, "halving overflows"),
    ],
)
def test_bad_arguments(args, error, message):
    with pytest.raises(error, match=message):
        odds.solve_live(*args)


def test_the_state_bound_is_a_setting():
    states = odds.solve_live(1, 100, 20, 50, 2, 50, 0.1)["states"]
    assert odds.solve_live(1, 100, 20, 50, 2, 50, 0.1, max_states=states)["states"] == states
    with pytest.raises(ValueError, match=f"more than {states - 1} states"):
        odds.solve_live(1, 100, 20, 50, 2, 50, 0.1, max_states=states - 1)
    with pytest.raises(ValueError, match="at least 1"):
        odds.solve_live(1, 100, 20, 50, 2, 50, 0.1, max_states=0)
    with pytest.raises(TypeError, match="max_states must be an int"):
        odds.solve_live(1, 100, 20, 50, 2, 50, 0.1, max_states=1e6)


def test_a_huge_limit_of_unit_additions_acts_as_no_limit():
    # The stake climbs until the table maximum or the goal stops it either way.
    assert odds.solve_live(1, 100, 20, 50, 10**40, 50, 0.1) == odds.solve_live(1, 100, 20, 50, 2**31 - 1, 50, 0.1)


def test_no_leak():
    from support.leakcheck import assert_no_leak, expect

    assert_no_leak(lambda: odds.solve_live(1, 100, 20, 50, 2, 50, 0.1), rounds=300)
    assert_no_leak(expect(TypeError, odds.solve_live, "1", 100, 20, 50, 2, 50, 0.1), rounds=1000)
    assert_no_leak(expect(ValueError, odds.solve_live, 1, 100, 20, 50, 2, 50, 0.1, max_states=10), rounds=1000)
    assert_no_leak(expect(ValueError, odds.solve_live, 0.002, 100, 20, 50, 2, 50, 0.1), rounds=1000)
