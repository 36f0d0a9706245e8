"""What the installer's tests of whole pages share: copies of the sample
host page, a child interpreter to import Option_Grafter in, the four blocks
as the module holds them, the page as it must look after the run, and a
file held open by another process."""

import contextlib
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = ROOT / "host" / "web"
EXTENSION = pathlib.Path(importlib.util.find_spec("Option_Grafter").origin)

MENU_LINE = " " * 44 + '<option value="Grand Cascade">Grand Cascade</option> \n'
PICK_LINE = (" " * 40 + '<input type="number" id="followYourPick_center_input" name="followYourPick_center" '
             'placeholder="Your pick" min="1" max="36">\n')
PICK_CLOSE = " " * 36 + "</div>\n"
QUADS_CALL = "    toggleQuadsOptions();\n"
PICK_CLEAR = '            followPickInput.value = "";\n'
PICK_CLOSES = "        }\n    });\n}\n"


def child(code, *, cwd, path=(), meipass=None, check=True):
    """Runs `code` in a new interpreter; with `meipass`, sys._MEIPASS is set first."""
    prelude = f"import sys\nsys._MEIPASS = {str(meipass)!r}\n" if meipass is not None else ""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(str(p) for p in path))
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", prelude + textwrap.dedent(code)],
        cwd=cwd, env=env, capture_output=True, text=True, timeout=60,
    )
    if check:
        assert proc.returncode == 0, proc.stderr
    return proc


def copy_page(folder, *, with_extension=False):
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(PAGE / name, folder / name)
    if with_extension:
        shutil.copyfile(EXTENSION, folder / EXTENSION.name)
    return folder


def read(folder):
    return {name: (folder / name).read_text() for name in ("index.html", "scripts.js") if (folder / name).exists()}


@pytest.fixture(scope="module")
def blocks(tmp_path_factory):
    folder = tmp_path_factory.mktemp("blocks")
    out = child(
        "import Option_Grafter as og, json; print(json.dumps([og.code1, og.code2, og.code3, og.code4]))",
        cwd=folder, meipass=copy_page(folder / "page"),
    ).stdout
    return json.loads(out)


def installed(source, blocks):
    """The sample page after the four insertions, by the layout the insertions promise."""
    code1, code2, code3, code4 = blocks
    page = source["index.html"]
    assert page.count(MENU_LINE) == 1 and page.count(PICK_LINE + PICK_CLOSE) == 1
    page = page.replace(MENU_LINE, MENU_LINE[:-1] + code1)
    page = page.replace(PICK_LINE + PICK_CLOSE, PICK_LINE + PICK_CLOSE + code2 + PICK_CLOSE)
    script = source["scripts.js"]
    assert script.count(QUADS_CALL) == 1 and script.count(PICK_CLEAR + PICK_CLOSES) == 1
    script = script.replace(QUADS_CALL, QUADS_CALL[:-1] + code3)
    script = script.replace(PICK_CLEAR + PICK_CLOSES, PICK_CLEAR + PICK_CLOSES + code4 + PICK_CLOSES)
    return {"index.html": page, "scripts.js": script}


HOLDER = """
import sys, time
with open(sys.argv[1], "rb"):
    print("open", flush=True)
    time.sleep(float(sys.argv[2]))
"""


@contextlib.contextmanager
def held_open(path, seconds):
    """Another process holds `path` open for `seconds` from the moment this
    enters (as Python opens files: without FILE_SHARE_DELETE, so that Windows
    refuses to replace the file meanwhile)."""
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(path), str(seconds)], stdout=subprocess.PIPE,
                              text=True)
    try:
        assert holder.stdout.readline() == "open\n"
        yield
    finally:
        holder.kill()
        holder.wait()
        holder.stdout.close()
