"""The live solver against thousands of live sessions of the built module on
the simulated table, one table set-up per seed, the session's pauses off:
the share of every outcome, the mean final balance and the mean number of
spins lie within four standard errors of the exact figures."""

import math
import statistics

import pytest

import Spin_Pilot
import Twin_Tier_Odds as odds
from support.quiet_table import STATIC, play, quiet_table

FTW = ("TT FTW Dozen", "", "", "TT FTW Column", "", "")

# (casino, table, currency, base unit, balance, goal, loss limit, settings without reset_on_wins, reset_on_wins)
CASES = [
    ("Lucky Harbor", "Penny", "EUR", 5, 100, 20, 50, STATIC, 2),  # the figure the offline odds put nine points too high
    ("Lucky Harbor", "Penny", "EUR", 1, 100, 20, 50, FTW, 0),
    ("Lucky Harbor", "Classic", "USD", 5, 200, 50, 100, STATIC, 1),
    ("Stake_us", "Live Table", "SC", 1, 100, 20, 50, FTW, 3),  # pairs from the session's own record
    ("Silver Mesa", "Salon", "GBP", 5, 300, 60, 150, FTW, 4),
    # A table whose maximum on one dozen is 4: the table limit ends sessions, climbing ones "Tied".
    ("Lucky Harbor", "Tiny", "EUR", 1, 30, 10, 30, STATIC, 4),
    ("Lucky Harbor", "Tiny", "EUR", 0.5, 30.5, 6, 25, STATIC, 2),
]
SESSIONS = 4000
# The extra table of the cases: its maximum on one dozen is 4.
TINY = {"limits": [1, 1, 1, 2, 2, 4, 10], "chips": {"EUR": [0.5, 1, 5]}}


@pytest.fixture
def handed(monkeypatch):
    """The quiet simulated table with a small extra table; what the sessions
    hand over."""
    monkeypatch.setitem(Spin_Pilot.TABLES["Lucky Harbor"], "Tiny", TINY)
    with quiet_table() as handed:
        yield handed


def within(estimate, exact, standard_error, what):
    assert abs(estimate - exact) <= 4 * standard_error, (what, estimate, exact, standard_error)


@pytest.mark.slow
@pytest.mark.parametrize("case", CASES, ids=lambda c: f"{c[1]}-{c[3]}-{c[8]}")
def test_live_sessions_lie_within_four_standard_errors(handed, case):
    casino, table, currency, base_unit, balance, goal, max_loss, settings, reset_on_wins = case
    play(SESSIONS, casino, table, currency, base_unit, balance, goal, max_loss, [*settings, reset_on_wins])
    records, series = handed["records"], handed["series"]
    assert len(records) == SESSIONS
    table_max = Spin_Pilot.max_bets(casino, table)[5]
    chip = min(Spin_Pilot.get_base_units(casino, table, currency))
    exact = odds.solve_live(base_unit, balance, goal, max_loss, reset_on_wins, table_max, chip)

    for outcome, p in exact["outcomes"].items():
        share = sum(r[7] == outcome for r in records) / SESSIONS
        within(share, p, math.sqrt(p * (1 - p) / SESSIONS), outcome)
    finals = [r[6] for r in records]
    mean = exact["expected_final_balance"]
    spread = math.sqrt(sum(p * (b - mean) ** 2 for b, p in exact["final_balances"]))
    within(statistics.fmean(finals), mean, spread / math.sqrt(SESSIONS), "final balance")
    assert set(finals) <= {b for b, _ in exact["final_balances"]}
    spins = [s[-1] for s in series[0::2]]  # each session saves its spin numbers, then its balances
    within(statistics.fmean(spins), exact["expected_spins"], statistics.stdev(spins) / math.sqrt(SESSIONS), "spins")


def test_the_cases_reach_every_outcome(monkeypatch):
    monkeypatch.setitem(Spin_Pilot.TABLES["Lucky Harbor"], "Tiny", TINY)
    reached = set()
    for casino, table, currency, base_unit, balance, goal, max_loss, _, reset_on_wins in CASES:
        table_max = Spin_Pilot.max_bets(casino, table)[5]
        chip = min(Spin_Pilot.get_base_units(casino, table, currency))
        outcomes = odds.solve_live(base_unit, balance, goal, max_loss, reset_on_wins, table_max, chip)["outcomes"]
        reached |= {o for o, p in outcomes.items() if p > 0.01}
    assert reached == {"Won", "Lost", "Table Limit", "Tied"}
    assert {c[8] for c in CASES} == {0, 1, 2, 3, 4}
