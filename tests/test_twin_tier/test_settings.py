"""The settings file and the seven values taken from it."""

import json
import os
import types

import pytest

import Twin_Tier
from Twin_Tier import process_data, read_data_from_file


def open_fds():
    # Under Wine a Windows Python can read /proc too, but what it lists there
    # are Wine's own descriptors, which its threads open and close meanwhile.
    if os.name != "posix":
        pytest.skip("no /proc of this process's own files")
    try:
        return len(os.listdir("/proc/self/fd"))
    except FileNotFoundError:
        pytest.skip("no /proc to count open files")


@pytest.fixture
def settings_file(tmp_path):
    path = tmp_path / "form_data.txt"

    def write(content):
        path.write_text(content)
        return str(path)

    return write


def test_empty_file_is_not_parsed(settings_file):
    assert read_data_from_file(settings_file("")) is None


def test_size_zero_is_decided_by_os_stat_without_opening(monkeypatch):
    stats = []

    def stat(path):
        stats.append(path)
        return types.SimpleNamespace(st_size=0)

    monkeypatch.setattr(Twin_Tier, "os", types.SimpleNamespace(stat=stat))
    assert read_data_from_file("/no/such/file") is None  # opening it would fail
    assert stats == ["/no/such/file"]


@pytest.mark.parametrize(
    "content,expected",
    [
        ("{}", {}),
        ('{"a": [1, 2], "b": null}', {"a": [1, 2], "b": None}),
        ("[1, 2]", [1, 2]),
        ("  3  ", 3),
    ],
)
def test_content_is_parsed_with_json(settings_file, content, expected):
    assert read_data_from_file(settings_file(content)) == expected


@pytest.mark.parametrize("content", ["   ", '{"a": ', "not json"])
def test_invalid_json_raises_and_closes_the_file(settings_file, content):
    path = settings_file(content)
    before = open_fds()
    with pytest.raises(json.JSONDecodeError):
        read_data_from_file(path)
    assert open_fds() == before


def test_missing_file_raises_file_not_found():
    with pytest.raises(FileNotFoundError):
        read_data_from_file("/no/such/dir/form_data.txt")


def test_json_is_looked_up_at_the_call(monkeypatch, settings_file):
    loads = []
    monkeypatch.setattr(Twin_Tier, "json", types.SimpleNamespace(load=lambda f: loads.append(f.read()) or "parsed"))
    assert read_data_from_file(settings_file('{"x": 1}')) == "parsed"
    assert loads == ['{"x": 1}']


class RecordingMapping(dict):
    """Records the keys `process_data` asks for, in order."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.asked = []

    def get(self, key, *default):
        assert not default, "looked up with a default"
        self.asked.append(key)
        return super().get(key)


DOZEN_KEYS = ["TT_first_dozen_bet", "TT_second_dozen_bet"]
COLUMN_KEYS = ["TT_first_column_bet", "TT_second_column_bet"]
MODES = ["option_menu_TT_dozen_bet", "option_menu_TT_column_bet"]


@pytest.mark.parametrize(
    "data,expected,asked",
    [
        (
            {
                "option_menu_TT_dozen_bet": "TT Static Dozen",
                "TT_first_dozen_bet": "1",
                "TT_second_dozen_bet": "3",
                "option_menu_TT_column_bet": "TT FTW Column",
                "TT_first_column_bet": "2",
                "TT_reset_on_wins": "2",
                "option_menu_strategy": "Twin Tier",
            },
            ("TT Static Dozen", "1", "3", "TT FTW Column", "", "", "2"),
            MODES + DOZEN_KEYS + ["TT_reset_on_wins"],
        ),
        (
            {"option_menu_TT_dozen_bet": "TT FTW Dozen", "TT_first_dozen_bet": "2", "TT_reset_on_wins": 3},
            ("TT FTW Dozen", "", "", None, None, None, 3),
            MODES + COLUMN_KEYS + ["TT_reset_on_wins"],
        ),
        (
            {
                "option_menu_TT_dozen_bet": "tt ftw dozen",
                "TT_first_dozen_bet": 2,
                "option_menu_TT_column_bet": "TT FTW Column ",
                "TT_second_column_bet": 1,
            },
            ("tt ftw dozen", 2, None, "TT FTW Column ", None, 1, None),
            MODES + DOZEN_KEYS + COLUMN_KEYS + ["TT_reset_on_wins"],
        ),
        ({}, (None,) * 7, MODES + DOZEN_KEYS + COLUMN_KEYS + ["TT_reset_on_wins"]),
    ],
)
def test_process_data(data, expected, asked):
    mapping = RecordingMapping(data)
    assert process_data(mapping) == expected
    assert mapping.asked == asked
    assert process_data(mapping) == expected  # no side effects


def test_process_data_needs_a_get_method():
    with pytest.raises(AttributeError, match="'list' object has no attribute 'get'"):
        process_data([1, 2])
    with pytest.raises(AttributeError):
        process_data(5)


def test_values_pass_through_as_they_are():
    marker = object()
    data = {"option_menu_TT_dozen_bet": marker, "TT_first_dozen_bet": marker}
    got = process_data(data)
    assert got[0] is marker and got[1] is marker
