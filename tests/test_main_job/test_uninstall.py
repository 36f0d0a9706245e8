"""The installer run on a page of one's own and its undo (bin/demo
--install-page / --uninstall-page): the undo gives back every byte, and
refuses, changing nothing, a page it cannot give back."""

import fnmatch
import glob
import hashlib
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

from conftest import ROOT
from support.democommand import COMMAND, ENV, demo
from support.pages import PAGE, blocks, installed, read  # noqa: F401 - blocks is a fixture

from .test_demo_command import one_error_line, read_only

RECORD = ".twin-tier-install.json"
HOST_MODULES = ("Twin_Tier", "Twin_Tier_Odds")


def snapshot(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir()}


def page_with_line_ends(folder, ending):
    folder.mkdir()
    for name in ("index.html", "scripts.js"):
        (folder / name).write_bytes((PAGE / name).read_bytes().replace(b"\n", ending))
    return folder


def module_files():
    """The host's modules as --install-page finds them: file name, file."""
    found = {}
    for name in HOST_MODULES:
        origin = pathlib.Path(importlib.util.find_spec(name).origin)
        found[origin.name] = origin
    return found


@pytest.mark.parametrize("ending", [b"\n", b"\r\n"], ids=["LF", "CRLF"])
def test_the_undo_gives_back_each_page_byte_for_byte_and_takes_the_modules_out(tmp_path, blocks, ending):
    # The installer writes the platform's line ends, so one of the two pages
    # comes back from it with other line ends throughout.
    web = page_with_line_ends(tmp_path / "web", ending)
    before = snapshot(web)
    proc = demo("--install-page", web)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert f"--uninstall-page {web}" in proc.stdout
    assert read(web) == installed(read(PAGE), blocks)
    record = json.loads((web / RECORD).read_text(encoding="ascii"))
    modules = module_files()
    assert sorted(record["modules"]) == sorted(modules)
    for name, source in modules.items():
        data = (web / name).read_bytes()
        assert data == source.read_bytes()
        assert record["modules"][name] == {"sha256": hashlib.sha256(data).hexdigest()}
    assert set(snapshot(web)) == set(before) | set(modules) | {RECORD}
    proc = demo("--uninstall-page", web)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert proc.stdout.splitlines() == [f"[uninstall] {web / name}: as it was before the installer"
                                        for name in ("index.html", "scripts.js")] + [
        f"[uninstall] {web / name}: removed, as the installer put it there" for name in modules]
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


def module_there_before(web):
    name, source = next(iter(module_files().items()))
    shutil.copyfile(source, web / name)


def module_changed_since(web):
    install(web)
    with open(web / next(iter(module_files())), "ab") as f:
        f.write(b"\0")


def one_module_gone_the_other_changed(web):
    install(web)
    first, second = module_files()
    (web / first).unlink()
    (web / second).write_bytes(b"not the module")


def without_anchor_lines(web):
    (web / "index.html").write_text("<html><body><p>a page of one's own</p></body></html>\n")
    (web / "scripts.js").write_text("// nothing the installer knows\n")


def edited_by_the_hosts_own_import(web):
    # As the host does at its start: the installer's import edits the page where it is.
    subprocess.run([sys.executable, "-c", "import sys; sys._MEIPASS = sys.argv[1]; import Option_Grafter", web],
                   cwd=web, env=ENV, check=True, capture_output=True, timeout=120)
    assert b"Twin Tier" in (web / "index.html").read_bytes()


REFUSED = {
    "never installed": (None, "--uninstall-page", "{web}: no record of the Twin Tier installer here"),
    "page edited since": (edit_index, "--uninstall-page",
                          "{web}/index.html: changed since the Twin Tier installer edited it; nothing undone"),
    "page removed since": (remove_script, "--uninstall-page",
                           "{web}/scripts.js: changed since the Twin Tier installer edited it"),
    "record not the job's": (foreign_record, "--uninstall-page", "{web}/" + RECORD + ": not a record this job wrote"),
    "installed again": (install, "--install-page", "{web}: the installer has been run here already"),
    "no page there": (lambda web: (web / "index.html").unlink(), "--install-page", "{web}/index.html: no such page"),
    "page without the anchor lines": (without_anchor_lines, "--install-page", "{web}: 4 of the lines the installer "
                                      "inserts its code beside are not in the page (it is not the host's page as "
                                      "the installer knows it: Target line '*' not found in file. Code not added.); "
                                      "the page is unchanged"),
    "page the host's import edited": (edited_by_the_hosts_own_import, "--install-page", "{web}: holds the Twin Tier "
                                      "entry already (the host's own import of the installer put it there), so the "
                                      "installer added nothing; the page is unchanged and no record is kept"),
    "module there before": (module_there_before, "--install-page",
                            "{web}/Twin_Tier.*: already in the folder and not put there by the Twin Tier installer"),
    "module changed since": (module_changed_since, "--uninstall-page",
                             "{web}/Twin_Tier.*: changed since the Twin Tier installer put it there; nothing undone"),
    "one module gone, one changed": (one_module_gone_the_other_changed, "--uninstall-page",
                                     "{web}/Twin_Tier_Odds.*: changed since the Twin Tier installer put it there"),
}


def refused(proc, flag, expected, web):
    line = one_error_line(proc).replace("\\", "/")
    assert fnmatch.fnmatchcase(line, f"{flag} " + expected.format(web=glob.escape(web.as_posix())) + "*"), line
    assert proc.stdout == ""


@pytest.mark.parametrize("prepare, flag, expected", REFUSED.values(), ids=REFUSED)
def test_a_page_it_cannot_give_back_is_refused_with_one_line_and_left_as_it_is(tmp_path, prepare, flag, expected):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    if prepare is not None:
        prepare(web)
    left = snapshot(web)
    refused(demo(flag, web), flag, expected, web)
    assert snapshot(web) == left


@pytest.mark.parametrize("what", ["page", "folder"])
def test_a_read_only_page_is_refused_before_the_installer_runs(tmp_path, what):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    left = snapshot(web)
    if what == "page":
        if os.name == "posix" and os.geteuid() == 0:
            pytest.skip("root writes a read-only file")
        (web / "index.html").chmod(0o444)  # on Windows: the read-only attribute
        prefix, refused_path = [], web / "index.html"
    else:
        if os.name != "posix":
            pytest.skip("a folder's read-only attribute does not stop writes on Windows")
        prefix, refused_path = read_only(web), web
    try:
        proc = subprocess.run([*map(str, prefix), *COMMAND, "--install-page", str(web)], cwd=ROOT, env=ENV,
                              capture_output=True, text=True, timeout=120)
    finally:
        web.chmod(0o755)
        (web / "index.html").chmod(0o644)
    assert one_error_line(proc) == (f"--install-page {refused_path}: is read-only; the page is unchanged (make it "
                                    "writable, then install again)")
    assert proc.stdout == "" and snapshot(web) == left


# ---- A kill at any moment leaves what the undo gives back. ----

KILLED = 137  # the status of a process the hook ended at its step


def stopped_at(step, *args):
    return subprocess.run([*COMMAND, *map(str, args)], cwd=ROOT,
                          env=dict(ENV, TT_INSTALL_STOP_AT=str(step)), capture_output=True, text=True, timeout=120)


def each_step(flag, web, prepare=None):
    """Runs `flag` on `web` stopped at step 1, 2, ... until it runs to its end;
    yields after each stop. `prepare` sets the folder up anew before each run."""
    for step in range(1, 100):
        if prepare is not None:
            prepare()
        proc = stopped_at(step, flag, web)
        if proc.returncode == 0:
            assert step > 3, f"{flag} ran to its end with only {step - 1} steps stopped at"
            return
        assert proc.returncode == KILLED, proc.stdout + proc.stderr
        yield step
    pytest.fail(f"{flag} never ran to its end")


def test_a_kill_at_any_step_of_the_install_leaves_the_pages_the_undo_gives_back(tmp_path):
    web = tmp_path / "web"
    original = snapshot(page_with_line_ends(web, b"\n"))

    def fresh():
        shutil.rmtree(web)
        page_with_line_ends(web, b"\n")

    for step in each_step("--install-page", web, prepare=fresh):
        # What a user does next: the undo, or the install again and then the undo.
        proc = demo("--uninstall-page", web)
        assert proc.returncode == 0 or "no record of the Twin Tier installer here" in proc.stderr, \
            (step, proc.stderr)
        assert snapshot(web) == original, step
        fresh()
        stopped_at(step, "--install-page", web)
        proc = demo("--install-page", web)
        assert proc.returncode == 0 or "the installer has been run here already" in proc.stderr, (step, proc.stderr)
        proc = demo("--uninstall-page", web)
        assert (proc.returncode, proc.stderr) == (0, ""), (step, proc.stdout)
        assert snapshot(web) == original, step


def test_a_kill_at_any_step_of_the_undo_leaves_an_undo_to_finish(tmp_path):
    web = tmp_path / "web"
    original = snapshot(page_with_line_ends(web, b"\r\n"))

    def installed_anew():
        shutil.rmtree(web)
        install(page_with_line_ends(web, b"\r\n"))

    for step in each_step("--uninstall-page", web, prepare=installed_anew):
        proc = demo("--uninstall-page", web)
        # Stopped after the record went, the undo had nothing left to do.
        assert proc.returncode == 0 or "no record of the Twin Tier installer here" in proc.stderr, \
            (step, proc.stderr)
        assert snapshot(web) == original, step


# ---- Several at once on one folder: one does it, the others say why not. ----


def at_once(flag, web, processes=3):
    procs = []
    try:
        for _ in range(processes):  # started inside the try: one that fails to start leaves none running
            procs.append(subprocess.Popen([*COMMAND, flag, str(web)], env=ENV, stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True))
        return [(p.returncode, out, err) for p in procs for out, err in [p.communicate(timeout=120)]]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.communicate()


@pytest.mark.parametrize("round", range(3))
def test_installs_and_undos_at_once_on_one_folder_one_each_does_it(tmp_path, round):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    original = snapshot(web)
    for flag, loser in [("--install-page", "{web}: the installer has been run here already"),
                        ("--uninstall-page", "{web}: no record of the Twin Tier installer here")]:
        results = at_once(flag, web)
        assert sorted(status for status, _, _ in results) == [0, 2, 2], results
        for status, out, err in results:
            if status == 2:
                refused(subprocess.CompletedProcess([], status, out, err), flag, loser, web)
    assert snapshot(web) == original


# ---- A page that is a link, and a record that is not the job's. ----


def link_page(web, name, outside):
    """Makes `name` in `web` a link to a copy of it outside the folder."""
    outside.mkdir(exist_ok=True)
    (web / name).replace(outside / name)
    (web / name).symlink_to(outside / name)


@pytest.mark.skipif(os.name != "posix", reason="symbolic links as POSIX has them")
@pytest.mark.parametrize("name", ["index.html", "scripts.js"])
@pytest.mark.parametrize("flag", ["--install-page", "--uninstall-page"])
def test_a_page_that_is_a_link_is_refused_and_neither_it_nor_its_target_changes(tmp_path, name, flag):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    if flag == "--uninstall-page":
        install(web)  # then the page becomes a link to a copy of what the installer left
    link_page(web, name, tmp_path / "outside")
    left, target = snapshot(web), (tmp_path / "outside" / name).read_bytes()
    refused(demo(flag, web), flag, "{web}/" + name + ": is a link; ", web)
    assert snapshot(web) == left and (web / name).is_symlink()
    assert (tmp_path / "outside" / name).read_bytes() == target


def nested(depth):
    return b'{"pages": ' + b"[" * depth + b"]" * depth + b"}"


def with_pages(pages, **more):
    return json.dumps({"pages": pages, **more}).encode("ascii")


def good_pages(web):
    return json.loads((web / RECORD).read_text(encoding="ascii"))["pages"]


DAMAGED = {
    "pages a list": lambda web: with_pages([1, 2]),
    "pages a string": lambda web: with_pages("index.html"),
    "a byte-order mark": lambda web: b"\xef\xbb\xbf" + (web / RECORD).read_bytes(),
    "a non-ASCII byte": lambda web: (web / RECORD).read_bytes().replace(b'"pages"', b'"p\xe4ges"'),
    "a latin-1 byte in a string": lambda web: (web / RECORD).read_bytes().replace(b'"before": "', b'"before": "\xff'),
    "deeply nested": lambda web: nested(100_000),
    "nested in the pages": lambda web: with_pages({"index.html": {"before": [[[[]]]]}}),
    "not JSON": lambda web: b"pages: yes\n",
    "empty": lambda web: b"",
    "a list": lambda web: b"[]",
    "one page": lambda web: with_pages({"index.html": good_pages(web)["index.html"]}),
    "no page": lambda web: with_pages({}),
    "a page the job never edits": lambda web: with_pages({**good_pages(web), "style.css": good_pages(web)["index.html"]}),
    "a page not an object": lambda web: with_pages({**good_pages(web), "index.html": "before"}),
    "before not base64": lambda web: with_pages({**good_pages(web),
                                                  "index.html": {**good_pages(web)["index.html"], "before": "*"}}),
    "a digest a number": lambda web: with_pages({**good_pages(web), "index.html": {
        **good_pages(web)["index.html"], "after_sha256": 12}}),
    "a digest too short": lambda web: with_pages({**good_pages(web), "index.html": {
        **good_pages(web)["index.html"], "after_sha256": "ab"}}),
    "modules a list": lambda web: with_pages(good_pages(web), modules=["Twin_Tier.so"]),
    "a module outside the folder": lambda web: with_pages(good_pages(web), modules={
        "../victim/Twin_Tier.so": {"sha256": hashlib.sha256(b"victim").hexdigest()}}),
    "a module not the host's": lambda web: with_pages(good_pages(web), modules={
        "index.html": {"sha256": hashlib.sha256((web / "index.html").read_bytes()).hexdigest()}}),
    "a module without its digest": lambda web: with_pages(good_pages(web), modules={"Twin_Tier.so": {}}),
    "a huge number": lambda web: with_pages(good_pages(web)).replace(b"{", b'{"n": ' + b"9" * 5000 + b", ", 1),
}


@pytest.mark.parametrize("damage", DAMAGED.values(), ids=DAMAGED)
def test_a_damaged_record_is_refused_with_one_line_and_status_2(tmp_path, damage):
    web = page_with_line_ends(tmp_path / "web", b"\n")
    install(web)
    victim = tmp_path / "victim" / "Twin_Tier.so"
    victim.parent.mkdir()
    victim.write_bytes(b"victim")
    (web / RECORD).write_bytes(damage(web))
    left = snapshot(web)
    refused(demo("--uninstall-page", web), "--uninstall-page",
            "{web}/" + RECORD + ": not a record this job wrote; the pages are left as they are", web)
    assert snapshot(web) == left and victim.read_bytes() == b"victim"


# ---- A module a running host has loaded (Windows keeps it open). ----

HOLD = """\
import sys
sys.path.insert(0, sys.argv[1])
import Twin_Tier
assert Twin_Tier.__file__.startswith(sys.argv[1]), Twin_Tier.__file__
print("loaded", flush=True)
sys.stdin.read()
"""


@pytest.mark.skipif(os.name != "nt", reason="POSIX removes a file that a running process has loaded")
def test_a_module_a_running_host_has_loaded_is_refused_and_the_undo_works_once_it_is_closed(tmp_path):
    web = page_with_line_ends(tmp_path / "web", b"\r\n")
    original = snapshot(web)
    install(web)
    left = snapshot(web)
    host = subprocess.Popen([sys.executable, "-c", HOLD, str(web)], env=ENV, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert host.stdout.readline() == "loaded\n", host.stderr.read()
        refused(demo("--uninstall-page", web), "--uninstall-page",
                "{web}/Twin_Tier.*: in use (a running host has loaded it); close the host", web)
        assert snapshot(web) == left
    finally:
        host.communicate("", timeout=60)
    deadline = time.monotonic() + 30
    while (proc := demo("--uninstall-page", web)).returncode != 0 and time.monotonic() < deadline:
        time.sleep(0.5)  # Windows lets the file go a moment after the process ends
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert snapshot(web) == original
