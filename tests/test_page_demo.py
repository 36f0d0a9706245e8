"""The main job's page step: installs into a copy of the sample page and serves it."""

import argparse
import http.client
import json
import pathlib
import sys
import threading
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))
from demo import page  # noqa: E402


def parse(*argv):
    parser = argparse.ArgumentParser()
    page.add_arguments(parser)
    return parser.parse_args(argv)


def get(url):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        conn.request("GET", "/index.html")
        return conn.getresponse().read().decode()
    finally:
        conn.close()


def post_form(url, body):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        conn.request("POST", "/save", body=body, headers={
            "Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://{parts.netloc}"})
        return conn.getresponse().status
    finally:
        conn.close()


def test_the_step_installs_into_a_fresh_copy_and_serves_it(tmp_path, capsys):
    for _ in range(2):  # a second run starts again from the page as shipped
        args = parse()
        page.run(args, tmp_path)
        try:
            served = get(args.page_url)
        finally:
            args.page_server.shutdown()
            args.page_server.server_close()
        assert served == (tmp_path / "web" / "index.html").read_text()
        assert served.count('<option value="Twin Tier">Twin Tier</option>') == 1
        assert (tmp_path / "web" / "scripts.js").read_text().count("toggleTwinTiersOptions();") == 1
    assert args.appdata == tmp_path / "appdata"
    assert args.settings_path == tmp_path / "appdata" / "Wager_Hub" / "form_data.txt"
    out = capsys.readouterr().out
    assert f"open {args.page_url}" in out and str(args.settings_path) in out
    assert "installer:" not in out  # the installer ran without a word


def test_waiting_ends_once_the_form_is_saved(tmp_path, capsys):
    args = parse("--page-wait")
    runner = threading.Thread(target=page.run, args=(args, tmp_path), daemon=True)
    runner.start()
    for _ in range(200):
        if "waiting for the form" in capsys.readouterr().out:
            break
        runner.join(0.05)
    try:
        assert runner.is_alive()
        form = {"option_menu_TT_dozen_bet": "TT FTW Dozen", "option_menu_TT_column_bet": "TT FTW Column",
                "TT_reset_on_wins": "2"}
        assert post_form(args.page_url, urllib.parse.urlencode(form).encode()) == 200
        runner.join(10)
        assert not runner.is_alive()
    finally:
        args.page_server.shutdown()
        args.page_server.server_close()
    assert json.loads(args.settings_path.read_text()) == form
