"""The installed type stubs agree with the built Option_Grafter."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_stubtest_agrees_with_the_built_module(tmp_path):
    # The checker imports the module, which edits the page files beside it:
    # it runs on a copy of the extension next to a copy of the page.
    extension = pathlib.Path(importlib.util.find_spec("Option_Grafter").origin)
    shutil.copyfile(extension, tmp_path / extension.name)
    for name in ("index.html", "scripts.js"):
        shutil.copyfile(ROOT / "host" / "web" / name, tmp_path / name)
    config = tmp_path / "mypy.ini"  # an empty one, not the project's: a real file on every system
    config.write_text("[mypy]\n")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", str(config), "Option_Grafter"],
        cwd=tmp_path, env=dict(os.environ, PYTHONPATH=str(tmp_path)), capture_output=True, text=True, timeout=300,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success" in proc.stdout
    assert 'value="Twin Tier"' in (tmp_path / "index.html").read_text()  # it was this copy that ran
