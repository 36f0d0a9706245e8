"""The main job's exact odds of the session as it is played, through the real
command: before the first spin, in the analysis table beside the offline
figures, and in the charts."""

import contextlib
import importlib.util
import io
import json
import re
import struct

import pytest

import Spin_Pilot
import Twin_Tier_Odds
from conftest import ROOT
from democommand import QUICK, demo
from demo import analysis, live_odds, options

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
    got = pre_session_odds(proc.stdout)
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
        got = pre_session_odds(proc.stdout)
        assert got["terms"] == (reset, str(salon[0]), str(salon[1]))
        assert {k: got[k] for k in ("outcomes", "lengths")} == expected_odds(10, 500, 40, 250, int(reset), *salon)
        # The analysis's live figure for the session's own chip is the same session's.
        assert table_rows(proc.stdout)["10"]["live"] == f"{got['outcomes']['Won']}%"
        seen[reset] = got["outcomes"]
    assert seen["0"] != seen["4"]


def test_a_session_beyond_the_solvers_bound_says_so_in_one_line_and_is_played(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", "--base-unit", "0.1",
                "--balance", "10000", "--goal", "2000", "--max-loss", "5000", *QUICK)
    assert proc.returncode == 0, proc.stderr
    said = [line for line in proc.stdout.splitlines() if line.startswith("[session] exact odds")]
    assert len(said) == 1 and said[0].startswith("[session] exact odds not solved: ")
    assert "1000000 states" in said[0] and said[0].endswith("the session is played all the same")
    assert re.search(r"^\[session\] outcome: ", proc.stdout, re.M)


# ---- The analysis: the three figures per chip, the marks, the charts. ----


@pytest.fixture(scope="module")
def analysed(tmp_path_factory):
    work = tmp_path_factory.mktemp("analysed") / "work"
    proc = demo("--workdir", work, "--skip", "page", "--skip", "session", "--seed", "1", "--base-unit", "0.5")
    assert proc.returncode == 0, proc.stderr
    return proc.stdout, work


ROW = re.compile(r"\[analysis\] +(\S+)  +\d+\.\d\d%  \[ *[\d.]+%, *[\d.]+%\] +(\S+) +(\S+) .*?(?:  <- (.+))?$")


def table_rows(out):
    rows = {}
    for line in out.splitlines():
        found = ROW.match(line)
        if found:
            unit, offline, live, marks = found.groups()
            rows[unit] = {"offline": offline, "live": live, "marks": marks.split(", ") if marks else []}
    return rows


def test_each_admissible_chip_has_its_live_figure_beside_the_offline_one_and_the_marks(analysed):
    out, _ = analysed
    rows = table_rows(out)
    admissible = [c for c in CHIPS if c <= 20]  # goal 20, balance 100, loss limit 50
    assert list(rows) == [str(c) for c in admissible]
    offline = {str(c): 100 * Twin_Tier_Odds.solve(c, 100, 20, 50)["probability"] for c in admissible}
    live = {str(c): 100 * Twin_Tier_Odds.solve_live(c, 100, 20, 50, 2, *PENNY)["outcomes"]["Won"] for c in admissible}
    for unit, row in rows.items():
        assert (row["offline"], row["live"]) == (f"{offline[unit]:.2f}%", f"{live[unit]:.2f}%")
    picked = re.search(r"^\[analysis\] optimal base unit: (\S+) ", out, re.M).group(1)
    marked = {label: unit for unit, row in rows.items() for label in row["marks"]}
    assert marked == {"search's pick": picked, "offline best": max(offline, key=offline.get),
                      "live best": max(live, key=live.get)}
    # A sentence for exactly the chips whose two exact figures part by more than a point.
    told = re.findall(r"^\[analysis\] at base unit (\S+) the session you play reaches the goal (\S+)% of the time, "
                      r"[\d.]+ points (?:more|less) than the offline (\S+)%: the offline figure is for a simpler game "
                      r"than the one the session plays$", out, re.M)
    apart = [u for u in rows if abs(offline[u] - live[u]) > 1]
    assert apart and [u for u, _, _ in told] == apart
    assert all((f"{w}%", f"{o}%") == (rows[u]["live"], rows[u]["offline"]) for u, w, o in told)


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24]), len(data)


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
    monkeypatch.setattr(analysis, "GRID_STATES", 5000)
    args = options.parse(["--workdir", str(tmp_path / "work"), "--base-unit", "0.1"])
    terms = live_odds.Terms(2, *PENNY)
    goals, losses, values, reasons = analysis.heat_map_cells(args, terms)
    assert len(goals) == len(losses) == 12 and (goals[5], losses[5]) == (20, 50)
    missing = 0
    for goal, row in zip(goals, values):
        for max_loss, value in zip(losses, row):
            bound = 1_000_000 if (goal, max_loss) == (20, 50) else 5000
            try:
                solution = Twin_Tier_Odds.solve_live(0.1, 100, goal, max_loss, 2, *PENNY, bound)
            except ValueError:
                assert value != value, (goal, max_loss)  # NaN: drawn grey
                missing += 1
            else:
                assert value == 100 * solution["outcomes"]["Won"], (goal, max_loss)
    assert 0 < missing < 144 and values[5][5] == values[5][5]
    assert reasons == ["the session has more than 5000 states; raise max_states to solve it (memory grows with it)"]
    path = analysis.draw_heat_map(tmp_path, [], args)
    assert png_size(path)[0] == (1000, 800)
    assert f"heat map: {missing} of 144 cells not solved, drawn grey: " in capsys.readouterr().out
