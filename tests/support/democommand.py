"""Running the main job as a user does, for the tests: the real command in a
child process, and what a session it played handed to the host."""

import csv
import email
import http.client
import os
import queue
import re
import subprocess
import sys
import threading
import urllib.parse

import pytest

from conftest import ROOT

# As bin/demo starts it, naming itself.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT), os.environ.get("PYTHONPATH", "")]),
           PYTHONUNBUFFERED="1", TT_DEMO_PROG="bin/demo")
QUICK = ["--time-scale", "0"]
COMMAND = [sys.executable, "-m", "demo"]  # as bin/demo starts it


def demo(*args, cwd=None, timeout=120, env=None):
    """The command's run to its end; `env`: variables set for it alone (its
    output is read in the PYTHONIOENCODING it names). Its stdout has each
    line whole (see unwrapped), `printed` the lines as printed."""
    env = env or {}
    encoding = env.get("PYTHONIOENCODING")
    proc = subprocess.run([*COMMAND, *map(str, args)], cwd=cwd or ROOT, env=dict(ENV, **env),
                          capture_output=True, text=True, encoding=encoding, timeout=timeout)
    # What the tests read: each line broken at 80 columns whole again; `printed` is as the terminal showed it.
    proc.printed, proc.stdout = proc.stdout, unwrapped(proc.stdout)
    return proc


class Running:
    """The command running in the background, its output read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([*COMMAND, *map(str, args)], cwd=ROOT, env=ENV,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.logical = ""
        self.err = []
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=lambda: self.err.extend(self.proc.stderr), daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def until(self, pattern, timeout=60):
        """Reads up to the first line matching `pattern` and gives its match;
        a line broken at 80 columns is matched as far as it has come, whole."""
        while True:
            line = self.lines.get(timeout=timeout)
            assert line is not None, f"ended without {pattern!r}:\n{''.join(self.seen)}{''.join(self.err)}"
            self.seen.append(line)
            if CONTINUED.match(line):
                self.logical = self.logical.rstrip("\n") + " " + line.lstrip()
            else:
                self.logical = line
            found = re.search(pattern, self.logical)
            if found:
                return found

    def finish(self, timeout=60):
        """The exit status, all of stdout and all of stderr."""
        while (line := self.lines.get(timeout=timeout)) is not None:
            self.seen.append(line)
        self.proc.wait(timeout)
        self.readers[1].join(timeout)
        return self.proc.returncode, unwrapped("".join(self.seen)), "".join(self.err)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for reader in self.readers:
            reader.join(10)
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def running():
    """Starts the command in the background; whatever is still running at the end is killed."""
    started = []

    def start(*args):
        started.append(Running(*args))
        return started[-1]

    yield start
    for r in started:
        r.stop()


# A line that goes on from the one above is indented under its tag.
CONTINUED = re.compile(r" {7,}\S")


def unwrapped(out):
    """The output with each line that the command broke at 80 columns whole again."""
    return re.sub(r"\n {7,}(?=\S)", " ", out)


def outputs(out):
    return {name: re.search(rf"^\[session\] {name}: +(.+)$", out, re.M).group(1) for name in ("record", "e-mail")}


def post(url, fields):
    """Posts the form as the page does: the status and the page it answers with."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=10)
    try:
        conn.request("POST", "/save", body=urllib.parse.urlencode(fields).encode(), headers={
            "Content-Type": "application/x-www-form-urlencoded", "Origin": f"http://{parts.netloc}"})
        answer = conn.getresponse()
        return answer.status, answer.read().decode()
    finally:
        conn.close()


def post_form(url, fields):
    return post(url, fields)[0]


def played(out, appdata):
    """What the session played, from its output and what it handed the host."""
    paths = outputs(out)
    with open(paths["record"], newline="") as f:
        record = list(csv.reader(f))[-1]
    with open(paths["e-mail"], "rb") as f:
        message = email.message_from_binary_file(f)
    body = dict(line.split(": ", 1) for line in message.get_payload().splitlines() if ": " in line)
    spins = re.findall(r"^  spin +\d+ +number +\d+ +stake +([\d.]+) +balance +\S+ +on (.+)$", out, re.M)
    return {"record": record[1:6], "to": message["To"], "report": body, "first stake": float(spins[0][0]),
            "dozens": {on for _, on in spins if on.startswith("dozen")}, "chart": "chart:  none" not in out,
            "form left": (appdata / "Wager_Hub" / "form_data.txt").read_text()}
