"""The sample host's settings server: what it serves, what it takes, where it writes."""

import http.client
import json
import os
import pathlib
import sys
import urllib.parse

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host" / "web"))
import settings_server  # noqa: E402

FORM = "application/x-www-form-urlencoded"


@pytest.fixture
def server(tmp_path):
    page = tmp_path / "page"
    page.mkdir()
    (page / "index.html").write_text("<p>settings page</p>\n")
    srv = settings_server.serve_in_background(page, tmp_path / "appdata")
    yield srv
    srv.shutdown()
    srv.server_close()


def send(server, method, path, body=b"", headers=None):
    own = f"127.0.0.1:{server.server_port}"
    base = {"Host": own, "Origin": f"http://{own}", "Content-Type": FORM}
    merged = {k: v for k, v in {**base, **(headers or {})}.items() if v is not None}
    conn = http.client.HTTPConnection("127.0.0.1", server.server_port, timeout=10)
    try:
        conn.request(method, path, body=body, headers=merged)
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def files_under(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())


def test_serves_the_page_folder(server):
    status, body = send(server, "GET", "/index.html", headers={"Origin": None, "Content-Type": None})
    assert (status, body) == (200, b"<p>settings page</p>\n")


def test_answers_the_simulated_tables_choices_for_the_pages_menus(server):
    import Spin_Pilot

    status, body = send(server, "GET", "/tables.json?fresh", headers={"Origin": None, "Content-Type": None})
    assert status == 200
    assert json.loads(body) == {casino: {table: config["chips"] for table, config in tables.items()}
                                for casino, tables in Spin_Pilot.TABLES.items()}


def test_stores_the_form_as_one_json_object_of_strings(server):
    body = urllib.parse.urlencode(
        [("option_menu_TT_dozen_bet", "TT Static Dozen"), ("TT_first_dozen_bet", "1"), ("TT_first_column_bet", ""),
         ("table", "Roulette \u00e9clair"), ("TT_reset_on_wins", "3"), ("TT_reset_on_wins", "2")]
    ).encode()
    status, _ = send(server, "POST", "/save", body)
    assert status == 200
    path = pathlib.Path(server.settings_path)
    assert path == pathlib.Path(server.page_dir).parent / "appdata" / "Wager_Hub" / "form_data.txt"
    assert json.loads(path.read_text()) == {
        "option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "1", "TT_first_column_bet": "",
        "table": "Roulette \u00e9clair", "TT_reset_on_wins": "2",
    }


@pytest.mark.parametrize(
    "headers",
    [
        {},
        {"Origin": None, "Referer": "http://{own}/index.html"},
        {"Host": "localhost:{port}", "Origin": "http://localhost:{port}"},
        {"Content-Type": FORM + "; charset=UTF-8"},
    ],
    ids=["origin", "referer only", "localhost", "charset"],
)
def test_a_later_post_replaces_the_file_whole(server, headers):
    own = f"127.0.0.1:{server.server_port}"
    headers = {k: v and v.format(own=own, port=server.server_port) for k, v in headers.items()}
    assert send(server, "POST", "/save", b"a=1&b=2&c=3")[0] == 200
    assert send(server, "POST", "/save", b"a=9", headers)[0] == 200
    assert json.loads(pathlib.Path(server.settings_path).read_text()) == {"a": "9"}
    assert files_under(pathlib.Path(server.settings_path).parent) == ["form_data.txt"]


@pytest.mark.parametrize(
    "method, path, body, headers, status",
    [
        ("POST", "/index.html", b"a=1", {}, 404),
        ("POST", "/save?file=../../x", b"a=1", {}, 404),
        ("PUT", "/save", b"a=1", {}, 501),
        ("POST", "/save", b'{"a": "1"}', {"Content-Type": "application/json"}, 415),
        ("POST", "/save", b"a=1", {"Content-Type": "multipart/form-data; boundary=x"}, 415),
        ("POST", "/save", b"a=1", {"Content-Type": None}, 415),
        ("POST", "/save", b"a=1", {"Origin": "http://evil.example"}, 403),
        ("POST", "/save", b"a=1", {"Origin": "null"}, 403),
        ("POST", "/save", b"a=1", {"Origin": None, "Referer": "http://evil.example/"}, 403),
        ("POST", "/save", b"a=1", {"Origin": None}, 403),
        ("POST", "/save", b"a=1", {"Host": "evil.example:{port}", "Origin": "http://evil.example:{port}"}, 403),
        ("POST", "/save", b"", {"Content-Length": str(settings_server.MAX_FORM_BYTES + 1)}, 413),
        ("POST", "/save", "a=\u00e9".encode(), {}, 400),
        ("POST", "/save", b"a=%ff", {}, 400),
        ("POST", "/save", b"a=1&&b", {}, 400),
    ],
    ids=[
        "other path", "query", "other method", "json", "multipart", "no content type", "foreign origin",
        "opaque origin", "foreign referer", "no origin or referer", "foreign host", "too large", "raw bytes",
        "not utf-8", "malformed",
    ],
)
def test_refuses_anything_but_the_pages_form_post(server, tmp_path, method, path, body, headers, status):
    headers = {k: v and v.format(port=server.server_port) for k, v in headers.items()}
    assert send(server, method, path, body, headers)[0] == status
    assert files_under(tmp_path) == ["page/index.html"]


def test_field_names_do_not_steer_the_write(server, tmp_path):
    body = urllib.parse.urlencode({"../../escape.txt": "x", "/tmp/abs": "y", "path": str(tmp_path / "z")}).encode()
    assert send(server, "POST", "/save", body)[0] == 200
    assert files_under(tmp_path) == ["appdata/Wager_Hub/form_data.txt", "page/index.html"]


def test_without_a_data_folder_the_server_does_not_start(tmp_path, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(RuntimeError, match="APPDATA is not set"):
        settings_server.SettingsServer(tmp_path)


def test_a_failed_write_is_answered_as_a_failure_and_leaves_the_old_file(server, monkeypatch):
    path = pathlib.Path(server.settings_path)
    assert send(server, "POST", "/save", b"a=1")[0] == 200

    def full_disk(src, dst):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(settings_server.os, "replace", full_disk)
    assert send(server, "POST", "/save", b"a=2")[0] == 500
    assert json.loads(path.read_text()) == {"a": "1"}
    assert files_under(path.parent) == ["form_data.txt"]


class HeldOpen:
    """`os.replace` as Windows answers it while another process (the session
    polling the file) holds the target open: PermissionError for the first
    `refusals` calls, then the real replace."""

    def __init__(self, refusals):
        self.refusals = refusals
        self.calls = 0
        self.real = os.replace

    def __call__(self, src, dst):
        self.calls += 1
        if self.calls <= self.refusals:
            raise PermissionError(13, "Access is denied")
        return self.real(src, dst)


@pytest.mark.parametrize(
    "refusals, status, saved, calls",
    [(3, 200, {"a": "2"}, 4), (100, 500, {"a": "1"}, 6)],
    ids=["let go after a moment", "held open throughout"],
)
def test_a_settings_file_held_open_is_replaced_once_it_is_let_go(server, monkeypatch, refusals, status, saved, calls):
    path = pathlib.Path(server.settings_path)
    assert send(server, "POST", "/save", b"a=1")[0] == 200
    held = HeldOpen(refusals)
    monkeypatch.setattr(settings_server.os, "replace", held)
    assert send(server, "POST", "/save", b"a=2")[0] == status
    assert held.calls == calls
    assert json.loads(path.read_text()) == saved
    assert files_under(path.parent) == ["form_data.txt"]
