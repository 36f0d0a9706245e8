"""The main job's session step, run as the demo runs it."""

import json
import re

import pytest

import Spin_Pilot
import Twin_Tier
from support.democommand import unwrapped
from support.demosteps import play


def run(tmp_path, *argv):
    play(["--time-scale", "0", "--appdata", str(tmp_path / "appdata"), *argv], tmp_path / "work")


@pytest.fixture(autouse=True)
def fresh_table():
    yield
    Spin_Pilot.reset()


def test_a_whole_session_is_shown_and_its_outputs_named(tmp_path, capsys):
    clock = Twin_Tier.time
    run(tmp_path, "--table-seed", "3")
    out = capsys.readouterr().out
    spins = re.findall(r"^  spin +(\d+) +number +(\d+) +stake +([\d.]+) +balance +(-?[\d.]+)", out, re.M)
    assert [int(s[0]) for s in spins] == list(range(1, len(Spin_Pilot.ledger()) + 1))
    outcome = re.search(r"outcome: (\w[\w ]*), balance (\S+) after", out)
    assert outcome.group(1) in ("Won", "Lost") and float(outcome.group(2)) == float(spins[-1][3])
    for name in ("record", "series", "e-mail", "chart"):
        path = re.search(rf"^\[session\] {name}: +(.+)$", out, re.M).group(1)
        assert path.startswith(str(tmp_path / "appdata" / "Wager_Hub"))  # --appdata, as given
    assert Twin_Tier.time is clock  # the scaled clock is taken back


def test_settings_from_the_file(tmp_path, capsys):
    form = tmp_path / "appdata" / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    form.write_text(json.dumps({"option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "2",
                                "TT_second_dozen_bet": "3", "option_menu_TT_column_bet": "TT FTW Column",
                                "TT_reset_on_wins": "1"}))
    run(tmp_path, "--settings-file", "--no-live-stats")
    out = capsys.readouterr().out
    assert form.read_text() == ""
    assert "settings: base unit 1, reset limit 1, dozens static 2 and 3, columns FTW (trend-following), from" \
        in unwrapped(out)
    assert "on dozen 2 + dozen 3" in out and "chart:  none (live statistics off)" in out
