"""The main job's page step: installs into a copy of the sample page and,
asked to wait, serves it until the form is saved."""

import http.client
import json
import pathlib
import sys
import threading
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT))
from demo import options, page  # noqa: E402


def parse(tmp_path, *argv):
    return options.parse(["--workdir", str(tmp_path), *argv])


def request(url, method="GET", path="/index.html", body=None):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://{parts.netloc}"}
        conn.request(method, path, body=body, headers=headers if body is not None else {})
        response = conn.getresponse()
        return response.status, response.read().decode()
    finally:
        conn.close()


def test_each_run_installs_into_a_new_copy_of_the_page_and_keeps_earlier_ones(tmp_path, capsys):
    for web in ("web", "web-2"):  # a second run starts again from the page as shipped, in a folder of its own
        args = parse(tmp_path)
        with page.serving(args, options.folders(args)) as server, options.take_workdir(tmp_path):
            page.run(args, options.folders(args), server)
        if web == "web":
            (tmp_path / "web" / "notes.txt").write_text("mine")
        html = (tmp_path / web / "index.html").read_text()
        assert html.count('<option value="Twin Tier">Twin Tier</option>') == 1
        assert (tmp_path / web / "scripts.js").read_text().count("toggleTwinTiersOptions();") == 1
    assert (tmp_path / "web" / "notes.txt").read_text() == "mine"
    assert (tmp_path / "web" / "index.html").read_text() == html
    assert server is None
    out = capsys.readouterr().out
    assert "installer:" not in out  # the installer ran without a word
    assert "http://" not in out  # no address that nothing serves
    assert "--page-wait --settings-file" in out


def test_waiting_serves_the_copy_and_ends_once_the_form_is_saved(tmp_path, capsys):
    form = tmp_path / "appdata" / "Wager_Hub" / "form_data.txt"
    form.parent.mkdir(parents=True)
    form.write_text('{"TT_reset_on_wins": "1"}')  # an earlier save does not end the wait
    args = parse(tmp_path / "work", "--page-wait", "--appdata", str(tmp_path / "appdata"))
    folders = options.folders(args)
    with page.serving(args, folders) as server, options.take_workdir(folders.workdir):
        runner = threading.Thread(target=page.run, args=(args, folders, server), daemon=True)
        runner.start()
        for _ in range(200):
            if "waiting for the form" in capsys.readouterr().out:
                break
            runner.join(0.05)
        assert runner.is_alive()
        status, served = request(server.url)
        # As bytes: the installer writes the page in text mode, CRLF on Windows.
        assert (status, served) == (200, (folders.workdir / "web" / "index.html").read_bytes().decode())
        fields = {"option_menu_TT_dozen_bet": "TT FTW Dozen", "option_menu_TT_column_bet": "TT FTW Column",
                  "TT_reset_on_wins": "2"}
        assert request(server.url, "POST", "/save", urllib.parse.urlencode(fields).encode())[0] == 200
        runner.join(10)
        assert not runner.is_alive()
    assert json.loads(form.read_text()) == fields
