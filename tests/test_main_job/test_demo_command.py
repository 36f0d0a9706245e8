"""The main job as a user meets it: the real command in a child process, its
mistakes, its folders, its listing and version, Ctrl+C, and the settings
page's form played as saved."""

import csv
import html
import http.client
import importlib.metadata
import json
import os
import pathlib
import re
import shlex
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

import pytest

import Spin_Pilot
from conftest import ROOT
from support.democommand import COMMAND, ENV, QUICK, demo, outputs, played, post, post_form, running, unwrapped  # noqa: F401 (a fixture)
from support.passes import UNDER_SANITIZERS


def one_error_line(proc):
    assert proc.returncode == 2, proc.stdout + proc.stderr
    lines = proc.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("bin/demo: error: "), proc.stderr
    return lines[0][len("bin/demo: error: "):]


# ---- Mistakes: one line naming the option, the value and what is allowed. ----

MISTAKES = [
    (["--casino", "Royal_Felt"], "--casino Royal_Felt: the simulated table has the casinos Lucky Harbor, Silver Mesa, "
     "Stake_us"),
    (["--table", "European Roulette"], '--table "European Roulette": Lucky Harbor has the tables Classic, Penny'),
    (["--casino", "Silver Mesa"], "--table Penny: Silver Mesa has the tables Salon"),
    (["--currency", "GBP"], "--currency GBP: Penny at Lucky Harbor plays in USD, EUR"),
    (["--time-scale", "-1"], "--time-scale -1: must be a number from 0 to 100"),
    (["--time-scale", "1e17"], "--time-scale 1e17: must be a number from 0 to 100"),
    (["--real-time", "--time-scale", "0.5"], "--time-scale 0.5: --real-time keeps the pauses at their real length"),
    (["--max-loss", "500"], "--max-loss 500: must not be more than the balance (--balance 100)"),
    (["--balance", "1e20", "--max-loss", "1"], "--balance 1e20: must be at most 10000000000000"),
    (["--goal", "2e13"], "--goal 2e13: must be at most 10000000000000"),
    (["--to-addr", "not an address"], '--to-addr "not an address": must be an e-mail address such as'),
    (["--to-addr", "me@example.org\nBcc: x@example.org"], '--to-addr "me@example.org\\nBcc: x@example.org": must be '
     "an e-mail address such as player@example.org, without blanks or line breaks"),
    (["--to-addr", "me@example.org\u2028"], '--to-addr "me@example.org\\u2028": must be an e-mail address'),
    (["--to-addr", "me@example.org\f"], '--to-addr "me@example.org\\f": must be an e-mail address'),
    (["--skip", "page", "--skip", "session", "--skip", "analysis"], "--skip: leaves no step to run"),
    (["--workdir", "/proc/x"], "--workdir /proc/x: cannot be made or written there ("),
    (["--page-port", "99999"], "--page-port 99999: must be a whole number from 0 to 65535"),
    (["--base-unit", "-1"], "--base-unit -1: must be a number greater than 0"),
    (["--base-unit", "0"], "--base-unit 0: must be a number greater than 0"),
    (["--base-unit", "0.15"], "--base-unit 0.15: the chips of Penny in EUR make only multiples of 0.1"),
    (["--goal", "nan"], "--goal nan: must be a number greater than 0"),
    (["--goal", "inf"], "--goal inf: must be a number greater than 0"),
    (["--balance", "-10"], "--balance -10: must be a number greater than 0"),
    (["--max-loss", "0"], "--max-loss 0: must be a number greater than 0"),
    (["--max-loss", "ten"], "--max-loss ten: must be a number greater than 0"),
    (["--dozen-mode", "static", "--second-dozen", "1"], "--second-dozen 1: the same dozen as --first-dozen; "
     "choose 2 or 3"),
    (["--first-column", "2", "--second-column", "2"], "--second-column 2: the same column as --first-column; "
     "choose 1 or 3"),
    (["--first-dozen", "4"], "--first-dozen 4: must be 1, 2 or 3"),
    # A pair the trend-following mode would ignore.
    (["--first-dozen", "2", "--second-dozen", "3"], "--first-dozen 2: only static mode plays the dozens given, and "
     "--dozen-mode is ftw; add --dozen-mode static, or leave out --first-dozen and --second-dozen"),
    (["--column-mode", "ftw", "--second-column", "3"], "--second-column 3: only static mode plays the columns "
     "given, and --column-mode is ftw; add --column-mode static, or leave out --second-column"),
    (["--column-mode", "FTW"], "--column-mode FTW: must be static or ftw"),
    (["--reset-on-wins", "-1"], "--reset-on-wins -1: must be a whole number of at least 0"),
    (["--skip", "page", "--page-wait"], "--page-wait: needs the page step, which --skip page leaves out"),
    (["--skip", "all"], "--skip all: must be page, session or analysis"),
    (["--settings-file"], "--settings-file: no settings are waiting in {form}"),
    (["--appdata", "{file}"], "--appdata {file}: is not a folder"),
    # Refused before the page is served: it would take forms it cannot save.
    (["--page-wait", "--appdata", "{under_file}"], "--appdata {under_file}: cannot be made or written there ({file} "
     "is not a folder)"),
    (["--page-user-appdata", "--appdata", "{tmp}"], "--page-user-appdata: names the data folder, as --appdata does"),
    (["--unknown"], "unrecognized arguments: --unknown"),
    (["--goal"], "argument --goal: expected one argument"),
]


# /proc is POSIX's own; on Windows "/proc/x" is a folder on the current drive.
if os.name != "posix":
    MISTAKES = [m for m in MISTAKES if m[0] != ["--workdir", "/proc/x"]]


@pytest.mark.parametrize("argv, expected", MISTAKES, ids=[" ".join(a) for a, _ in MISTAKES])
def test_each_mistake_ends_at_once_with_one_line_and_nothing_written(tmp_path, argv, expected):
    work, file = tmp_path / "work", tmp_path / "a-file"
    file.write_text("")
    fill = {"work": work, "file": file, "under_file": file / "sub", "tmp": tmp_path,
            "form": work / "appdata" / "Wager_Hub" / "form_data.txt"}
    proc = demo("--workdir", work, *[a.format(**fill) for a in argv])
    assert one_error_line(proc).startswith(expected.format(**fill))
    assert proc.stdout == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-file"]


def test_a_port_in_use_is_refused_before_anything_is_written(tmp_path):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proc = demo("--workdir", tmp_path / "work", "--page-wait", "--page-port", port)
    assert one_error_line(proc).startswith(f"--page-port {port}: cannot listen on 127.0.0.1 there (")
    assert list(tmp_path.iterdir()) == []


# ---- What the command says about itself. ----


def test_help_names_the_command_and_speaks_to_a_player():
    proc = demo("--help")
    assert proc.returncode == 0
    assert proc.stdout.startswith("usage: bin/demo [-h] [--version] [--list-tables]")
    assert "Try the Twin Tier roulette strategy on a simulated table" in proc.stdout
    # Each option once, with its check behind it.
    flags = re.findall(r"^  (--[\w-]+)", proc.stdout, re.M)
    assert len(flags) == len(set(flags)) and {"--base-unit", "--page-port", "--appdata", "--skip"} <= set(flags)


def test_version():
    proc = demo("--version")
    assert (proc.returncode, proc.stdout) == (0, f"bin/demo (Twin Tier) {importlib.metadata.version('twin-tier')}\n")


def test_the_table_listing_shows_every_casino_table_currency_and_chip():
    proc = demo("--list-tables")
    assert proc.returncode == 0
    listed, casino, table = {}, None, None
    for line in proc.stdout.splitlines()[1:]:
        if not line.startswith(" "):
            casino = line
            listed[casino] = {}
        elif not line.startswith("    "):
            table, limit = re.fullmatch(r"  (.+): limit (\S+)", line).groups()
            listed[casino][table] = {"limit": float(limit), "chips": {}}
        else:
            currency, chips = re.fullmatch(r"    (\S+): chips (.+)", line).groups()
            listed[casino][table]["chips"][currency] = [float(c) for c in chips.split(", ")]
    assert listed == {c: {t: {"limit": cfg["limits"][5], "chips": cfg["chips"]} for t, cfg in tables.items()}
                      for c, tables in Spin_Pilot.TABLES.items()}


# ---- Folders. ----


def test_appdata_holds_the_session_files_and_a_foreign_workdir_is_refused(tmp_path):
    appdata, work = tmp_path / "my appdata", tmp_path / "work"
    (appdata / "Wager_Hub").mkdir(parents=True)
    (appdata / "Wager_Hub" / "other.txt").write_text("the host's")
    proc = demo("--workdir", work, "--appdata", appdata, "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr
    for path in outputs(proc.stdout).values():
        assert path.startswith(str(appdata / "Wager_Hub"))
    assert (appdata / "Wager_Hub" / "other.txt").read_text() == "the host's"
    assert not (work / "appdata").exists()

    # A folder holding what the main job did not write is left as it is.
    foreign = tmp_path / "foreign"
    (foreign / "web").mkdir(parents=True)
    (foreign / "web" / "index.html").write_text("someone's page")
    proc = demo("--workdir", foreign, *QUICK)
    assert one_error_line(proc) == f"--workdir {foreign}: holds files the main job did not write; name a new or " \
                                   "empty folder"
    assert [p.name for p in foreign.rglob("*")] == ["web", "index.html"]
    assert (foreign / "web" / "index.html").read_text() == "someone's page"

    # An empty one is taken, and marked as the main job's.
    empty = tmp_path / "empty"
    empty.mkdir()
    proc = demo("--workdir", empty, "--skip", "session", "--skip", "analysis")
    assert proc.returncode == 0, proc.stderr
    assert sorted(p.name for p in empty.iterdir()) == [".twin-tier-demo", "web"]


def test_a_workdir_the_main_job_made_is_used_again_and_relative_paths_mean_the_callers(tmp_path):
    for _ in range(2):
        proc = demo("--workdir", "work", "--skip", "analysis", *QUICK, cwd=tmp_path)
        assert proc.returncode == 0, proc.stderr
    work = tmp_path / "work"
    assert (work / ".twin-tier-demo").is_file() and (work / "web" / "index.html").is_file()
    with open(work / "appdata" / "Wager_Hub" / "sessions.csv", newline="") as f:
        assert len(list(csv.reader(f))) == 1 + 2  # the header, then one row per session


def test_the_whole_job_on_its_defaults(tmp_path):
    proc = demo("--workdir", tmp_path / "work", *QUICK, "--seed", "1")
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "[page] installed the Twin Tier menu entry" in out and "http://" not in out
    assert re.search(r"^\[session\] outcome: (Won|Lost|Table Limit|Tied), ", out, re.M)
    assert re.search(r"^\[analysis\] the search.s pick: base unit \S+ \(\d+\.\d\d%\), an estimate: ", out, re.M)
    rows = re.findall(r"^\[analysis\] +(0\.1|0\.2|0\.5|1|5|25)  ", out, re.M)
    assert rows == ["0.1", "0.2", "0.5", "1", "5", "25"]
    assert (tmp_path / "work" / "analysis" / "base_units.png").stat().st_size > 0


def test_a_chip_whose_session_is_too_large_to_solve_exactly_keeps_its_estimate(tmp_path):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "session", "--balance", "100000",
                "--goal", "2", "--max-loss", "90000", "--seed", "1")
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    rows = {line.split()[1]: n for n, line in enumerate(lines) if re.match(r"\[analysis\] +(0\.1|0\.2|0\.5|1|5|25)  ",
                                                                         line)}
    assert list(rows) == ["0.1", "0.2", "0.5", "1", "5", "25"]
    unsolved = lines[rows["0.1"]]
    # Its offline odds are beyond the bound, the live ones are not.
    assert re.search(r"\d+\.\d\d%  +[\d.]+-[\d.]+% +- +\d+\.\d\d% +- +- +-$", unsolved), unsolved
    why = next(line for line in lines if line.startswith("[analysis]   at base unit 0.1: exact odds not solved: "))
    assert "1,000,000 states" in why  # the solver's bound
    assert re.search(r"\d+\.\d\d%  +[\d.]+-[\d.]+% +\d+\.\d\d% ", lines[rows["0.2"]])
    assert (tmp_path / "work" / "analysis" / "base_units.png").stat().st_size > 0


# ---- Ctrl+C. ----


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize("argv, ready", [
    (["--page-wait"], r"waiting for the form to be saved \(Ctrl\+C ends the main job\)"),
    (["--real-time", "--skip", "analysis"], r"^\[session\] report to "),  # inside the session's pauses
    # Inside one simulated session of an hour, its progress told meanwhile.
    (["--skip", "session", "--skip", "page", "--table", "Classic", "--balance", "1e13", "--goal", "1e12",
      "--max-loss", "5e12"], r"sessions simulated, \d+ s so far"),
])
def test_ctrl_c_ends_the_job_with_one_line_and_130(tmp_path, running, argv, ready):
    job = running("--workdir", tmp_path / "work", *argv)
    job.until(ready, timeout=300)  # the figures before it take long under the sanitizers
    job.proc.send_signal(signal.SIGINT)
    status, out, err = job.finish()
    assert (status, err) == (130, "bin/demo: interrupted\n"), out
    assert "Traceback" not in out


@pytest.mark.serial
@pytest.mark.skipif(os.name != "posix", reason="a shell that ignores SIGINT")
@pytest.mark.skipif(UNDER_SANITIZERS, reason="the Ctrl+C tests again, which the sanitizer pass has run: what this "
                                             "adds is SIGINT ignored from the start, Python's part, which the plain "
                                             "pass checks")
def test_the_ctrl_c_tests_pass_in_a_suite_started_in_the_background(tmp_path):
    # A background job of a script (bin/test > log &) starts with SIGINT ignored.
    tests = ["tests/test_main_job/test_demo_command.py::test_ctrl_c_ends_the_job_with_one_line_and_130",
             "tests/test_twin_tier_odds/test_odds_responsive.py::test_ctrl_c_stops_a_solver_promptly"]
    command = (f"trap '' INT; exec \"{sys.executable}\" -m pytest -q -p no:cacheprovider "
               f"--basetemp \"{tmp_path / 'nested'}\" " + " ".join(tests))
    proc = subprocess.run(["sh", "-c", command], cwd=ROOT, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-3000:]
    # Every case of both tests ran and passed: none skipped, none deselected.
    assert re.search(r"^\d+ passed in ", proc.stdout, re.M), proc.stdout[-3000:]


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
def test_a_session_stopped_with_ctrl_c_leaves_the_spins_it_played(tmp_path, running):
    work = tmp_path / "work"
    # Solved in about a second, and 84 spins long on the table's default seed.
    job = running("--workdir", work, "--skip", "analysis", "--time-scale", "0.02", "--goal", "100",
                  "--max-loss", "100")
    for _ in range(3):
        job.until(r"^  spin ")
    job.proc.send_signal(signal.SIGINT)
    status, out, err = job.finish()
    assert (status, err) == (130, "bin/demo: interrupted\n")
    path = re.search(r"^\[session\] interrupted after (\d+) settled spins; they are in (.+)$", out, re.M)
    lines = [json.loads(line) for line in pathlib.Path(path.group(2)).read_text().splitlines()]
    shown = re.findall(r"^  spin +(\d+) +number +(\d+) +stake +\S+ +balance +(\S+)", out, re.M)
    assert lines[0]["session"]["goal"] == 100 and lines[-1] == {"end": "interrupted", "spins": len(shown),
                                                                  "balance": float(shown[-1][2])}
    assert [(str(s["spin"]), str(s["number"]), f"{s['balance']:.2f}") for s in lines[1:-1]] == shown
    assert int(path.group(1)) == len(shown) >= 3
    # The host's record holds only sessions that ended.
    assert not (work / "appdata" / "Wager_Hub" / "sessions.csv").exists()

    # A session that ends gets its outcome there, and a second run a file of its own.
    proc = demo("--workdir", work, "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr
    spins = re.search(r"^\[session\] spin log: (.+)$", proc.stdout, re.M).group(1)
    assert spins.endswith("spins-2.jsonl")
    outcome = re.search(r"^\[session\] outcome: ([\w ]+), balance (\S+) after (\d+) spins", proc.stdout, re.M)
    assert json.loads(pathlib.Path(spins).read_text().splitlines()[-1]) == {
        "end": outcome.group(1), "spins": int(outcome.group(3)), "balance": float(outcome.group(2))}


# ---- The settings page's form, played as saved. ----

PAGE_FORM = {
    "casino": "Silver Mesa", "table": "Salon", "currency": "GBP", "base_unit": "10", "initial_balance": "500",
    "goal": "20", "max_loss": "250", "option_menu_strategy": "Twin Tier",
    "option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "2", "TT_second_dozen_bet": "3",
    "option_menu_TT_column_bet": "TT FTW Column", "TT_first_column_bet": "", "TT_second_column_bet": "",
    "TT_reset_on_wins": "1", "to_addr": "me@example.net",
}


def test_the_page_form_is_what_the_session_plays(tmp_path, running):
    work = tmp_path / "work"
    job = running("--workdir", work, "--page-wait", "--settings-file", "--skip", "analysis", *QUICK)
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    job.until("waiting for the form")
    assert not any("saved to" in line for line in job.seen)  # nothing is saved yet
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    conn.request("GET", "/tables.json")
    assert json.loads(conn.getresponse().read())["Silver Mesa"]["Salon"]["GBP"] == [5, 10, 25, 100, 500]
    conn.close()
    assert post_form(url, PAGE_FORM) == 200
    status, out, err = job.finish()
    assert status == 0, err
    assert "[session] Silver Mesa / Salon in GBP: base unit 10, balance 500, goal 20, loss limit 250" in out
    form = work / "appdata" / "Wager_Hub" / "form_data.txt"
    assert f"[page] the form is saved to {form}: " in unwrapped(out)
    assert ("settings: base unit 10, reset limit 1, dozens static 2 and 3, columns FTW (trend-following), from "
            f"{form}, which the session empties") in unwrapped(out)
    got = played(out, work / "appdata")
    assert got == {
        "record": ["Silver Mesa", "Twin Tier", "10", "500", "20"], "to": "me@example.net",
        "report": got["report"] | {"Casino": "Silver Mesa", "Table": "Salon", "Currency": "GBP", "Base unit": "10",
                                   "Initial balance": "500", "Goal": "20"},
        "first stake": 20.0, "dozens": {"dozen 2 + dozen 3"}, "chart": False, "form left": "",
    }


def test_the_command_line_fills_in_what_the_form_leaves_empty(tmp_path):
    appdata = tmp_path / "appdata"
    form = appdata / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    form.write_text(json.dumps(PAGE_FORM | {"base_unit": "", "to_addr": "", "liveStats": "on",
                                            "TT_second_dozen_bet": "1"}))
    proc = demo("--workdir", tmp_path / "work", "--appdata", appdata, "--settings-file", "--skip", "analysis",
                "--base-unit", "5", "--to-addr", "cli@example.org", "--no-live-stats", *QUICK)
    assert proc.returncode == 0, proc.stderr
    got = played(proc.stdout, appdata)
    assert got["record"] == ["Silver Mesa", "Twin Tier", "5", "500", "20"] and got["to"] == "cli@example.org"
    assert got["first stake"] == 10.0 and got["dozens"] == {"dozen 1 + dozen 2"}
    assert got["chart"]  # the page's ticked box, over the command line's --no-live-stats


FORM_MISTAKES = [
    ({"casino": "Royal_Felt"}, "the settings page's casino Royal_Felt: the simulated table has the casinos "),
    ({"table": "European Roulette"}, "the settings page's table \"European Roulette\": Silver Mesa has the tables "
     "Salon"),
    # An empty field leaves the command line's value, checked with the page's others.
    ({"casino": "", "table": ""}, "the settings page's currency GBP: Penny at Lucky Harbor plays in USD, EUR"),
    ({"base_unit": "0"}, "the settings page's base_unit 0: must be a number greater than 0"),
    ({"base_unit": "7"}, "the settings page's base_unit 7: the chips of Salon in GBP make only multiples of 5"),
    ({"initial_balance": "-10"}, "the settings page's initial_balance -10: must be a number greater than 0"),
    ({"goal": "lots"}, "the settings page's goal lots: must be a number greater than 0"),
    ({"TT_second_dozen_bet": "2"}, "the settings page's TT_second_dozen_bet 2: the same as TT_first_dozen_bet"),
    ({"TT_first_dozen_bet": "5"}, "the settings page's TT_first_dozen_bet 5: must be 1, 2 or 3, or empty"),
    ({"TT_reset_on_wins": ""}, 'the settings page\'s TT_reset_on_wins "": must be a whole number of at least 0'),
    ({"option_menu_strategy": "Quads"}, "the settings page's option_menu_strategy Quads: the saved form is for "
     "another strategy"),
    # A mode the session would play as static positions without a word. (None: the field left out.)
    ({"option_menu_TT_dozen_bet": "TT Magic Dozen"}, 'the settings page\'s option_menu_TT_dozen_bet "TT Magic Dozen": '
     'must be "TT Static Dozen" (the two dozens given) or "TT FTW Dozen" (follow the table\'s recent dozens)'),
    ({"option_menu_TT_column_bet": ""}, 'the settings page\'s option_menu_TT_column_bet "": must be "TT Static '
     'Column" (the two columns given) or "TT FTW Column"'),
    ({"option_menu_TT_dozen_bet": None, "TT_first_dozen_bet": None}, "the settings page's option_menu_TT_dozen_bet: "
     'is missing; must be "TT Static Dozen"'),
    ({"TT_second_dozen_bet": None}, "the settings page's TT_second_dozen_bet: is missing; must be 1, 2 or 3, or "
     "empty"),
]


@pytest.mark.parametrize("change, expected", FORM_MISTAKES, ids=[str(c) for c, _ in FORM_MISTAKES])
def test_a_saved_form_the_table_cannot_play_is_refused_before_the_session(tmp_path, change, expected):
    form = tmp_path / "work" / "appdata" / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    (tmp_path / "work" / ".twin-tier-demo").write_text("")
    form.write_text(json.dumps({k: v for k, v in (PAGE_FORM | change).items() if v is not None}))
    before = form.read_text()
    proc = demo("--workdir", tmp_path / "work", "--settings-file", *QUICK)
    assert one_error_line(proc).startswith(expected)
    assert form.read_text() == before  # not emptied: nothing was played
    assert sorted(p.name for p in form.parent.iterdir()) == ["form_data.txt"]


def test_a_form_the_checks_refuse_is_not_saved_and_the_page_keeps_serving(tmp_path, running):
    work = tmp_path / "work"
    form = work / "appdata" / "Wager_Hub" / "form_data.txt"
    job = running("--workdir", work, "--page-wait", "--settings-file", "--skip", "analysis", *QUICK)
    url = job.until(r"open (\S+) in a browser").group(1)
    job.until("waiting for the form")
    refusals = [
        ({"currency": "EUR"}, "the settings page's currency EUR: Salon at Silver Mesa plays in USD, GBP"),
        ({"max_loss": "600"}, "the settings page's max_loss 600: must not be more than the balance (the settings "
                              "page's initial_balance 500)"),
        ({"option_menu_strategy": ""}, "the settings page's option_menu_strategy: no strategy is chosen"),
        ({"to_addr": "me@example.net\r\nBcc: all@example.net"}, "the settings page's to_addr"),
    ]
    for change, reason in refusals:
        status, page = post(url, PAGE_FORM | change)
        assert status == 422, page
        shown = re.search(r'<p id="form_refused_reason">(.*?)</p>', page).group(1)
        assert html.unescape(shown).startswith(reason)
        posted = json.loads(re.search(r"const posted = (.*);", page).group(1))
        assert posted == PAGE_FORM | change  # the values go back into the form
        assert 'id="settings_form"' in page
        job.until(r"^\[page\] the form was not saved: " + re.escape(reason))
        assert not form.exists()
    assert post_form(url, PAGE_FORM) == 200
    status, out, err = job.finish()
    assert (status, err) == (0, "")
    assert "[session] Silver Mesa / Salon in GBP: base unit 10, balance 500, goal 20, loss limit 250" in out


# ---- One run at a time, and only inside the work folder. ----


def test_a_second_run_in_a_work_folder_in_use_is_refused(tmp_path, running):
    work = tmp_path / "work"
    job = running("--workdir", work, "--page-wait", *QUICK)
    job.until("waiting for the form")
    before = sorted(p.relative_to(work) for p in work.rglob("*"))
    proc = demo("--workdir", work, "--skip", "analysis", *QUICK)
    assert one_error_line(proc) == f"--workdir {work}: another run of the main job is using it; wait until it " \
                                   "ends, or name another folder"
    assert proc.stdout == "" and sorted(p.relative_to(work) for p in work.rglob("*")) == before
    job.stop()
    # Once the first has ended, the folder is free again.
    proc = demo("--workdir", work, "--skip", "analysis", *QUICK)
    assert proc.returncode == 0, proc.stderr


@pytest.mark.skipif(os.name != "posix", reason="makes symbolic links")
@pytest.mark.parametrize("link, target", [
    ("web/style.css", "file"),
    ("appdata/Wager_Hub/sessions.csv", "file"),
    ("web", "folder"),
    (".twin-tier-demo", "file"),
])
def test_a_link_inside_the_work_folder_is_refused(tmp_path, link, target):
    work, outside = tmp_path / "work", tmp_path / "outside"
    outside.mkdir()
    (outside / "file").write_text("not the main job's")
    work.mkdir()
    if link != ".twin-tier-demo":
        (work / ".twin-tier-demo").write_text("")
    (work / link).parent.mkdir(parents=True, exist_ok=True)
    (work / link).symlink_to(outside / target if target == "file" else outside)
    proc = demo("--workdir", work, "--skip", "analysis", *QUICK)
    assert one_error_line(proc) == f"--workdir {work}: holds a link, {link}; the main job writes nothing outside " \
                                   "its folder: remove the link"
    assert sorted(p.name for p in outside.iterdir()) == ["file"]
    assert (outside / "file").read_text() == "not the main job's"


# ---- Pipes, Ctrl+C at any moment, and the names it goes by. ----


@pytest.mark.skipif(os.name != "posix", reason="a shell pipeline")
@pytest.mark.parametrize("buffered", [False, True])
def test_a_reader_that_stops_reading_ends_the_job_quietly(tmp_path, buffered):
    env = dict(ENV)
    if buffered:
        env.pop("PYTHONUNBUFFERED")  # as in a plain `bin/demo | head`
    command = (f'"{sys.executable}" -m demo --workdir "{tmp_path / "work"}" --time-scale 0 --seed 1 '
               f'2>"{tmp_path / "err"}" | head -n 1; echo "status ${{PIPESTATUS[0]}}"')
    proc = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, capture_output=True, text=True, timeout=300)
    assert proc.stdout.splitlines()[0].startswith("[page] ")
    assert proc.stdout.splitlines()[-1] == "status 141"
    assert (tmp_path / "err").read_text() == ""


def interpreter_start():
    """How long this interpreter takes to start and stop doing nothing: the
    moments before it runs any of the main job, which are its own."""
    times = []
    for _ in range(3):
        started = time.monotonic()
        subprocess.run([sys.executable, "-c", "import runpy"], env=ENV, check=True, timeout=60)
        times.append(time.monotonic() - started)
    return min(times)


def ended(proc):
    """Ends what `proc` started (its own session), if anything is left."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.communicate()


@pytest.mark.serial
@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
def test_ctrl_c_while_the_modules_load_gives_the_same_line(tmp_path):
    # Past the interpreter's own start, Ctrl+C lands in the main job's imports before main() runs.
    start = interpreter_start()
    for factor in (1.3, 1.6, 2, 2.5, 3, 4):
        proc = subprocess.Popen([*COMMAND, "--workdir", tmp_path / "work", "--page-wait"], cwd=ROOT, env=ENV,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            time.sleep(start * factor)
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=60)
        finally:
            ended(proc)
        # Before the interpreter takes Ctrl+C over, the signal ends it as it would any program.
        assert (proc.returncode, err) in [(130, "bin/demo: interrupted\n"), (-signal.SIGINT, "")], (factor, err)


# The main job run as `python -m demo` does, with Ctrl+C pressed at a chosen
# moment of its start: as the options are read, from inside `{where}`.
CTRL_C_AT = """\
import runpy, signal, sys, types, weakref
sys.argv = ["-m", *{args!r}]
import demo.options
parse = demo.options.parse
class Gone:
    pass
class Named(str):
    def __repr__(self):
        signal.raise_signal(signal.SIGINT)
sys.modules["named"] = types.ModuleType(Named("named"))
def interrupted_parse(argv=None):
    {where}
    return parse(argv)
demo.options.parse = interrupted_parse
runpy.run_module("demo", run_name="__main__")
"""


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize("where", [
    # Python makes each dataclass and named tuple by running a string of
    # code; a Ctrl+C that leaves one marks itself unhandled, and the
    # interpreter would end by the signal however the job handled it.
    'exec("import signal; signal.raise_signal(signal.SIGINT)")',
    # A finalizer (importlib's module locks have them) cannot raise: a
    # Ctrl+C that lands in one would be printed and dropped.
    "gone = Gone(); ref = weakref.ref(gone, lambda ref: signal.raise_signal(signal.SIGINT)); del gone",
    # A failed `from module import name` (as the standard library tries
    # optional names) puts the module's name in its message: a Ctrl+C
    # meanwhile comes out as a TypeError instead.
    "try: from named import missing\n    except ImportError: pass",
], ids=["a string of code", "a finalizer", "an optional import"])
def test_ctrl_c_that_lands_where_python_cannot_raise_it_still_ends_the_job(tmp_path, where):
    (tmp_path / "ctrl_c_at.py").write_text(CTRL_C_AT.format(
        args=["--workdir", str(tmp_path / "work"), "--page-wait", *QUICK], where=where))
    env = dict(ENV, PYTHONPATH=os.pathsep.join([str(tmp_path), ENV["PYTHONPATH"]]))
    proc = subprocess.Popen([sys.executable, "-m", "ctrl_c_at"], cwd=ROOT, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=60)
    finally:
        ended(proc)
    assert (proc.returncode, err) == (130, "bin/demo: interrupted\n"), out


@pytest.mark.serial
@pytest.mark.skipif(os.name != "posix", reason="runs the bash command")
def test_ctrl_c_while_bin_demo_checks_its_install(tmp_path):
    # The plain build's command, whichever build the tests run against.
    env = {k: v for k, v in os.environ.items() if k not in {"LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS"}}
    venv = ROOT / ".venv"
    if subprocess.run([venv / "bin" / "python", ROOT / "bin" / "_build_stamp.py", "status", venv, "plot"],
                      env=env, timeout=120).returncode != 0:
        pytest.skip(".venv is older than the tree: bin/demo would install it first")
    command = ROOT / "bin" / "demo"
    # Within the warm check's two interpreter starts and its hashing (tens of
    # ms, more under load): later, Ctrl+C could meet the job's interpreter in
    # its own start, which no project code reaches.
    for delay in (0.005, 0.01, 0.02, 0.03):
        proc = subprocess.Popen([command, "--workdir", tmp_path / "work", "--page-wait"], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        try:
            time.sleep(delay)
            os.killpg(proc.pid, signal.SIGINT)  # as the terminal sends it: to the whole job
            out, err = proc.communicate(timeout=120)
        finally:
            ended(proc)
        assert (proc.returncode, err) in [(130, f"{command}: interrupted\n"), (-signal.SIGINT, "")], (delay, err)


def test_the_command_names_itself_as_it_was_started():
    python = os.path.basename(sys.executable)
    env = {k: v for k, v in ENV.items() if k != "TT_DEMO_PROG"}
    for module in ("demo", "demo.main"):
        proc = subprocess.run([sys.executable, "-m", module, "--goal", "x"], cwd=ROOT, env=env, capture_output=True,
                              text=True, timeout=60)
        assert (proc.returncode, proc.stderr) == (2, f"{python} -m {module}: error: --goal x: must be a number "
                                                     "greater than 0\n")
    proc = subprocess.run([sys.executable, "-m", "demo", "--help"], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=60)
    assert proc.stdout.startswith(f"usage: {python} -m demo [-h]") and f"\n  {python} -m demo --page-wait" in proc.stdout


# ---- Faults a player met: each through the command as it is typed. ----


@pytest.mark.parametrize("encoding", ["utf-8", "cp1252", "ascii"])
def test_a_work_folder_in_another_script_runs_under_any_output_encoding_and_its_undo_hint_pastes(tmp_path,
                                                                                                  encoding):
    work = tmp_path / "日本 x"
    proc = demo("--workdir", work, "--spins", "summary", *QUICK, env={"PYTHONIOENCODING": encoding})
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    assert re.search(r"^\[analysis\] chart: ", proc.stdout, re.M)  # every step ran to its end
    hint = re.search(r"^\[page\] to undo it: bin/demo --uninstall-page (.+)$", proc.stdout, re.M).group(1)
    if encoding != "utf-8":
        assert "\\u65e5\\u672c x" in hint  # a letter the terminal lacks, as its escape
    elif os.name == "posix":
        assert shlex.split(hint) == [str(work / "web")]
    else:
        assert hint == f'"{work / "web"}"'


def test_a_report_that_cannot_be_sent_is_kept_and_the_books_agree(tmp_path):
    work = tmp_path / "work"
    proc = demo("--workdir", work, "--skip", "analysis", "--spins", "summary", *QUICK,
                env={"TT_SMTP_HOST": "127.0.0.1", "TT_SMTP_PORT": "1"})
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    paths = outputs(proc.stdout)
    outcome = re.search(r"^\[session\] outcome: (\w[\w ]*), balance ", proc.stdout, re.M)
    unsent = re.search(r"^\[session\] the report was not sent to player@example.org through 127.0.0.1:1 "
                       r"\(.+\); it is kept in (.+)$", proc.stdout, re.M)
    assert outcome and unsent and outcome.start() < unsent.start(), proc.stdout
    assert unsent.group(1) == paths["e-mail"] and os.path.isfile(paths["e-mail"])
    with open(paths["record"], newline="") as f:
        booked = list(csv.reader(f))[-1][7]
    with open(work / "session" / "spins.jsonl") as f:
        logged = json.loads(f.readlines()[-1])["end"]
    assert booked == logged == outcome.group(1)
    assert "chart:  none" not in proc.stdout  # the session's own end ran after the report


READ_ONLY_MOUNT = ["unshare", "-rm", "sh", "-c", 'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" && shift '
                   '&& exec "$@"', "sh"]


def read_only(folder):
    """The command prefix that runs a command with `folder` read-only: by its
    mode bits where they bind (not as root), else a read-only bind mount in a
    mount namespace of its own, which binds root too."""
    if os.geteuid() != 0:
        folder.chmod(0o555)
        return []
    try:
        probe = subprocess.run([*READ_ONLY_MOUNT, folder, "touch", folder / "probe"], capture_output=True, timeout=30)
    except FileNotFoundError:
        probe = None
    if probe is None or b"Read-only file system" not in probe.stderr:
        pytest.skip("no read-only bind mount here (unshare -rm)")
    return [*READ_ONLY_MOUNT, folder]


@pytest.mark.skipif(os.name != "posix", reason="a folder's read-only attribute does not stop writes on Windows")
@pytest.mark.parametrize("inside", ["", "Wager_Hub"], ids=["empty", "with its data folder"])
def test_a_read_only_appdata_is_refused_up_front(tmp_path, inside):
    appdata = tmp_path / "appdata"
    (appdata / inside).mkdir(parents=True)
    prefix = read_only(appdata)
    try:
        proc = subprocess.run([*map(str, prefix), *COMMAND, "--workdir", str(tmp_path / "work"), "--appdata",
                               str(appdata), "--skip", "analysis", *QUICK], cwd=ROOT, env=ENV, capture_output=True,
                              text=True, timeout=120)
    finally:
        appdata.chmod(0o755)
    assert one_error_line(proc) == (f"--appdata {appdata}: cannot be made or written there "
                                    f"({appdata / inside} cannot be written)")
    assert proc.stdout == "" and not (tmp_path / "work").exists()


def test_a_settings_file_saved_with_a_byte_order_mark_is_refused_in_words(tmp_path):
    form = tmp_path / "appdata" / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    form.write_text(json.dumps(PAGE_FORM), encoding="utf-8-sig")  # as an older Notepad saves "UTF-8"
    proc = demo("--workdir", tmp_path / "work", "--appdata", tmp_path / "appdata", "--settings-file", *QUICK)
    assert one_error_line(proc) == (f"--settings-file {form}: starts with a byte-order mark, which the session's "
                                    'reader does not take: save it as UTF-8 without one (not "UTF-8 with BOM")')
    assert proc.stdout == "" and not (tmp_path / "work").exists()


STOPS = [
    # Ahead of the start, yet Lost: the stake after a win no longer fits above the loss limit.
    (["--balance", "0.5", "--goal", "0.2", "--max-loss", "0.3", "--base-unit", "0.1", "--table-seed", "1"],
     "Lost, balance 0.6", "the next stake would not fit above the loss limit (the balance less a stake must stay at "
     "least 0.2, the start less the loss limit); the host calls such an end Lost, even 0.10 above the start"),
    (["--balance", "1", "--max-loss", "0.1"], "Tied, balance 1 after 0 spins",
     "the first stake, 2, would not fit above the loss limit (the balance less a stake must stay at least 0.9, the "
     "start less the loss limit)"),
    (["--balance", "10000", "--max-loss", "5000", "--goal", "100", "--base-unit", "30"], "Tied, balance 10030.0",
     "the next stake would put more than the table's limit of 50 on one dozen or column"),
    ([], "Won, balance 120.0", "the balance reached the goal, 120 (the start and the profit goal)"),
]


@pytest.mark.parametrize("argv, outcome, why", STOPS, ids=[o for _, o, _ in STOPS])
def test_the_outcome_says_why_the_session_stopped(tmp_path, argv, outcome, why):
    proc = demo("--workdir", tmp_path / "work", "--skip", "page", "--skip", "analysis", "--spins", "summary", *QUICK,
                *argv)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stdout.splitlines()
    at = next(n for n, line in enumerate(lines) if line.startswith("[session] outcome: "))
    assert lines[at].startswith(f"[session] outcome: {outcome}")
    assert lines[at + 1] == f"[session] it stopped because {why}"
