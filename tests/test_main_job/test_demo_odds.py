"""The main job's exact odds of the session as it is played, through the real
command: before the first spin, in the analysis table beside the offline
figures, and in the charts."""

import contextlib
import importlib.util
import io
import json
import os
import re
import struct

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from conftest import ROOT
from demo import charts, figures, game
from support.democommand import QUICK, demo, unwrapped
from support.demosteps import prepared

CHIPS = Spin_Pilot.get_base_units("Lucky Harbor", "Penny", "EUR")
PENNY = (Spin_Pilot.max_bets("Lucky Harbor", "Penny")[5], min(CHIPS))
OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


def pre_session_odds(out):
    """The odds the session step printed, and where they stand among its lines."""
    lines = out.splitlines()
    at = next(n for n, line in enumerate(lines) if line.startswith("[session] exact odds"))
    terms = re.fullmatch(r"\[session\] exact odds of this session on a fair single-zero wheel \(reset on wins (\d+), "
                         r"table limit (\S+), smallest chip (\S+)\):", lines[at]).groups()
    outcomes = dict(re.findall(r"(Won|Lost|Table Limit|Tied) (\d+\.\d\d)%", lines[at + 1]))
    lengths = re.fullmatch(r"\[session\]   expected spins (\S+), expected loss (\S+); half the sessions end within "
                           r"(\d+) spins, 90% within (\d+)", lines[at + 2]).groups()
    first_spin = next(n for n, line in enumerate(lines) if line.startswith("  spin "))
    return {"at": at, "first spin": first_spin, "terms": terms, "outcomes": outcomes, "lengths": lengths}


def expected_odds(*session):
    solution = Twin_Tier_Odds.solve_live(*session)
    return {"outcomes": {name: f"{100 * solution['outcomes'][name]:.2f}" for name in OUTCOMES},
            "lengths": (f"{solution['expected_spins']:.1f}", f"{solution['expected_loss']:.2f}",
                        str(solution["spins_median"]), str(solution["spins_p90"]))}


def test_the_odds_of_the_session_come_before_its_first_spin_and_are_solve_lives(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", "--reset-on-wins", "1",
                "--base-unit", "0.5", *QUICK)
    assert proc.returncode == 0, proc.stderr
    got = pre_session_odds(unwrapped(proc.stdout))
    assert got["at"] < got["first spin"]
    assert got["terms"] == ("1", "50", "0.1")
    assert {k: got[k] for k in ("outcomes", "lengths")} == expected_odds(0.5, 100, 20, 50, 1, *PENNY)


FORM = {
    "casino": "Silver Mesa", "table": "Salon", "currency": "GBP", "base_unit": "10", "initial_balance": "500",
    "goal": "40", "max_loss": "250", "option_menu_strategy": "Twin Tier",
    "option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "1", "TT_second_dozen_bet": "3",
    "option_menu_TT_column_bet": "TT Static Column", "TT_first_column_bet": "1", "TT_second_column_bet": "2",
}


def test_the_saved_form_sets_the_odds_before_the_session_and_in_the_analysis(tmp_path):
    salon = (Spin_Pilot.max_bets("Silver Mesa", "Salon")[5], min(Spin_Pilot.get_base_units("Silver Mesa", "Salon",
                                                                                              "GBP")))
    seen = {}
    for reset in ("0", "4"):
        appdata = tmp_path / f"appdata-{reset}"
        form = appdata / "Wager_Hub" / "form_data.txt"
        form.parent.mkdir(parents=True)
        form.write_text(json.dumps(FORM | {"TT_reset_on_wins": reset}))
        # The command line's own reset limit is 2: the form's must win.
        proc = demo("--workdir", tmp_path / f"work-{reset}", "--appdata", appdata, "--settings-file", "--skip", "page",
                    "--seed", "1", *QUICK)
        assert proc.returncode == 0, proc.stderr
        got = pre_session_odds(unwrapped(proc.stdout))
        assert got["terms"] == (reset, str(salon[0]), str(salon[1]))
        assert {k: got[k] for k in ("outcomes", "lengths")} == expected_odds(10, 500, 40, 250, int(reset), *salon)
        # The analysis's live figure for the session's own chip is the same session's.
        assert table_rows(unwrapped(proc.stdout))["10"]["live"] == f"{got['outcomes']['Won']}%"
        seen[reset] = got["outcomes"]
    assert seen["0"] != seen["4"]


def test_a_session_beyond_the_solvers_bound_says_so_in_one_line_and_is_played(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", "--base-unit", "0.1",
                "--balance", "10000", "--goal", "2000", "--max-loss", "5000", *QUICK)
    assert proc.returncode == 0, proc.stderr
    said = [line for line in unwrapped(proc.stdout).splitlines() if line.startswith("[session] exact odds")]
    assert len(said) == 1 and said[0].startswith("[session] exact odds not solved: ")
    assert "1,000,000 states" in said[0] and said[0].endswith("the session is played all the same")
    assert "max_states" not in said[0]  # an argument of the solver, not an option of the main job
    assert re.search(r"^\[session\] outcome: ", unwrapped(proc.stdout), re.M)


# ---- The analysis: the three figures per chip, the marks, the charts. ----


# The tests of one run on one worker, which then makes it once.
ANALYSED = pytest.mark.xdist_group("odds, analysed")


@pytest.fixture(scope="module")
def analysed(tmp_path_factory):
    work = tmp_path_factory.mktemp("analysed") / "work"
    proc = demo("--workdir", work, "--skip", "page", "--skip", "session", "--seed", "1", "--base-unit", "0.5")
    assert proc.returncode == 0, proc.stderr
    return unwrapped(proc.stdout), work


ROW = re.compile(r"\[analysis\] +(\S+)  +\d+\.\d\d%  +[\d.]+-[\d.]+%  +(\S+)  +(\S+)  ")
MARKS = re.compile(r"^\[analysis\]   ((?:[a-z' ]+: base unit \S+(?:; |$))+)", re.M)


def table_rows(out):
    rows = {}
    for line in out.splitlines():
        found = ROW.match(line)
        if found:
            unit, offline, live = found.groups()
            rows[unit] = {"offline": offline, "live": live, "marks": []}
    marks = MARKS.search(out)
    for mark in marks.group(1).split("; ") if marks else []:
        label, unit = mark.split(": base unit ")
        rows[unit]["marks"].append(label)
    return rows


@ANALYSED
def test_each_admissible_chip_has_its_live_figure_beside_the_offline_one_and_the_marks(analysed):
    out, _ = analysed
    rows = table_rows(out)
    admissible = [c for c in CHIPS if c <= 20]  # goal 20, balance 100, loss limit 50
    assert list(rows) == [str(c) for c in admissible]
    offline = {str(c): 100 * Twin_Tier_Odds.solve(c, 100, 20, 50)["probability"] for c in admissible}
    live = {str(c): 100 * Twin_Tier_Odds.solve_live(c, 100, 20, 50, 2, *PENNY)["outcomes"]["Won"] for c in admissible}
    for unit, row in rows.items():
        assert (row["offline"], row["live"]) == (f"{offline[unit]:.2f}%", f"{live[unit]:.2f}%")
    picked = re.search(r"^\[analysis\] the search.s pick: base unit (\S+) ", out, re.M).group(1)
    marked = {label: unit for unit, row in rows.items() for label in row["marks"]}
    # One mark of the offline game's figures; the setting advised for the session is the verdict's alone.
    assert marked == {"search's pick": picked, "highest offline": max(offline, key=offline.get)}
    # A sentence for exactly the chips whose two exact figures part by more than a point.
    told = re.findall(r"^\[analysis\] at base unit (\S+) the session you play reaches the goal (\S+)% of the time, "
                      r"[\d.]+ points (?:more|less) than the offline (\S+)%$", out, re.M)
    apart = [u for u in rows if abs(offline[u] - live[u]) > 1]
    assert apart and [u for u, _, _ in told] == apart
    simpler = re.search(r"^\[analysis\] at base unit (.+) the offline figure is for a simpler game than the one the "
                        "session plays$", out, re.M).group(1)
    assert re.split(r", | and ", simpler) == apart
    assert all((f"{w}%", f"{o}%") == (rows[u]["live"], rows[u]["offline"]) for u, w, o in told)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24]), len(data)


@ANALYSED
@pytest.mark.parametrize("name", ["base_units.png", "final_balance.png", "live_goal_loss.png"])
def test_the_charts_are_written_as_pngs_of_a_sane_size(analysed, name):
    out, work = analysed
    path = work / "analysis" / name
    assert f"[analysis] chart: {path}" in out
    (width, height), size = png_size(path)
    assert 600 <= width <= 2000 and 400 <= height <= 1600 and size > 20_000


def test_the_heat_map_benchmark_runs():
    spec = importlib.util.spec_from_file_location("bench_heat_map", ROOT / "bench" / "heat_map.py")
    bench = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(bench)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.main(["--repeat", "1", "--sessions", "1"])
    lines = out.getvalue().splitlines()
    assert len(lines) == 3 and lines[2].split()[-1].endswith("x")  # the two timings agree cell by cell inside


def test_heat_map_cells_beyond_its_bound_are_missing_but_the_sessions_own_is_solved(monkeypatch, tmp_path, capsys):
    monkeypatch.setattr(figures, "GRID_STATES", 5000)
    _, played, _, solved = prepared(["--base-unit", "0.1"], tmp_path / "work")
    terms = game.Terms(2, *PENNY)
    heat = figures.heat_map(played, terms, tell="[analysis]")
    goals, losses, cells, reasons, (own_goal, own_loss) = heat.goals, heat.losses, heat.cells, heat.reasons, heat.own
    # Round steps, the session's own among them, and no loss limit above the balance of 100.
    assert goals == list(range(5, 65, 5)) and losses == list(range(10, 110, 10))
    assert (goals[own_goal], losses[own_loss]) == (20, 50)
    missing = 0
    for goal, row in zip(goals, cells):
        for max_loss, cell in zip(losses, row):
            bound = 1_000_000 if (goal, max_loss) == (20, 50) else 5000
            try:
                solution = Twin_Tier_Odds.solve_live(0.1, 100, goal, max_loss, 2, *PENNY, bound)
            except ValueError:
                assert cell is None, (goal, max_loss)  # drawn grey
                missing += 1
            else:
                assert cell == solution, (goal, max_loss)
    assert 0 < missing < 120 and cells[own_goal][own_loss] is not None
    assert reasons == ["the session has more than 5,000 states, beyond the heat map's bound of 5,000 per cell, which "
                       "keeps it quick (its goal and loss limit are that many base units away)"]
    path = charts.draw_heat_map(tmp_path, played, solved, heat)
    assert png_size(path)[0] == (1600, 750)
    out = unwrapped(capsys.readouterr().out)
    assert out.startswith("[analysis] heat map: solving 120 sessions, 12 goals by 10 loss limits, on ")
    assert f"heat map: {missing} of 120 cells not solved, drawn grey: " in out


@pytest.mark.parametrize("amount, cap, values, own", [
    (20, None, list(range(5, 65, 5)), 3),
    (50, None, list(range(10, 130, 10)), 4),
    (1000, None, list(range(200, 2600, 200)), 4),
    (0.3, None, [0.05 * k for k in range(1, 13)], 5),
    # No round step of about a sixth fits 37: it takes the place of 40.
    (37, None, [10, 20, 30, 37] + list(range(50, 130, 10)), 3),
    # Loss limits up to the balance: 50 of 100, and all of 500.
    (50, 100, list(range(10, 110, 10)), 4),
    (500, 500, list(range(50, 550, 50)), 9),
])
def test_the_heat_maps_amounts_step_roundly_through_the_sessions_own(amount, cap, values, own):
    got, place = figures.grid_values(amount, cap)
    assert place == own and got[own] == amount
    assert got == pytest.approx(values)


# ---- What the player reads where the exact odds fall short or part. ----


def test_a_goal_far_out_of_reach_claims_nothing_the_figures_do_not_hold(tmp_path):
    work = tmp_path / "work"
    proc = demo("--workdir", work, "--skip", "page", "--skip", "session", "--goal", "100000", "--seed", "1")
    assert proc.returncode == 0, proc.stderr
    out, lines = unwrapped(proc.stdout), unwrapped(proc.stdout).splitlines()
    # The solver's bound is told as such, with no advice about an argument the main job does not have.
    assert "max_states" not in out
    assert "exact odds not solved: the session has more than 1,000,000 states, beyond the exact solver's bound" in out
    rows = table_rows(out)
    assert [u for u, r in rows.items() if r["live"] == "-"] == ["0.1", "0.2", "0.5", "1"]
    assert "for every chip" not in out
    assert "[analysis] not compared, an exact figure is missing (see its row): base unit 0.1, 0.2, 0.5, 1" in lines
    # Every solved figure prints as 0.00%: no chip is marked, and the cause is named.
    assert {label for r in rows.values() for label in r["marks"]} == {"search's pick"}
    assert {"[analysis] in the offline game no chip reaches the goal: every solved offline figure is below 0.005%, "
            "the goal is out of reach of this balance and loss limit there",
            "[analysis] the session you play reaches the goal at no chip of the table (every live figure is below "
            "0.005%): the goal is too far for this balance and loss limit"} <= set(lines)
    # A heat map of nothing but grey is not drawn; the line says why.
    told = [line for line in lines if line.startswith("[analysis] no heat map: ")]
    assert len(told) == 1 and "none of its 120 cells could be solved" in told[0] and "max_states" not in told[0]
    assert not (work / "analysis" / "live_goal_loss.png").exists()


def test_where_the_table_limit_stops_the_session_the_session_and_the_analysis_say_so(tmp_path):
    # 20 s of simulated sessions, five times that under the sanitizers: the
    # guard against a hang leaves room for a busy machine.
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--balance", "1000", "--goal", "200", "--max-loss",
                "500", "--seed", "1", "--spins", "summary", *QUICK,
                timeout=480 if "ASAN_OPTIONS" in os.environ else 120)
    assert proc.returncode == 0, proc.stderr
    lines = unwrapped(proc.stdout).splitlines()

    def stopped(unit):
        solution = Twin_Tier_Odds.solve_live(unit, 1000, 200, 500, 2, *PENNY)
        return 100 * (solution["outcomes"]["Table Limit"] + solution["outcomes"]["Tied"])

    assert (f"[session]   the table's limit of 50 on one dozen or column stops {stopped(1):.2f}% of such sessions "
            "before the goal or the loss limit: the doubled stake passes it (outcomes \"Table Limit\" and \"Tied\")"
            in lines)
    told = dict(re.findall(r"^\[analysis\] at base unit (\S+) the session you play .*: the table's limit of 50 on one "
                           r"dozen or column stops (\S+)% of the sessions you play before the goal or the loss limit",
                           unwrapped(proc.stdout), re.M))
    assert told == {str(c): f"{stopped(c):.2f}" for c in CHIPS}
    assert "simpler game" not in unwrapped(proc.stdout)
    # The heat map says it is being solved before it is.
    at = next(n for n, line in enumerate(lines) if line.startswith("[analysis] heat map: solving "))
    assert re.fullmatch(r"\[analysis\] heat map: solving 120 sessions, 12 goals by 10 loss limits, on \d+ threads "
                        r"\.\.\.", lines[at])
    # Then, on a slow machine, a line every 5 s of how far it has come, and its chart.
    after = [line for line in lines[at + 1:] if not re.fullmatch(r"\[analysis\]   heat map: \d+ of 120 cells solved "
                                                                  r"\(\d+ s\)", line)]
    assert after[0].endswith("live_goal_loss.png") and after[0].startswith("[analysis] chart: ")


@pytest.mark.parametrize("spins", ["summary", "7"])
def test_spins_prints_every_nth_spin_or_none_and_then_what_they_came_to(tmp_path, spins):
    common = ("--skip", "page", "--skip", "analysis", "--base-unit", "0.1", *QUICK)
    every = demo("--workdir", tmp_path / "all", *common)
    chosen = demo("--workdir", tmp_path / "chosen", *common, "--spins", spins)
    assert every.returncode == chosen.returncode == 0, chosen.stderr
    spin_lines = re.compile(r"^  spin +(\d+) .*$", re.M)
    all_lines = [m.group(0) for m in spin_lines.finditer(unwrapped(every.stdout))]
    assert len(all_lines) > 100 and "[session] spins: " not in unwrapped(every.stdout)
    expected = [] if spins == "summary" else [line for line in all_lines if int(line.split()[1]) % int(spins) == 0]
    assert [m.group(0) for m in spin_lines.finditer(unwrapped(chosen.stdout))] == expected
    settled = int(re.search(r"^\[session\] outcome: .* after (\d+) spins", unwrapped(chosen.stdout), re.M).group(1))
    summary = re.search(r"^\[session\] spins: (\d+) settled, (\d+) won and (\d+) lost; highest stake (\S+), balance "
                        r"between (\S+) and (\S+)$", unwrapped(chosen.stdout), re.M).groups()
    stakes = [float(m) for m in re.findall(r"stake +([\d.]+)", "\n".join(all_lines))]
    balances = [float(m) for m in re.findall(r"balance +([\d.]+)", "\n".join(all_lines))]
    assert int(summary[0]) == settled == len(all_lines) and int(summary[1]) + int(summary[2]) == settled
    assert float(summary[3]) == max(stakes) and float(summary[4]) == min(balances + [100])
    assert float(summary[5]) == max(balances + [100])


@pytest.mark.parametrize("value", ["0", "-3", "every", "2.5"])
def test_spins_refuses_anything_but_all_summary_or_a_count(tmp_path, value):
    proc = demo("--workdir", tmp_path / "work", "--spins", value)
    assert proc.returncode == 2 and proc.stdout == ""
    assert proc.stderr == (f"bin/demo: error: --spins {value}: must be all, summary or a whole number of at least 1 "
                           "(every Nth spin)\n")
