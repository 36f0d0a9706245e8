"""No reference is leaked by the insertion functions, on any of their paths.

Runs in a child process, for the import edits the page files in its base
folder; sys._MEIPASS points it at an empty folder.
"""

import os
import subprocess
import sys
import textwrap

import pytest

CHILD = """
import contextlib, gc, sys
sys._MEIPASS = sys.argv[1]

class Discard:
    def write(self, text):
        return len(text)
    def flush(self):
        pass

with contextlib.redirect_stdout(Discard()):
    import Option_Grafter as og

def failing_open(*args):
    raise KeyboardInterrupt

path = sys.argv[2]
with open(path, "w") as f:
    f.write("T\\n")

def passthrough():
    og.open = failing_open
    try:
        og.add_code_after_line(path, "", "T")
    except KeyboardInterrupt:
        pass
    finally:
        del og.open

calls = {{
    # Rewrites that leave the file as it was, so every round does the same work.
    "rewrite": lambda: og.add_code_after_three_lines(path, "", "T"),
    "not found": lambda: og.add_code_after_two_lines(path, "B", "absent"),
    "missing file": lambda: og.add_code_after_line(path + ".missing", "B", "T"),
    "failed write": lambda: og.add_code_after_line(path, 5, "T"),
    "passed through": passthrough,
}}
call = calls[{name!r}]
with contextlib.redirect_stdout(Discard()):
    for _ in range(200):
        call()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(2000):
        call()
    gc.collect()
print(sys.getallocatedblocks() - before)
"""


@pytest.mark.parametrize("name", ["rewrite", "not found", "missing file", "failed write", "passed through"])
def test_no_leak(tmp_path, name):
    empty = tmp_path / "no-page"
    empty.mkdir()
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", textwrap.dedent(CHILD.format(name=name)), str(empty),
         str(tmp_path / "page.txt")],
        cwd=tmp_path, env=dict(os.environ), capture_output=True, text=True, timeout=120,
    )
    assert proc.returncode == 0, proc.stderr
    # One object kept per call would add 2000 blocks.
    assert int(proc.stdout) < 200
    assert sorted(p.name for p in tmp_path.iterdir()) == ["no-page", "page.txt"]
