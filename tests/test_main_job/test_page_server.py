"""The sample host's settings server: what it serves, what it takes, where it writes."""

import http.client
import json
import os
import pathlib
import socket
import sys
import urllib.parse

import pytest

from support.pages import held_open

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "host" / "web"))
import settings_server  # noqa: E402

FORM = "application/x-www-form-urlencoded"

# What the installed page posts before any choice: every input, empty or
# not, and no entry for a menu left at its disabled prompt.
PAGE_FORM = {
    "casino": "Stake_us", "table": "European Roulette", "currency": "USD", "base_unit": "1",
    "initial_balance": "200", "goal": "50", "max_loss": "100", "followYourPick_center": "", "TT_first_dozen_bet": "",
    "TT_second_dozen_bet": "", "TT_first_column_bet": "", "TT_second_column_bet": "", "TT_reset_on_wins": "",
    "to_addr": "", "liveStats": "on",
}
TWIN_TIER = {**PAGE_FORM, "option_menu_strategy": "Twin Tier", "option_menu_TT_dozen_bet": "TT Static Dozen",
             "TT_first_dozen_bet": "1", "TT_second_dozen_bet": "3", "option_menu_TT_column_bet": "TT FTW Column",
             "TT_reset_on_wins": "2"}
BOTH_FTW = {"option_menu_TT_dozen_bet": "TT FTW Dozen", "option_menu_TT_column_bet": "TT FTW Column",
            "TT_reset_on_wins": "1"}


def without(fields, *names):
    return {k: v for k, v in fields.items() if k not in names}


def encoded(fields, **more):
    return urllib.parse.urlencode({**fields, **more}).encode()


@pytest.fixture
def server(tmp_path):
    page = tmp_path / "page"
    page.mkdir()
    (page / "index.html").write_bytes(b"<p>settings page</p>\n")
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


def raw_exchange(server, request_line):
    """The whole answer to one request, as bytes off the socket: the server
    closes the connection after each answer."""
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=10) as sock:
        sock.sendall(f"{request_line} HTTP/1.1\r\nHost: 127.0.0.1:{server.server_port}\r\n\r\n".encode())
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    status_line, *fields = head.decode("latin-1").split("\r\n")
    headers = dict(field.split(": ", 1) for field in fields)
    headers.pop("Date")
    return status_line, headers, body


@pytest.mark.parametrize("path", ["/tables.json", "/tables.json?fresh", "/index.html", "/", "/missing", "/save"])
def test_head_answers_as_get_does_without_the_body(server, path):
    get_status, get_headers, get_body = raw_exchange(server, f"GET {path}")
    head_status, head_headers, head_body = raw_exchange(server, f"HEAD {path}")
    assert (head_status, head_headers, head_body) == (get_status, get_headers, b"")
    assert int(get_headers["Content-Length"]) == len(get_body)


def test_stores_the_form_as_one_json_object_of_strings(server):
    body = urllib.parse.urlencode(
        [("option_menu_TT_dozen_bet", "TT Static Dozen"), ("TT_first_dozen_bet", "1"), ("TT_second_dozen_bet", "3"),
         ("TT_first_column_bet", ""), ("TT_second_column_bet", ""), ("table", "Roulette \u00e9clair"),
         ("TT_reset_on_wins", "3"), ("TT_reset_on_wins", "2")]
    ).encode()
    status, _ = send(server, "POST", "/save", body)
    assert status == 200
    path = pathlib.Path(server.settings_path)
    assert path == pathlib.Path(server.page_dir).parent / "appdata" / "Wager_Hub" / "form_data.txt"
    assert json.loads(path.read_text()) == {
        "option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "1", "TT_second_dozen_bet": "3",
        "TT_first_column_bet": "", "TT_second_column_bet": "", "table": "Roulette \u00e9clair",
        "TT_reset_on_wins": "2",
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
    assert send(server, "POST", "/save", encoded(BOTH_FTW, a="1", b="2", c="3"))[0] == 200
    assert send(server, "POST", "/save", encoded(BOTH_FTW, a="9"), headers)[0] == 200
    assert json.loads(pathlib.Path(server.settings_path).read_text()) == {**BOTH_FTW, "a": "9"}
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


@pytest.fixture(scope="module")
def page_server(tmp_path_factory):
    """A server of a page folder with a file beside the page and defaults for
    the form, shared by the tables of Host values below."""
    root = tmp_path_factory.mktemp("hosts")
    page = root / "page"
    page.mkdir()
    (page / "index.html").write_bytes(b"<p>settings page</p>\n")
    (page / "style.css").write_bytes(b"p {}\n")
    srv = settings_server.serve_in_background(page, root / "appdata", defaults={"goal": "secret-50"})
    yield srv
    srv.shutdown()
    srv.server_close()


HOST_PATHS = ["/", "/index.html", "/style.css", "/defaults.json", "/tables.json", "/save", "/missing"]


def exchange(server, method, path, hosts):
    """The status and body of one request with these Host lines as they are."""
    lines = [f"{method} {path} HTTP/1.1"] + [f"Host: {h}" for h in hosts]
    body = b""
    if method == "POST":
        own = f"127.0.0.1:{server.server_port}"
        body = encoded(BOTH_FTW)
        lines += [f"Origin: http://{own}", f"Content-Type: {FORM}", f"Content-Length: {len(body)}"]
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=10) as sock:
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    return int(answer.split(b" ", 2)[1]), answer.partition(b"\r\n\r\n")[2]


@pytest.mark.parametrize("method", ["GET", "HEAD", "POST", "PUT", "OPTIONS"])
@pytest.mark.parametrize(
    "hosts",
    [["evil.example:{port}"], ["evil.example"], ["127.0.0.1"], ["localhost"], ["127.0.0.1:{other}"],
     ["localhost:{other}"], ["[::1]:{port}"], ["127.0.0.1:{port}.evil.example"], ["evil.example:{port}:{port}"],
     [""], [], ["127.0.0.1:{port}", "evil.example:{port}"]],
    ids=["foreign name", "foreign name without port", "own address without port", "localhost without port",
         "own address, other port", "localhost, other port", "an address it is not bound to", "own as a prefix",
         "two ports", "empty", "none", "own and foreign"],
)
def test_a_request_that_does_not_name_the_server_is_refused_on_every_path(page_server, method, hosts):
    port = page_server.server_port
    hosts = [h.format(port=port, other=port + 1 if port < 65535 else port - 1) for h in hosts]
    answers = {path: exchange(page_server, method, path, hosts) for path in HOST_PATHS}
    assert {path: status for path, (status, _) in answers.items()} == dict.fromkeys(HOST_PATHS, 403)
    assert not any(b"settings page" in body or b"secret-50" in body or b"Stake_us" in body
                   for _, body in answers.values())
    assert not pathlib.Path(page_server.settings_path).exists()


@pytest.mark.parametrize("method", ["GET", "HEAD"])
@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LocalHost:{port}"])
def test_a_request_that_names_the_server_is_answered(page_server, method, host):
    hosts = [host.format(port=page_server.server_port)]
    statuses = {path: exchange(page_server, method, path, hosts)[0] for path in HOST_PATHS}
    assert statuses == {**dict.fromkeys(HOST_PATHS, 200), "/save": 404, "/missing": 404}
    if method == "GET":
        assert json.loads(exchange(page_server, method, "/defaults.json", hosts)[1]) == {"goal": "secret-50"}


def test_field_names_do_not_steer_the_write(server, tmp_path):
    body = encoded(BOTH_FTW, **{"../../escape.txt": "x", "/tmp/abs": "y", "path": str(tmp_path / "z")})
    assert send(server, "POST", "/save", body)[0] == 200
    assert files_under(tmp_path) == ["appdata/Wager_Hub/form_data.txt", "page/index.html"]


def test_without_a_data_folder_the_server_does_not_start(tmp_path, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(RuntimeError, match="APPDATA is not set"):
        settings_server.SettingsServer(tmp_path)


def test_a_failed_write_is_answered_as_a_failure_and_leaves_the_old_file(server, monkeypatch):
    path = pathlib.Path(server.settings_path)
    assert send(server, "POST", "/save", encoded(BOTH_FTW, a="1"))[0] == 200

    def full_disk(src, dst):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(settings_server.os, "replace", full_disk)
    assert send(server, "POST", "/save", encoded(BOTH_FTW, a="2"))[0] == 500
    assert json.loads(path.read_text()) == {**BOTH_FTW, "a": "1"}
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
    [(3, 200, "2", 4), (100, 500, "1", 6)],
    ids=["let go after a moment", "held open throughout"],
)
def test_a_settings_file_held_open_is_replaced_once_it_is_let_go(server, monkeypatch, refusals, status, saved, calls):
    path = pathlib.Path(server.settings_path)
    assert send(server, "POST", "/save", encoded(BOTH_FTW, TT_reset_on_wins="1"))[0] == 200
    held = HeldOpen(refusals)
    monkeypatch.setattr(settings_server.os, "replace", held)
    assert send(server, "POST", "/save", encoded(BOTH_FTW, TT_reset_on_wins="2"))[0] == status
    assert held.calls == calls
    assert json.loads(path.read_text()) == {**BOTH_FTW, "TT_reset_on_wins": saved}
    assert files_under(path.parent) == ["form_data.txt"]


@pytest.mark.skipif(os.name != "nt", reason="POSIX replaces a file that another process holds open")
@pytest.mark.parametrize("held_for, status, saved", [(0.3, 200, "2"), (10, 500, "1")],
                         ids=["for a moment", "throughout"])
def test_a_settings_file_another_process_holds_open(server, held_for, status, saved):
    # As the session does while it waits for the form: Windows refuses to
    # replace the file until the reader lets go.
    path = pathlib.Path(server.settings_path)
    assert send(server, "POST", "/save", encoded(BOTH_FTW, TT_reset_on_wins="1"))[0] == 200
    with held_open(path, held_for):
        assert send(server, "POST", "/save", encoded(BOTH_FTW, TT_reset_on_wins="2"))[0] == status
    assert json.loads(path.read_text()) == {**BOTH_FTW, "TT_reset_on_wins": saved}
    assert files_under(path.parent) == ["form_data.txt"]


def raw(server, head, body=b""):
    """Sends `head` (header lines after the request line) and `body` as they
    are, then reads until the server closes; returns (status, whole answer)."""
    own = f"127.0.0.1:{server.server_port}".encode()
    request = (b"POST /save HTTP/1.1\r\nHost: " + own + b"\r\nOrigin: http://" + own
               + b"\r\nContent-Type: " + FORM.encode() + b"\r\n" + head + b"\r\n" + body)
    with socket.create_connection(("127.0.0.1", server.server_port), timeout=10) as s:
        s.sendall(request)
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
    status = int(answer.split(b" ", 2)[1]) if answer.startswith(b"HTTP/") else None
    return status, answer


CHUNKED = b"7\r\na=1&b=2\r\n0\r\n\r\n"


@pytest.mark.parametrize(
    "head, body, status",
    [
        # Digits to str.isdigit, not to int(); headers arrive as latin-1.
        (b"Content-Length: \xb2\r\n", b"a=", 400),
        (b"Content-Length: 1\xb3\r\n", b"a=1" * 5, 400),
        (b"Content-Length: \xb9\xb9\r\n", b"a=1" * 4, 400),
        (b"Transfer-Encoding: chunked\r\n", CHUNKED, 411),
        (b"Transfer-Encoding: chunked\r\nContent-Length: " + str(len(CHUNKED)).encode() + b"\r\n", CHUNKED, 411),
        (b"Content-Length: 0\r\n", b"", 400),
    ],
    ids=["superscript two", "digit and superscript", "superscript ones", "chunked", "chunked with a length",
         "empty form"],
)
def test_a_body_of_unknown_length_or_an_empty_form_is_refused_without_a_traceback(
        server, tmp_path, capsys, head, body, status):
    got, answer = raw(server, head, body)
    assert got == status, answer
    assert files_under(tmp_path) == ["page/index.html"]
    assert "Traceback" not in capsys.readouterr().err


@pytest.mark.parametrize(
    "fields, status",
    [
        (PAGE_FORM, 200),
        (TWIN_TIER, 200),
        (BOTH_FTW, 200),  # trend-following reads no dozen or column numbers
        ({}, 400),
        ({"a": "1"}, 400),
        ({"TT_reset_on_wins": "2"}, 400),
        (without(TWIN_TIER, "TT_reset_on_wins"), 400),
        (without(TWIN_TIER, "TT_second_dozen_bet"), 400),
        (without(BOTH_FTW, "option_menu_TT_column_bet"), 400),
    ],
    ids=["page, nothing chosen", "twin tier chosen", "trend-following only", "empty", "another form",
         "reset only", "no reset limit", "a static dozen missing", "static columns without numbers"],
)
def test_a_form_is_stored_only_with_what_a_session_reads(server, tmp_path, fields, status):
    assert send(server, "POST", "/save", encoded(fields))[0] == status
    stored = pathlib.Path(server.settings_path)
    if status == 200:
        assert json.loads(stored.read_text()) == fields
    else:
        assert files_under(tmp_path) == ["page/index.html"]
