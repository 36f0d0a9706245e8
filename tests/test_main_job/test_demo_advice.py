"""The main job's advice: the player's settings beside the one setting
advised and the two ceilings, before the first spin, in one table and the
verdict's line; the analysis leading with it where the session is left
out; the frontier chart; and the advice's own bound."""

import re
import struct

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from demo import advice, figures
from support.democommand import QUICK, demo, running, unwrapped  # noqa: F401 (a fixture)
from support.demosteps import prepared

PENNY = Spin_Pilot.max_bets("Lucky Harbor", "Penny")


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_the_advice_comes_before_the_first_spin_with_the_exact_figures(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr
    lines = unwrapped(proc.stdout).splitlines()
    at = next(n for n, line in enumerate(lines) if "how good can it get" in line)
    assert not any("solving the strategy's settings" in line for line in lines)  # quick: nothing to announce
    assert at < next(n for n, line in enumerate(lines) if line.startswith("[session] outcome: "))
    # A label too long for its column goes on, indented, on the line below its figures.
    table, rows = re.findall(r"^\[session\]   (\S.+?)  +(\d+\.\d\d)%  +(\S+)  +(\S+)\n(?:\[session\]     (\S.+)\n)?",
                             "\n".join(lines[at + 2:]) + "\n", re.M), {}
    for label, won, loss, spins, more in table:
        rows[f"{label} {more}".strip()] = (won, loss, spins)
    end = at + 2 + len(table) + sum(bool(more) for *_, more in table)

    own = Twin_Tier_Odds.solve_live(1, 100, 20, 50, 2, PENNY[5], 0.1)
    settings = Twin_Tier_Odds.best_settings(100, 20, 50, PENNY[5], 0.1)["settings"]
    saveable = [s for s in settings if s["reset_on_wins"] >= 1]
    best = max(saveable, key=lambda s: (s["won"], -s["expected_loss"]))
    progression = max((s for s in saveable if s["expected_spins"] > 1 + 1e-9),
                      key=lambda s: (s["won"], -s["expected_loss"]))
    two = Twin_Tier_Odds.ceiling(100, 20, 50, PENNY, 0.1, ["two dozens"])
    every = Twin_Tier_Odds.ceiling(100, 20, 50, PENNY, 0.1)

    def shown(won, loss, spins):
        return (f"{100 * won:.2f}", f"{loss:.2f}", f"{spins:.1f}")

    def named(s):
        return f"base unit {s['base_unit']:g}, reset limit {s['reset_on_wins']}"

    assert rows == {
        "yours: base unit 1, reset limit 2": shown(own["outcomes"]["Won"], own["expected_loss"],
                                                              own["expected_spins"]),
        f"advised: {named(best)}, a single bet": shown(best["won"], best["expected_loss"], best["expected_spins"]),
        f"the progression: {named(progression)}": shown(progression["won"], progression["expected_loss"],
                                                       progression["expected_spins"]),
        "ceiling, two dozens only": shown(two["probability"], two["expected_loss"], two["expected_spins"]),
        "ceiling, any bet": shown(every["probability"], every["expected_loss"], every["expected_spins"]),
    }
    assert best["expected_spins"] == pytest.approx(1) and best["reset_on_wins"] >= 1
    assert lines[end].startswith("[session]   the ceilings: ")
    assert lines[end + 1] == "[session]   the plan of the ceiling of any bet, by balance:"
    end += 2 + sum(line.startswith("[session]     ") for line in lines[end + 2:end + 5])
    assert lines[end] == (
        f"[verdict] play {named(best)}: {100 * best['won']:.2f}% to reach the goal, expected loss "
        f"{best['expected_loss']:.2f} (your settings: 52.27%); it is a single bet, one stake of "
        f"{2 * best['base_unit']:g} on two dozens or columns, and the session ends after the first spin; the best "
        f"that plays the progression: {named(progression)}, {100 * progression['won']:.2f}%, expected loss "
        f"{progression['expected_loss']:.2f}")
    assert lines[-1] == lines[end]  # and again at the end
    chart = tmp_path / "work" / "analysis" / "settings_frontier.png"
    assert lines[end + 1] == f"[session] frontier chart: {chart}"
    assert png_size(chart) == (900, 550)


def test_without_the_session_the_analysis_leads_with_the_advice(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "session", "--seed", "1", *QUICK)
    assert proc.returncode == 0, proc.stderr
    lines = unwrapped(proc.stdout).splitlines()
    assert lines[0].startswith("[analysis] how good can it get: Lucky Harbor / Penny in EUR")
    verdicts = [line for line in lines if line.startswith("[verdict] ")]
    assert len(verdicts) == 2 and verdicts[0] == verdicts[1] == lines[-1]
    assert lines.index(verdicts[0]) < lines.index("[analysis] goal probability for base unit 1, balance 100, goal 20, "
                                                  "loss limit 50")
    # Without the session step the analysis draws the chart.
    assert f"[analysis] frontier chart: {tmp_path / 'work' / 'analysis' / 'settings_frontier.png'}" in lines


def setting(unit, reset, won, loss, spins=5.0):
    return {"base_unit": unit, "reset_on_wins": reset, "won": won, "expected_loss": loss, "expected_spins": spins}


SINGLE = setting(20, 1, 0.65, 1.0, 1.0)
PROGRESSION = setting(3, 2, 0.6, 2.0)


@pytest.mark.parametrize("settings, best, progression, unsaveable", [
    # A single bet is advised with the best that places a second stake beside it.
    ([setting(1, 2, 0.5, 3.0), SINGLE, PROGRESSION, setting(20, 0, 0.65, 1.0, 1.0)], SINGLE, PROGRESSION, None),
    # Reset limit 0 is never advised; a better one is shown as what the page cannot save.
    ([setting(50, 0, 0.42, 4.0), setting(25, 1, 0.35, 4.0), setting(25, 2, 0.30, 3.0)],
     setting(25, 1, 0.35, 4.0), None, setting(50, 0, 0.42, 4.0)),
    # Of equal chances the one of less expected loss.
    ([setting(2, 1, 0.5, 3.0), setting(3, 1, 0.5, 2.0)], setting(3, 1, 0.5, 2.0), None, None),
    ([setting(1, 0, 0.5, 3.0)], None, None, None),
    ([SINGLE], SINGLE, None, None),
])
def test_the_verdict_picks_from_what_the_page_can_save(settings, best, progression, unsaveable):
    assert figures.verdict(settings) == figures.Verdict(best, progression, unsaveable)


def test_a_session_beyond_the_advices_bound_gets_one_line(tmp_path, capsys):
    _, played, _, solved = prepared(["--balance", "100000", "--goal", "2", "--max-loss", "90000"], tmp_path)
    capsys.readouterr()  # what the solving said
    advice.show(played, solved)
    assert unwrapped(capsys.readouterr().out) == (
        "[verdict] no setting is advised: the strategy's settings are not solved (the session spans 900,020 "
        "balances of the smallest chip 0.1, beyond the advice's bound of 20,000)\n")
    assert not (tmp_path / "analysis").exists()


@pytest.mark.parametrize("step,other", [("session", "analysis"), ("analysis", "session")])
def test_advice_that_takes_a_while_says_what_it_solves_before_the_work(tmp_path, running, step, other):  # noqa: F811
    # At the bound of balances: some seconds of work, which are not spent in silence.
    job = running("--workdir", tmp_path / "work", "--skip", "page", "--skip", other, "--casino", "Silver Mesa",
                  "--table", "Salon", "--currency", "USD", "--base-unit", "5", "--balance", "50000", "--goal",
                  "49999", "--max-loss", "50000", "--spins", "summary", *QUICK)
    first = job.until(r"solving the strategy's settings|how good can it get|\[verdict\]", timeout=120)
    assert first.group(0) == "solving the strategy's settings", job.seen
    job.until("this takes some seconds")  # the line, to its end
    assert job.logical == (f"[{step}] solving the strategy's settings and the ceilings over 20,000 balances of the "
                            "smallest chip 5: this takes some seconds\n")


def test_advice_that_takes_a_while_says_how_far_it_has_come(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(figures, "PROGRESS_EVERY", 0.01)
    # Past the balances that are announced: the work outlasts a few intervals.
    prepared(["--balance", "300", "--goal", "100", "--max-loss", "150"], tmp_path)
    lines = unwrapped(capsys.readouterr().out).splitlines()
    # Only the session's own chain, solved first, may have told its progress before.
    at = lines.index("[session] solving the strategy's settings and the ceilings over 2,500 balances of the "
                     "smallest chip 0.1: this takes some seconds")
    assert all(re.fullmatch(r"\[session\]   \.\.\. solving the exact odds of the session, \d+ s so far", line)
               for line in lines[:at]), lines
    told = [re.fullmatch(r"\[session\]   \.\.\. solving (.+), (\d+) s so far", line) for line in lines[at + 1:]]
    assert lines[at + 1:] and all(told), lines
    assert {m.group(1) for m in told} <= {"the strategy's settings", "the ceiling of two dozens",
                                          "the ceiling of any bet"}
    assert [int(m.group(2)) for m in told] == sorted(int(m.group(2)) for m in told)
