"""The main job's advice: the player's settings beside the strategy's best and
the two ceilings, before the first spin, in one table and one sentence; the
analysis's headline; the frontier chart; and the advice's own bound."""

import re
import struct

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from demo import advice, figures
from support.democommand import QUICK, demo, running  # noqa: F401 (a fixture)
from support.demosteps import prepared

PENNY = Spin_Pilot.max_bets("Lucky Harbor", "Penny")


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_the_advice_comes_before_the_first_spin_with_the_exact_figures(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    at = next(n for n, line in enumerate(lines) if "how good can it get" in line)
    assert not any("solving the best settings" in line for line in lines)  # quick: nothing to announce
    assert at < next(n for n, line in enumerate(lines) if line.startswith("  spin "))
    rows = {m.group(1).strip(): m.groups()[1:] for line in lines[at + 2:at + 6]
            if (m := re.fullmatch(r"\[session\]   (.+?)  +(\d+\.\d\d)%  +(\S+)  +(\S+)", line))}

    own = Twin_Tier_Odds.solve_live(1, 100, 20, 50, 2, PENNY[5], 0.1)
    best = Twin_Tier_Odds.best_settings(100, 20, 50, PENNY[5], 0.1)["best"]
    two = Twin_Tier_Odds.ceiling(100, 20, 50, PENNY, 0.1, ["two dozens"])
    every = Twin_Tier_Odds.ceiling(100, 20, 50, PENNY, 0.1)

    def shown(won, loss, spins):
        return (f"{100 * won:.2f}", f"{loss:.2f}", f"{spins:.1f}")

    assert rows == {
        "your settings (base unit 1, reset limit 2)": shown(own["outcomes"]["Won"], own["expected_loss"],
                                                              own["expected_spins"]),
        "the strategy's best (base unit 20, reset limit 0)": shown(best["won"], best["expected_loss"],
                                                                  best["expected_spins"]),
        "best staking of two dozens": shown(two["probability"], two["expected_loss"], two["expected_spins"]),
        "best staking of any bet": shown(every["probability"], every["expected_loss"], every["expected_spins"]),
    }
    assert lines[at + 6] == "[session]   no plan at all passes 71.43% (loss limit / (goal + loss limit))"
    assert lines[at + 7] == (
        "[session] at base unit 1 this session reaches the goal 52.27% of the time; base unit 20 would reach it "
        f"64.86% with under a third of the expected loss; no staking plan can pass {100 * every['probability']:.2f}% "
        "here")
    chart = tmp_path / "work" / "analysis" / "settings_frontier.png"
    assert lines[at + 8] == f"[session] frontier chart: {chart}"
    assert png_size(chart) == (900, 550)


def test_the_analysis_leads_with_the_exact_live_best(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "session", "--seed", "1", *QUICK)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[0].startswith("[analysis] exact live best for this goal and loss limit: base unit 20, reset "
                               "limit 0 reaches the goal 64.86% (expected loss 1.08, 1.0 spins); no staking plan "
                               "passes 70.")
    # Without the session step the analysis draws the chart.
    assert f"[analysis] frontier chart: {tmp_path / 'work' / 'analysis' / 'settings_frontier.png'}" in lines


def line(label, won, loss):
    return advice.Line(label, won, loss, 1.0)


def setting(unit, reset, won, loss):
    return {"base_unit": unit, "reset_on_wins": reset, "won": won, "expected_loss": loss, "expected_spins": 1.0}


def advice_of(settings):
    best = max(settings, key=lambda s: (s["won"], -s["expected_loss"]))
    ceiling = {"probability": 0.7, "expected_loss": 1.0, "expected_spins": 3.0}
    return figures.Advice(best, settings, [], [], ceiling, ceiling, figures.verdict(settings))


@pytest.mark.parametrize(
    "yours,settings,expected",
    [
        # The player's own reset limit does as well at the best base unit: it is not named.
        (line("y", 0.5, 4.0), [setting(1, 2, 0.5, 4.0), setting(20, 0, 0.6, 0.9), setting(20, 2, 0.6, 0.9)],
         "at base unit 1 this session reaches the goal 50.00% of the time; base unit 20 would reach it 60.00% "
         "with under a quarter of the expected loss; no staking plan can pass 70.00% here"),
        (line("y", 0.5, 4.0), [setting(1, 2, 0.5, 4.0), setting(3, 1, 0.55, 3.0), setting(3, 2, 0.52, 3.0)],
         "at base unit 1 this session reaches the goal 50.00% of the time; base unit 3 with reset limit 1 would "
         "reach it 55.00% with less expected loss; no staking plan can pass 70.00% here"),
        (line("y", 0.5, 2.0), [setting(1, 2, 0.5, 2.0), setting(2, 2, 0.55, 3.5)],
         "at base unit 1 this session reaches the goal 50.00% of the time; base unit 2 would reach it 55.00% "
         "at an expected loss of 3.50; no staking plan can pass 70.00% here"),
        (line("y", 0.6, 2.0), [setting(1, 2, 0.6, 2.0), setting(2, 2, 0.5, 1.0)],
         "at base unit 1 this session reaches the goal 60.00% of the time, the best of the strategy's settings "
         "for this goal and loss limit; no staking plan can pass 70.00% here"),
        (None, [setting(2, 2, 0.5, 1.0)],
         "the exact odds of base unit 1 are not solved here; base unit 2 would reach the goal 50.00% at an expected "
         "loss of 1.00; no staking plan can pass 70.00% here"),
    ],
)
def test_the_sentence(yours, settings, expected):
    assert advice.sentence(advice_of(settings), yours, 1, 2) == expected


def test_a_session_beyond_the_advices_bound_gets_one_line(tmp_path, capsys):
    _, played, _, solved = prepared(["--balance", "100000", "--goal", "2", "--max-loss", "90000"], tmp_path)
    advice.show(played, solved)
    assert capsys.readouterr().out == (
        "[session] best settings and ceiling not solved: the session spans 900,020 balances of the smallest chip "
        "0.1, beyond the advice's bound of 20,000\n")
    assert not (tmp_path / "analysis").exists()


@pytest.mark.parametrize("step,other", [("session", "analysis"), ("analysis", "session")])
def test_advice_that_takes_a_while_says_what_it_solves_before_the_work(tmp_path, running, step, other):  # noqa: F811
    # At the bound of balances: some seconds of work, which are not spent in silence.
    job = running("--workdir", tmp_path / "work", "--skip", "page", "--skip", other, "--casino", "Silver Mesa",
                  "--table", "Salon", "--currency", "USD", "--base-unit", "5", "--balance", "50000", "--goal",
                  "49999", "--max-loss", "50000", "--spins", "summary", *QUICK)
    first = job.until(r"solving the best settings|how good can it get|exact live best"
                      r"|best settings\S* (and ceiling )?not solved", timeout=120)
    assert first.group(0) == "solving the best settings", job.seen
    assert job.seen[-1] == (f"[{step}] solving the best settings and the ceiling over 20,000 balances of the "
                            "smallest chip 5: this takes some seconds\n")
