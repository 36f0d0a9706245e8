"""The installer run on a page of one's own and its undo (bin/demo
--install-page / --uninstall-page): the undo gives back every byte, and
refuses, changing nothing, a page it cannot give back."""

import pytest

from support.democommand import demo
from support.pages import PAGE, blocks, installed, read  # noqa: F401 - blocks is a fixture
from test_demo_command import one_error_line

RECORD = ".twin-tier-install.json"


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def page_with_line_ends(folder, ending):
    folder.mkdir()
    for name in ("index.html", "scripts.js"):
        (folder / name).write_bytes((PAGE / name).read_bytes().replace(b"\n", ending))
    return folder


@pytest.mark.parametrize("ending", [b"\n", b"\r\n"], ids=["LF", "CRLF"])
def test_the_undo_gives_back_each_page_byte_for_byte(tmp_path, blocks, ending):
    # The installer writes the platform's line ends, so one of the two pages
    # comes back from it with other line ends throughout.
    web = page_with_line_ends(tmp_path / "web", ending)
    before = snapshot(web)
    proc = demo("--install-page", web)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert f"--uninstall-page {web}" in proc.stdout
    assert read(web) == installed(read(PAGE), blocks)
    proc = demo("--uninstall-page", web)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert proc.stdout.splitlines() == [f"[uninstall] {web / name}: as it was before the installer"
                                        for name in ("index.html", "scripts.js")]
    assert snapshot(web) == before


def install(web):
    assert demo("--install-page", web).returncode == 0


def edit_index(web):
    install(web)
    with open(web / "index.html", "ab") as f:
        f.write(b"<!-- the user's own line -->\n")


def remove_script(web):
    install(web)
    (web / "scripts.js").unlink()


def foreign_record(web):
    install(web)
    (web / RECORD).write_text("{}", encoding="ascii")


REFUSED = {
    "never installed": (None, "--uninstall-page", "{web}: no record of the Twin Tier installer here"),
    "page edited since": (edit_index, "--uninstall-page",
                          "{web}/index.html: changed since the Twin Tier installer edited it; nothing undone"),
    "page removed since": (remove_script, "--uninstall-page",
                           "{web}/scripts.js: changed since the Twin Tier installer edited it"),
    "record not the job's": (foreign_record, "--uninstall-page", "{web}/" + RECORD + ": not a record this job wrote"),
    "installed again": (install, "--install-page", "{web}: the installer has been run here already"),
    "no page there": (lambda web: (web / "index.html").unlink(), "--install-page", "{web}/index.html: no such page"),
}


@pytest.mark.parametrize("prepare, flag, expected", REFUSED.values(), ids=REFUSED)
def test_a_page_it_cannot_give_back_is_refused_with_one_line_and_left_as_it_is(tmp_path, prepare, flag, expected):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    if prepare is not None:
        prepare(web)
    left = snapshot(web)
    proc = demo(flag, web)
    assert one_error_line(proc).replace("\\", "/").startswith(f"{flag} " + expected.format(web=web.as_posix()))
    assert proc.stdout == ""
    assert snapshot(web) == left
