"""The main job's analysis step: the progress it prints per candidate of the
search, and the table and chart after it."""

import itertools
import os
import pathlib
import re
import sys
import time
import types

import pytest

import Twin_Tier
import Twin_Tier_Odds

# The main job's steps live in the source tree, not in the installed project.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from demo import estimate  # noqa: E402
from support.democommand import unwrapped  # noqa: E402
from support.demosteps import analyse  # noqa: E402


def test_run_reports_every_candidate_and_leaves_the_namespace(monkeypatch, host, capsys, tmp_path):
    host.answer("Spin_Pilot.get_base_units", [1, 25, 2])
    host.answer("Spin_Pilot.max_bets", [5, 10, 15, 20, 30, 50, 100])
    # Every spin wins: with goal 2 each session reaches it, whatever the base unit.
    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=lambda: 30))
    own = Twin_Tier.Twin_Tier_Percentage, Twin_Tier.Twin_Tier_Simulator
    analyse(["--skip", "page", "--skip", "session"], tmp_path, goal=2, table="T1")
    lines = unwrapped(capsys.readouterr().out).splitlines()
    # It leads with the advice: the verdict over every base unit of whole chips and reset limit the page saves.
    start = lines.index("[analysis] goal probability for base unit 1, balance 100, goal 2, loss limit 50")
    settings = Twin_Tier_Odds.best_settings(100, 2, 50, 50, 1)["settings"]
    best = max((s for s in settings if s["reset_on_wins"] >= 1), key=lambda s: (s["won"], -s["expected_loss"]))
    assert [line for line in lines[:start] if line.startswith("[verdict] ")] == [
        f"[verdict] play base unit {best['base_unit']:g}, reset limit {best['reset_on_wins']}: "
        f"{100 * best['won']:.2f}% to reach the goal, expected loss {best['expected_loss']:.2f} (your settings: "
        f"{100 * Twin_Tier_Odds.solve_live(1, 100, 2, 50, 2, 50, 1)['outcomes']['Won']:.2f}%)"]
    lines = lines[start:]
    assert lines[:7] == [
        "[analysis] goal probability for base unit 1, balance 100, goal 2, loss limit 50",
        "[analysis]   100.00% of the simulated sessions reach the goal",
        "[analysis] optimal base unit among 3 chip values of T1: 1, 25, 2",
        "[analysis]   1/3 1: estimating ... 100.00%",
        "[analysis]   2/3 25: not estimated (the search takes no base unit above the goal, the balance or the loss "
        "limit)",
        "[analysis]   3/3 2: estimating ... 100.00%",
        "[analysis] the search's pick: base unit 1 (100.00%), an estimate: another run of the search may pick "
        "another",
    ]
    # Then the exact odds beside each estimate: the rigged wheel's 100% is far
    # from the fair wheel's odds, and the interval of a perfect score is one-sided.
    # The game the search simulates favours base unit 1, the session as it is
    # played (table limit 50, smallest chip 1, reset on wins 2) base unit 2.

    one, two = (100 * Twin_Tier_Odds.solve(u, 100, 2, 50)["probability"] for u in (1, 2))
    live_one, live_two = (100 * Twin_Tier_Odds.solve_live(u, 100, 2, 50, 2, 50, 1)["outcomes"]["Won"]
                          for u in (1, 2))
    assert one > two and live_two > live_one and abs(live_two - two) > 1 >= abs(live_one - one)
    table = lines.index("[analysis]   live: the session as the strategy plays it (reset on wins 2, table limit 50, "
                        "smallest chip 1)")
    rows = {line.split()[1]: line for line in lines[table + 2:table + 5]}
    assert re.search(rf" {one:.2f}% +{live_one:.2f}% ", rows["1"])
    live_25 = 100 * Twin_Tier_Odds.solve_live(25, 100, 2, 50, 2, 50, 1)["outcomes"]["Won"]
    assert rows["25"].endswith(f"not estimated by the search; live {live_25:.2f}%")
    assert " 99.96-100.00% " in rows["2"] and re.search(rf" {two:.2f}% +{live_two:.2f}% ", rows["2"])
    # The session's best chip is no mark of the table: the verdict is the advice.
    assert lines[table + 5] == "[analysis]   search's pick: base unit 1; highest offline: base unit 1"
    assert lines[table + 6:table + 10] == [
        f"[analysis] at base unit 2 the session you play reaches the goal {live_two:.2f}% of the time, "
        f"{live_two - two:.2f} points more than the offline {two:.2f}%",
        "[analysis] at base unit 2 the offline figure is for a simpler game than the one the session plays",
        f"[analysis] the search's pick has the highest exact offline figure, {one:.2f}% (the estimate said "
        "100.00%), a figure of the simpler game the search simulates",
        f"[analysis] the session you play reaches the goal {live_one:.2f}% at the search's pick, base unit 1; the "
        "setting advised is in the verdict",
    ]
    folder = tmp_path / "analysis"
    assert lines[table + 10:table + 12] == [f"[analysis] frontier chart: {folder / 'settings_frontier.png'}",
                                            f"[analysis] chart of the ceiling's plan: {folder / 'ceiling_plan.png'}"]
    charts = [f"[analysis] chart: {folder / name}" for name in ["base_units.png", "final_balance.png",
                                                                  "live_goal_loss.png"]]
    assert lines[table + 12:] == charts[:2] + [
        "[analysis] heat map: solving 120 sessions, 12 goals by 10 loss limits, on "
        f"{min(8, os.cpu_count() or 1)} threads ...", charts[2]]
    assert (Twin_Tier.Twin_Tier_Percentage, Twin_Tier.Twin_Tier_Simulator) == own


def test_the_estimate_counts_as_the_modules_own_on_the_same_wheel():
    for seed, stakes in ((3, (1, 100, 20, 50)), (5, (5, 100, 20, 50))):
        Twin_Tier.Odds_Sheet.seed(seed)
        own = Twin_Tier.Twin_Tier_Percentage(*stakes, True)
        Twin_Tier.Odds_Sheet.seed(seed)
        assert estimate.percentage(stakes, estimate.Progress("[t]")) == own


def test_a_long_estimate_says_how_far_it_has_come_and_the_namespace_is_left(monkeypatch, host, capsys, tmp_path):
    host.answer("Spin_Pilot.get_base_units", [1, 25])
    host.answer("Spin_Pilot.max_bets", [5, 10, 15, 20, 30, 50, 100])
    # Every spin wins, and every 2,500th takes a while: each estimate outlasts
    # a few progress intervals however busy the machine.
    spins = itertools.count()

    def slow_wheel():
        if next(spins) % 2500 == 0:
            time.sleep(0.05)
        return 30

    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=slow_wheel))
    monkeypatch.setattr(estimate, "PROGRESS_EVERY", 0.01)
    own = Twin_Tier.Twin_Tier_Simulator
    analyse(["--skip", "page", "--skip", "session"], tmp_path, goal=2, table="T1")
    lines = unwrapped(capsys.readouterr().out).splitlines()
    lines = lines[next(n for n, line in enumerate(lines) if line.startswith("[analysis] goal probability")):]
    progress = re.compile(r"^\[analysis\]     \.\.\. ([\d,]+) of 10,000 sessions simulated, \d+ s so far$")

    def told_between(first, last):
        """The counts of the progress lines between two lines, which are all there is between them."""
        between = lines[lines.index(first) + 1:lines.index(last)]
        counts = [int(progress.match(line).group(1).replace(",", "")) for line in between]
        assert counts and counts == sorted(counts) and counts[-1] <= 10_000, between
        return counts

    told_between("[analysis] goal probability for base unit 1, balance 100, goal 2, loss limit 50",
                 "[analysis]   100.00% of the simulated sessions reach the goal")
    # The line waiting for its figure is ended, and the figure gets a line of its own.
    told_between("[analysis]   1/2 1: estimating ... ", "[analysis]   1/2 1: 100.00%")
    assert lines[lines.index("[analysis]   1/2 1: 100.00%") + 1] == (
        "[analysis]   2/2 25: not estimated (the search takes no base unit above the goal, the balance or the loss "
        "limit)")
    assert Twin_Tier.Twin_Tier_Simulator is own


def test_the_spins_of_a_chain_too_large_to_solve_are_extrapolated_close_above_the_exact():
    # 70,000 base units between the loss limit and the goal: solvable here,
    # and extrapolated as a chain too large to solve would be.
    stakes = (1, 100_000, 20_000, 50_000)
    exact = Twin_Tier_Odds.solve(*stakes)["expected_spins"]
    spins, is_exact = estimate.expected_spins(stakes, tried=True)
    assert not is_exact and exact <= spins <= 1.2 * exact, (spins, exact)
    assert estimate.expected_spins(stakes) == (exact, True)


@pytest.mark.parametrize("seconds, said", [(0.2, "1 s"), (90, "90 s"), (3000, "50 minutes"), (5 * 3600, "5 hours"),
                                           (3 * 86400, "3 days"), (2e8, "6 years")])
def test_a_forecast_is_said_in_the_unit_a_player_reads(seconds, said):
    assert estimate.duration(seconds) == said
