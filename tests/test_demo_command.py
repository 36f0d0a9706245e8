"""The main job as a user meets it: the real command in a child process, its
mistakes, its folders, its listing and version, Ctrl+C, and the settings
page's form played as saved."""

import csv
import http.client
import importlib.metadata
import json
import os
import re
import signal
import socket
import urllib.parse

import pytest

import Spin_Pilot
from democommand import QUICK, demo, outputs, played, post_form, running  # noqa: F401 (a fixture)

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
    (["--time-scale", "-1"], "--time-scale -1: must be a number of at least 0"),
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
    (["--column-mode", "FTW"], "--column-mode FTW: must be static or ftw"),
    (["--reset-on-wins", "-1"], "--reset-on-wins -1: must be a whole number of at least 0"),
    (["--skip", "page", "--page-wait"], "--page-wait: needs the page step, which --skip page leaves out"),
    (["--skip", "all"], "--skip all: must be page, session or analysis"),
    (["--settings-file"], "--settings-file: no settings are waiting in {form}"),
    (["--appdata", "{file}"], "--appdata {file}: is not a folder"),
    (["--page-user-appdata", "--appdata", "{tmp}"], "--page-user-appdata: names the data folder, as --appdata does"),
    (["--unknown"], "unrecognized arguments: --unknown"),
    (["--goal"], "argument --goal: expected one argument"),
]


@pytest.mark.parametrize("argv, expected", MISTAKES, ids=[" ".join(a) for a, _ in MISTAKES])
def test_each_mistake_ends_at_once_with_one_line_and_nothing_written(tmp_path, argv, expected):
    work, file = tmp_path / "work", tmp_path / "a-file"
    file.write_text("")
    fill = {"work": work, "file": file, "tmp": tmp_path, "form": work / "appdata" / "Wager_Hub" / "form_data.txt"}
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
    assert re.search(r"^\[analysis\] optimal base unit: \S+ \(\d+\.\d\d%\)$", out, re.M)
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
    assert re.search(r"\d+\.\d\d%  \[ *[\d.]+%, *[\d.]+%\] +- +\d+\.\d\d% +- +- +-(  <- .+)?$", unsolved), unsolved
    assert lines[rows["0.1"] + 1].startswith("[analysis]              exact odds not solved: ")
    assert "1000000 states" in lines[rows["0.1"] + 1]  # the solver's own reason
    assert re.search(r"\d+\.\d\d%  \[ *[\d.]+%, *[\d.]+%\] +\d+\.\d\d% ", lines[rows["0.2"]])
    assert (tmp_path / "work" / "analysis" / "base_units.png").stat().st_size > 0


# ---- Ctrl+C. ----


@pytest.mark.skipif(os.name != "posix", reason="sends SIGINT")
@pytest.mark.parametrize("argv, ready", [
    (["--page-wait"], r"waiting for the form to be saved \(Ctrl\+C ends the main job\)"),
    (["--real-time", "--skip", "analysis"], r"^\[session\] report to "),  # inside the session's pauses
])
def test_ctrl_c_ends_the_job_with_one_line_and_130(tmp_path, running, argv, ready):
    job = running("--workdir", tmp_path / "work", *argv)
    job.until(ready)
    job.proc.send_signal(signal.SIGINT)
    status, out, err = job.finish()
    assert (status, err) == (130, "bin/demo: interrupted\n"), out
    assert "Traceback" not in out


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
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    conn.request("GET", "/tables.json")
    assert json.loads(conn.getresponse().read())["Silver Mesa"]["Salon"]["GBP"] == [5, 10, 25, 100, 500]
    conn.close()
    assert post_form(url, PAGE_FORM) == 200
    status, out, err = job.finish()
    assert status == 0, err
    assert "[session] Silver Mesa / Salon in GBP: base unit 10, balance 500, goal 20, loss limit 250" in out
    assert "settings: ['TT Static Dozen', 2, 3, 'TT FTW Column', 0, 0, 1] from" in out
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
]


@pytest.mark.parametrize("change, expected", FORM_MISTAKES, ids=[str(c) for c, _ in FORM_MISTAKES])
def test_a_saved_form_the_table_cannot_play_is_refused_before_the_session(tmp_path, change, expected):
    form = tmp_path / "work" / "appdata" / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    (tmp_path / "work" / ".twin-tier-demo").write_text("")
    form.write_text(json.dumps(PAGE_FORM | change))
    before = form.read_text()
    proc = demo("--workdir", tmp_path / "work", "--settings-file", *QUICK)
    assert one_error_line(proc).startswith(expected)
    assert form.read_text() == before  # not emptied: nothing was played
    assert sorted(p.name for p in form.parent.iterdir()) == ["form_data.txt"]


def test_a_form_saved_while_waiting_is_checked_before_the_session(tmp_path, running):
    job = running("--workdir", tmp_path / "work", "--page-wait", "--settings-file", *QUICK)
    url = job.until(r"open (\S+) in a browser").group(1)
    job.until("waiting for the form")
    assert post_form(url, PAGE_FORM | {"currency": "EUR"}) == 200
    status, out, err = job.finish()
    assert (status, err) == (2, "bin/demo: error: the settings page's currency EUR: Salon at Silver Mesa plays in "
                                "USD, GBP\n")
    assert "[session]" not in out
