"""The host's settings writer: a small local server for the settings page.

It serves the page folder to a browser on this machine and, when the page's
form is posted, stores the form's fields as one JSON object (every value a
string) in ``APPDATA/Wager_Hub/form_data.txt``, replacing the file in one
step. It listens on 127.0.0.1 only, answers only a request whose Host names
it (127.0.0.1 or localhost with its port), and takes nothing but the form's
own post from its own page; the file it writes is fixed when it starts. A program
that starts it may hand it a check of the form's values (`check`): a form
the check refuses is not saved, and the answer is the page again, saying
what is wrong, with the posted values back in the form. The page's
casino, table and currency menus are filled from ``/tables.json``, the
simulated table's own configuration, so the page offers only what the table
can play.

    python host/web/settings_server.py [--port N] [--appdata DIR] [PAGE_DIR]
"""

import argparse
import functools
import html
import http.server
import json
import os
import pathlib
import sys
import tempfile
import threading
import time
import urllib.parse

HOST = "127.0.0.1"
FORM_PATH = "/save"
FORM_TYPE = "application/x-www-form-urlencoded"
MAX_FORM_BYTES = 64 * 1024
TABLES_PATH = "/tables.json"
DEFAULTS_PATH = "/defaults.json"


def saved_page(fields, path):
    """The answer to a saved form: what was saved, field by field, and where."""
    rows = "".join(f"<tr><th>{html.escape(name)}</th><td>{html.escape(value)}</td></tr>"
                   for name, value in fields.items())
    return f"""<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Settings saved</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body><div class="page"><h1>Settings saved</h1>
<div class="section"><p>Saved to {html.escape(path)}:</p><table class="saved">{rows}</table></div>
<p><a href="/">Back to the settings</a></p></div></body>
</html>
""".encode()


REFUSED_NOTE = """<div class="form-refused" id="form_refused" role="alert">
<h2>The settings were not saved</h2>
<p id="form_refused_reason">{reason}</p>
<p>Mend the form below and save it again.</p>
</div>
"""

# The posted values back into the form, in the form's own order and with the
# "change" each control's script listens for, once the page says its table
# menus are filled and its defaults are in (or that they could not be
# loaded), however long that takes: earlier, the menus would lack the posted
# choices, or the defaults would then replace what was put back.
RESTORE_SCRIPT = """<script>
document.addEventListener("DOMContentLoaded", function () {
    const posted = %s;
    const form = document.getElementById("settings_form");
    function restore() {
        for (const element of Array.from(form ? form.elements : [])) {
            if (!element.name || element.type === "submit") continue;
            // Only what differs: a "change" of an untouched control would run its checks on nothing.
            if (element.type === "checkbox") {
                const checked = Object.hasOwn(posted, element.name);
                if (element.checked === checked) continue;
                element.checked = checked;
            } else if (Object.hasOwn(posted, element.name) && element.value !== posted[element.name]) {
                const value = posted[element.name];
                if (element.tagName === "SELECT" && !Array.from(element.options).some((o) => o.value === value)) continue;
                element.value = value;
            } else {
                continue;
            }
            element.dispatchEvent(new Event("change", {bubbles: true}));
        }
    }
    if (document.documentElement.dataset.tableChoices) {
        restore();
    } else {
        document.addEventListener("tablechoices", restore, {once: true});
    }
});
</script>
"""


def refused_page(page_dir, fields, reason):
    """The settings page with `reason` above its form and `fields` back in it."""
    with open(os.path.join(page_dir, "index.html"), encoding="utf-8") as f:
        page = f.read()
    note = REFUSED_NOTE.format(reason=html.escape(reason))
    at = page.find("<form")
    if at < 0:
        at = page.find(">", page.find("<body")) + 1
    page = page[:at] + note + page[at:]
    # Inside a script element "</" would end it: JSON's escapes keep it out.
    posted = json.dumps(fields).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
    end = page.rfind("</body>")
    end = len(page) if end < 0 else end
    return (page[:end] + RESTORE_SCRIPT % posted + page[end:]).encode("utf-8")


# Windows refuses to replace a file that another process holds open (the
# strategy reading form_data.txt while it polls) with PermissionError, until
# it lets go; such holds are brief. A refused replace is tried again for
# about a second before its failure counts.
REPLACE_WAITS = (0.05, 0.1, 0.2, 0.3, 0.35)


def replace_retrying(src, dst):
    # The main job's work folder writer (demo/files.py) retries its replace the same way.
    for wait in REPLACE_WAITS:
        try:
            os.replace(src, dst)
            return
        except PermissionError:
            time.sleep(wait)
    os.replace(src, dst)


def settings_file(appdata):
    """Where the host keeps the submitted form: Wager_Hub/form_data.txt under `appdata`."""
    return os.path.join(os.fspath(appdata), "Wager_Hub", "form_data.txt")


def missing_settings(fields):
    """The strategy's fields that a live session would read from `fields` and
    that are not there, in the order it reads them.

    The page always sends its number inputs, empty or not, and leaves out a
    menu still at its prompt; a session given a form without one of these
    fails at once on int(None). Trend-following reads no dozen (or column)
    numbers."""
    needed = []
    if fields.get("option_menu_TT_dozen_bet") != "TT FTW Dozen":
        needed += ["TT_first_dozen_bet", "TT_second_dozen_bet"]
    if fields.get("option_menu_TT_column_bet") != "TT FTW Column":
        needed += ["TT_first_column_bet", "TT_second_column_bet"]
    needed.append("TT_reset_on_wins")
    return [name for name in needed if name not in fields]


class SettingsServer(http.server.ThreadingHTTPServer):
    """Serves `page_dir` and writes the posted form to `settings_file(appdata)`.

    `appdata` defaults to the APPDATA environment variable; port 0 picks a
    free port.
    """

    daemon_threads = True

    def __init__(self, page_dir, appdata=None, port=0, check=None, defaults=None):
        if appdata is None:
            appdata = os.environ.get("APPDATA")
            if not appdata:
                raise RuntimeError("APPDATA is not set: name the data folder with appdata=...")
        self.page_dir = os.fspath(page_dir)
        self.check = check  # fields -> why they are refused, or None
        # Field -> the value the page's form starts with (/defaults.json).
        self.defaults = dict(defaults or {})
        self.settings_path = settings_file(appdata)
        self._write_lock = threading.Lock()
        super().__init__((HOST, port), functools.partial(PageHandler, directory=self.page_dir))

    @property
    def url(self):
        return f"http://{HOST}:{self.server_port}/"

    def own_hosts(self):
        """The Host values that name this server, as it is bound."""
        address = self.server_address[0]
        literal = f"[{address}]" if ":" in address else address
        return {f"{literal}:{self.server_port}", f"localhost:{self.server_port}"}

    def save(self, fields):
        """Replaces the settings file with `fields` in one step."""
        folder = os.path.dirname(self.settings_path)
        with self._write_lock:
            os.makedirs(folder, exist_ok=True)
            fd, temp = tempfile.mkstemp(prefix="form_data.", suffix=".tmp", dir=folder)
            try:
                with open(fd, "w", encoding="utf-8") as file:
                    json.dump(fields, file)
                replace_retrying(temp, self.settings_path)
            except BaseException:
                try:
                    os.remove(temp)
                except OSError:
                    pass
                raise


class SettingsHandler(http.server.SimpleHTTPRequestHandler):
    server: SettingsServer
    timeout = 30  # a client that stops sending does not hold its thread for ever

    def parse_request(self):
        # Every request, whatever its method or path, must name this server:
        # a page whose own name is rebound to 127.0.0.1 reads nothing here.
        if not super().parse_request():
            return False
        hosts = self.headers.get_all("Host") or []
        if len(hosts) == 1 and hosts[0].lower() in self.server.own_hosts():
            return True
        self._read_small_body()
        self.send_error(403, "Unknown host")
        return False

    def _read_small_body(self):
        """Reads what was sent, so closing the connection does not reset it
        before the client has the answer."""
        length = self._declared_length()
        if length is not None and length <= MAX_FORM_BYTES:
            self.rfile.read(length)

    def do_POST(self):
        refusal = self._refusal()
        if refusal is not None:
            self._read_small_body()
            self.send_error(*refusal)
            return
        body = self.rfile.read(self._declared_length())
        try:
            pairs = urllib.parse.parse_qsl(
                body.decode("ascii"), keep_blank_values=True, strict_parsing=True, encoding="utf-8", errors="strict"
            )
        except (UnicodeDecodeError, ValueError):
            self.send_error(400, "The form data is not valid")
            return
        # A name given twice keeps its last value, as the form has one control per name.
        fields = dict(pairs)
        missing = missing_settings(fields)
        if missing:
            self.send_error(400, "The form lacks the strategy's settings: " + ", ".join(missing))
            return
        reason = self.server.check(fields) if self.server.check is not None else None
        if reason is not None:
            self._send_page(422, refused_page(self.server.page_dir, fields, reason))
            return
        try:
            self.server.save(fields)
        except OSError as e:
            self.log_error("could not save the settings: %s", e)
            self.send_error(500, "The settings could not be saved")
            return
        self._send_page(200, saved_page(fields, self.server.settings_path))

    def _send_page(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _refusal(self):
        """Why this post is not the page's form post, as (status, reason), or None."""
        own = self.server.own_hosts()  # the Host is one of them (parse_request)
        if self.path != FORM_PATH:
            return 404, "Only the settings form is taken here"
        content_type = self.headers.get("Content-Type", "")
        if content_type.split(";", 1)[0].strip().lower() != FORM_TYPE:
            return 415, "The settings form is posted as " + FORM_TYPE
        origin = self.headers.get("Origin")
        if origin is not None:
            if origin not in {f"http://{h}" for h in own}:
                return 403, "The post does not come from the settings page"
        else:
            referer = urllib.parse.urlsplit(self.headers.get("Referer", ""))
            if referer.scheme != "http" or referer.netloc not in own:
                return 403, "The post does not come from the settings page"
        # The body is read by its declared length only: a chunked one would
        # be taken for the form itself.
        if self.headers.get("Transfer-Encoding") is not None:
            return 411, "Content-Length required; chunked bodies are not taken"
        if self.headers.get("Content-Length") is None:
            return 411, "Content-Length required"
        length = self._declared_length()
        if length is None:
            return 400, "Bad Content-Length"
        if length > MAX_FORM_BYTES:
            return 413, "The form is too large"
        return None

    def _declared_length(self):
        """The Content-Length as a number, or None unless it is ASCII digits:
        str.isdigit alone takes "\u00b2", which int() refuses."""
        length = self.headers.get("Content-Length", "")
        return int(length) if length.isascii() and length.isdigit() else None


def serve_in_background(page_dir, appdata=None, port=0, check=None, defaults=None):
    """Starts a SettingsServer on its own daemon thread and returns it."""
    server = SettingsServer(page_dir, appdata, port, check, defaults)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, name="settings-server",
                     daemon=True).start()
    return server


def table_choices():
    """Casino -> table -> currency -> chips (smallest first) of the simulated table."""
    try:
        import Spin_Pilot
    except ModuleNotFoundError:
        # Run by hand from host/web: the table's module is one folder up.
        sys.path.append(str(pathlib.Path(__file__).resolve().parent.parent))
        import Spin_Pilot
    return {casino: {table: dict(config["chips"]) for table, config in tables.items()}
            for casino, tables in Spin_Pilot.TABLES.items()}


class PageHandler(SettingsHandler):
    """The settings handler, with the table's configuration for the page's
    menus and the values its form starts with."""

    def do_GET(self):
        body = self._send_json_head()
        if body is None:
            super().do_GET()
        else:
            self.wfile.write(body)

    def do_HEAD(self):
        # The same status and headers as GET, and no body.
        if self._send_json_head() is None:
            super().do_HEAD()

    def _send_json_head(self):
        """For /tables.json and /defaults.json, sends the status and headers
        and returns the body still to send; for any other path sends nothing
        and returns None."""
        path = urllib.parse.urlsplit(self.path).path
        if path not in (TABLES_PATH, DEFAULTS_PATH):
            return None
        body = json.dumps(table_choices() if path == TABLES_PATH else self.server.defaults).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        return body


def main(argv=None):
    parser = argparse.ArgumentParser(description="Serves the settings page and stores its form.")
    parser.add_argument("page_dir", nargs="?", type=pathlib.Path, default=pathlib.Path(__file__).resolve().parent,
                        help="folder holding index.html (default: this script's folder)")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--appdata", type=pathlib.Path, help="data folder (default: $APPDATA)")
    args = parser.parse_args(argv)
    try:
        server = SettingsServer(args.page_dir, args.appdata, args.port)
    except RuntimeError as e:
        parser.error(str(e))
    print(f"Settings page: {server.url}")
    print(f"Settings file: {server.settings_path}")
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
