"""The exact solver against the simulator itself: every spin sequence of a
tiny session enumerated, and the ten-thousand-run estimate of realistic ones."""

import math
import statistics
import types
from fractions import Fraction

import pytest

import Odds_Sheet
import Twin_Tier
import Twin_Tier_Odds as odds


class NeedMore(Exception):
    """The scripted wheel ran out: the session wants one more spin."""


def enumerate_sessions(monkeypatch, session, most_spins):
    """Plays the simulator on every sequence of pockets 0 to 36 until each
    session has ended, weighting a session that ends after m spins by 37**-m:
    the share of all 37**k sequences (k the longest session) that reach the
    goal, and the mean number of spins."""
    yes = Fraction(0)
    spins = Fraction(0)
    longest = 0
    prefixes = [()]
    while prefixes:
        prefix = prefixes.pop()
        drawn = iter(prefix)

        def spin_wheel():
            try:
                return next(drawn)  # noqa: B023 - the session below runs in this round
            except StopIteration:
                raise NeedMore from None

        monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=spin_wheel))
        try:
            answer = Twin_Tier.Twin_Tier_Simulator(*session)
        except NeedMore:
            assert len(prefix) < most_spins, "the session runs longer than expected"
            prefixes.extend(prefix + (pocket,) for pocket in range(37))
            continue
        assert next(drawn, None) is None  # it used exactly the prefix
        weight = Fraction(1, 37 ** len(prefix))
        yes += weight * (answer == "yes")
        spins += weight * len(prefix)
        longest = max(longest, len(prefix))
    return yes, spins, longest


@pytest.mark.parametrize(
    "session,most_spins",
    [
        ((1, 10, 1, 6), 3),
        ((1, 10, 2, 6), 4),
        ((0.5, 5.25, 0.5, 3.5), 3),
        ((2, 100, 2, 14), 3),
        ((0.25, 10, -1, 5), 0),
        ((1, 10, 5, 1), 0),
    ],
)
def test_exact_probability_is_the_share_of_all_spin_sequences(monkeypatch, session, most_spins):
    yes, spins, longest = enumerate_sessions(monkeypatch, session, most_spins)
    assert longest == most_spins
    exact = odds.solve(*session)
    assert exact["probability"] == pytest.approx(float(yes), abs=1e-12)
    assert exact["expected_spins"] == pytest.approx(float(spins), abs=1e-12)


REALISTIC = [
    (1, 100, 20, 50),
    (0.5, 100, 50, 100),
    (0.1, 100, 20, 50),
    (5, 100, 20, 50),
    (2, 250.5, 40, 120),
    (0.2, 100, 10, 25),
]


@pytest.mark.parametrize("session", REALISTIC)
def test_the_estimate_lies_within_four_standard_errors(monkeypatch, session):
    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", Odds_Sheet)
    Odds_Sheet.seed(20261222)
    estimate = Twin_Tier.Twin_Tier_Percentage(*session, quiet=True) / 100
    p = odds.solve(*session)["probability"]
    standard_error = math.sqrt(p * (1 - p) / 10000)
    assert abs(estimate - p) <= 4 * standard_error, (estimate, p, standard_error)


@pytest.mark.parametrize("session", [(1, 100, 20, 50), (0.5, 100, 20, 30)])
def test_the_mean_session_length_lies_within_four_standard_errors(monkeypatch, session):
    counted = []

    def spin_wheel():
        counted[-1] += 1
        return Odds_Sheet.spin_wheel()

    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=spin_wheel))
    Odds_Sheet.seed(7)
    for _ in range(4000):
        counted.append(0)
        Twin_Tier.Twin_Tier_Simulator(*session)
    exact = odds.solve(*session)["expected_spins"]
    standard_error = statistics.stdev(counted) / math.sqrt(len(counted))
    assert abs(statistics.fmean(counted) - exact) <= 4 * standard_error
