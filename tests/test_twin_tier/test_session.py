"""The live session on the recording fake host: whole ordered traces of
host calls for the rows of support/sessions.py, and the settings, the report and
the failures around them."""

import decimal
import fractions
import json
import math
import traceback

import pytest

import Twin_Tier as T
from support.leakcheck import assert_no_leak
from support.sessions import (
    CAS,
    CUR,
    DURATION,
    FORM,
    FROM_FILE,
    ROWS,
    SENDER,
    STATIC,
    TAB,
    TO,
    VER,
    C,
    assert_trace,
    expected_trace,
    play,
    script,
)


@pytest.mark.parametrize("name", ROWS)
def test_session_trace(host, appdata, name):
    row = ROWS[name]
    script(host, row)
    assert play(row) is None
    assert_trace(host, expected_trace(row))


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path


@pytest.mark.parametrize(
    "number",
    [
        0,
        0.0,
        ["TT Static Dozen", 1, 3, "TT FTW Column", 0, 0, 2],
        # Handed in as text, the dozens still match the integer codes.
        ["TT Static Dozen", "1", "3", "TT FTW Column", "", "", "2"],
    ],
    ids=["file 0", "file 0.0", "direct", "direct text"],
)
def test_settings_from_the_file_or_directly(host, appdata, number):
    form = appdata / "Wager_Hub" / "form_data.txt"
    if number == 0:
        form.parent.mkdir()
        form.write_text(json.dumps(FORM))
    script(host, FROM_FILE)
    play(FROM_FILE, number)
    assert_trace(host, expected_trace(FROM_FILE))
    if number == 0:
        assert form.read_text() == ""  # emptied for the next session
    else:
        assert not (appdata / "Wager_Hub").exists()


def test_an_empty_file_is_read_again_after_each_pause_until_the_host_writes_it(host, appdata, monkeypatch):
    # A pause before each new read: the wait reads the file at most ten
    # times a second instead of spinning a core.
    form = appdata / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir()
    form.write_text("")
    real = T.read_data_from_file

    def reader(path):
        host.trace.append(C("read_data_from_file", path))
        if len(host.calls("read_data_from_file")) == 3:
            form.write_text(json.dumps(FORM))  # the host fills it meanwhile
        return real(path)

    monkeypatch.setattr(T, "read_data_from_file", reader)
    script(host, FROM_FILE)
    play(FROM_FILE, 0)
    read = C("read_data_from_file", str(form))
    assert_trace(host, [read, C("time.sleep", 0.1), read, C("time.sleep", 0.1), read] + expected_trace(FROM_FILE))
    assert form.read_text() == json.dumps(FORM)  # emptied before the host wrote it


@pytest.mark.parametrize(
    "content,number,error,left",
    [
        (None, 0, FileNotFoundError, None),
        ("{", 0, json.JSONDecodeError, "{"),
        (json.dumps({**FORM, "TT_reset_on_wins": "two"}), 0, ValueError, ""),
        ('{"option_menu_TT_dozen_bet": "TT FTW Dozen"}', 0, TypeError, ""),  # int(None)
        (None, 5, TypeError, None),
        (None, ["TT Static Dozen", 1, 2], IndexError, None),
        (None, ["TT Static Dozen", "one", 2, "TT Static Column", 1, 2, 2], ValueError, None),
    ],
    ids=["missing file", "bad JSON", "reset not a number", "setting missing", "number not indexable",
         "number too short", "direct dozen not a number"],
)
def test_bad_settings_raise_before_any_host_call(host, appdata, content, number, error, left):
    form = appdata / "Wager_Hub" / "form_data.txt"
    if content is not None:
        form.parent.mkdir()
        form.write_text(content)
    with pytest.raises(error) as info:
        play(FROM_FILE, number)
    assert "Twin_Tier.Twin_Tier_Strategy" in [e.name for e in traceback.extract_tb(info.value.__traceback__)]
    assert host.trace == []
    if left is None:
        assert not form.exists()
    else:
        assert form.read_text() == left


def test_appdata_unset_raises_type_error(host, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        play(FROM_FILE, 0)
    assert host.trace == []


def test_sender_address_is_read_when_the_report_goes_out(host, monkeypatch):
    row = ROWS["loss limit"]
    script(host, row)
    monkeypatch.delenv("TWIN_TIER_FROM_ADDR", raising=False)

    def format_time(seconds):
        monkeypatch.setenv("TWIN_TIER_FROM_ADDR", "desk@example.org")
        return DURATION

    host.answer("Spin_Pilot.format_time", calls=format_time)
    play(row)
    assert host.calls("Spin_Pilot.send_email")[0].kwargs == {"from_addr": "desk@example.org"}

    host.trace.clear()
    script(host, row)
    monkeypatch.setenv("TWIN_TIER_FROM_ADDR", "")  # empty counts as unset
    play(row)
    assert host.calls("Spin_Pilot.send_email")[0].kwargs == {"from_addr": SENDER}


def test_a_failing_host_call_ends_the_session_there(host):
    row = ROWS["loss limit"]
    script(host, row)
    boom = OSError("disk full")
    host.fail("Spin_Pilot.save_data", boom)
    with pytest.raises(OSError) as info:
        play(row)
    assert info.value is boom
    assert "Twin_Tier.Twin_Tier_Strategy" in [e.name for e in traceback.extract_tb(info.value.__traceback__)]
    expected = expected_trace(row)
    assert expected[-1].name == "Spin_Pilot.send_email"
    assert host.trace == expected[:-1]  # no report after a failed record


class Triples:
    def items(self):
        return [(1.0, 1, "extra")]


@pytest.mark.parametrize(
    "combination,error,message",
    [
        (Triples(), ValueError, r"^too many values to unpack \(expected 2\)$"),
        ({1.0: "1"}, TypeError, "'str' object cannot be interpreted as an integer"),
        ([1], AttributeError, "items"),
    ],
)
def test_a_bad_combination_raises_after_the_stake_was_recorded(host, combination, error, message):
    row = ROWS["loss limit"]
    script(host, row)
    host.answer("Spin_Pilot.find_best_combination", value=combination)
    with pytest.raises(error, match=message):
        play(row)
    assert host.names()[-1] in ("Spin_Pilot.find_best_combination", "Spin_Pilot.click_at_base_unit")


def test_a_window_not_opened_at_set_up_is_unbound_later(host):
    class Flips:
        answers = iter([False, True])

        def __bool__(self):
            return next(self.answers)

    row = ROWS["loss limit"]
    script(host, row)
    with pytest.raises(UnboundLocalError, match="trend_chart"):
        T.Twin_Tier_Strategy(CAS, TAB, CUR, 1, 100, 10, 5, STATIC, TO, VER, Flips())


def test_no_leak_over_whole_sessions(host):
    row = ROWS["losses switch, wins halve, base stake at the peak, a unit added"]

    def session():
        script(host, row)
        play(row)
        host.trace.clear()

    assert_no_leak(session, rounds=4000, warmup=200)


class Incomparable:
    def __gt__(self, other):
        raise ZeroDivisionError("compared")


@pytest.mark.parametrize(
    "base_unit, error, message",
    [
        (0, ValueError, "^base_unit must be greater than 0$"),
        (0.0, ValueError, "^base_unit must be greater than 0$"),
        (-1, ValueError, "^base_unit must be greater than 0$"),
        (fractions.Fraction(-1, 2), ValueError, "^base_unit must be greater than 0$"),
        (math.nan, ValueError, "^base_unit must be greater than 0$"),
        # A value that `base_unit > 0` cannot answer raises what it raises.
        ("1", TypeError, "^'>' not supported between instances of 'str' and 'int'$"),
        (None, TypeError, "^'>' not supported between instances of 'NoneType' and 'int'$"),
        (decimal.Decimal("NaN"), decimal.InvalidOperation, None),
        (Incomparable(), ZeroDivisionError, "^compared$"),
    ],
    ids=["0", "0.0", "-1", "-1/2", "NaN", "text", "None", "decimal NaN", "comparison raises"],
)
def test_a_base_unit_not_greater_than_0_is_refused_before_anything_else(host, appdata, base_unit, error, message):
    # With 0 a session would play on with no stake, with a negative one it
    # would reach its goal by losing. Nothing is read or asked first: the
    # settings file stays as it was and the host sees no call.
    form = appdata / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir()
    form.write_text(json.dumps(FORM))
    with pytest.raises(error, match=message) as info:
        T.Twin_Tier_Strategy(CAS, TAB, CUR, base_unit, 100, 50, 50, 0, TO, VER, True)
    assert "Twin_Tier.Twin_Tier_Strategy" in [e.name for e in traceback.extract_tb(info.value.__traceback__)]
    assert host.trace == []
    assert form.read_text() == json.dumps(FORM)
