"""The line ends of a page the installer edits (bin/demo --install-page):
those of the system it runs on, throughout, whatever the page had."""

import os

import pytest

from support.democommand import demo
from support.pages import PAGE


@pytest.mark.parametrize("ending", [b"\n", b"\r\n"], ids=["LF", "CRLF"])
def test_an_installed_page_has_the_line_ends_of_the_system_throughout(tmp_path, ending):
    web = tmp_path / "web"
    web.mkdir()
    for name in ("index.html", "scripts.js"):
        (web / name).write_bytes((PAGE / name).read_bytes().replace(b"\n", ending))
    proc = demo("--install-page", web)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    for name in ("index.html", "scripts.js"):
        data = (web / name).read_bytes()
        lines = data.count(b"\n")
        assert lines > (PAGE / name).read_bytes().count(b"\n")  # the blocks went in
        # Every line end is the system's: no lone LF on Windows, no CR on Linux.
        assert data.count(os.linesep.encode()) == lines and data.count(b"\r") == (lines if os.name == "nt" else 0)
