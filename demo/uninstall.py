"""The installer run on a page folder with a record of what it changed, and
its undo.

`installed(web, run)` calls `run(web)`, the installer's run on the folder,
and leaves beside the pages a record (RECORD): each page's bytes as they
were before and the sha256 of what the installer left. `undo(web)` puts each
page back byte for byte as the record has it and removes the record; it
refuses, with one line and nothing
changed, a folder without a record (the pages were not edited through this
job) or one whose pages changed since the installer edited them.

bin/demo --install-page DIR and --uninstall-page DIR run them on a folder.
"""

import base64
import hashlib
import json
import os
import pathlib
import stat
import tempfile

PAGES = ("index.html", "scripts.js")
RECORD = ".twin-tier-install.json"


class Refused(Exception):
    """A folder left as it is: what was refused, and why, for one line."""

    def __init__(self, path, why):
        super().__init__(path, why)
        self.path, self.why = path, why

    def __str__(self):
        return f"{self.path}: {self.why}"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(path):
    try:
        return path.read_bytes()
    except FileNotFoundError:
        return None


def write_replacing(path, data):
    """Writes `data` to `path` in one step: a failure leaves the old file."""
    fd, temp = tempfile.mkstemp(prefix=path.name + ".", suffix=".tmp", dir=path.parent)
    try:
        with open(fd, "wb") as f:
            f.write(data)
        try:
            os.chmod(temp, stat.S_IMODE(os.stat(path).st_mode))  # the page keeps its permissions
        except FileNotFoundError:
            pass
        replace(temp, path)
    except BaseException:
        try:
            os.remove(temp)
        except OSError:
            pass
        raise


def replace(source, target):
    # The settings server's replace, which waits out a reader holding the
    # target open on Windows.
    from demo.page import settings_server

    settings_server.replace_retrying(source, target)


def installed(web, run, fresh=False):
    """Runs the installer (`run(web)`) on the folder `web` and records what it
    changed. `fresh`: the pages were just copied anew, so an earlier record
    no longer holds."""
    web = pathlib.Path(web)
    if not fresh and (web / RECORD).exists():
        raise Refused(web, f"the installer has been run here already ({RECORD}); undo that first")
    before = {name: read(web / name) for name in PAGES}
    try:
        run(web)
    finally:
        # Also after a run that failed half way: what it did edit can be undone.
        pages = {}
        for name in PAGES:
            if before[name] is None:
                continue
            after = read(web / name)
            pages[name] = {
                "before": base64.b64encode(before[name]).decode("ascii"),
                "after_sha256": None if after is None else sha256(after),
            }
        write_replacing(web / RECORD, (json.dumps({"pages": pages}, indent=1) + "\n").encode("ascii"))
    return pages


def load_record(web):
    try:
        text = (web / RECORD).read_text(encoding="ascii")
    except FileNotFoundError:
        raise Refused(web, f"no record of the Twin Tier installer here ({RECORD}): its pages were not "
                      "edited through this job; left as they are") from None
    try:
        pages = json.loads(text)["pages"]
        return {name: (base64.b64decode(entry["before"], validate=True), entry["after_sha256"])
                for name, entry in pages.items() if name in PAGES}
    except (ValueError, KeyError, TypeError):
        raise Refused(web / RECORD, "not a record this job wrote; the pages are left as they are") from None


def undo(web):
    """Puts the pages of `web` back as they were before the recorded installer run.

    Returns the pages restored, in order. Every page is checked before any is
    written, so a refusal changes nothing."""
    web = pathlib.Path(web)
    if not web.is_dir():
        raise Refused(web, "is not a folder")
    record = load_record(web)
    for name, (_, after) in record.items():
        now = read(web / name)
        if now is None or sha256(now) != after:
            raise Refused(web / name, "changed since the Twin Tier installer edited it; nothing undone, the "
                          "pages are left as they are")
    restored = []
    for name, (before, after) in record.items():
        if sha256(before) != after:
            write_replacing(web / name, before)
        restored.append(web / name)
    os.remove(web / RECORD)
    return restored


def run(args):
    """The main job's --install-page and --uninstall-page."""
    from demo import options, page

    if args.install_page and args.uninstall_page:
        raise options.Mistake("--uninstall-page", None, "give --install-page or --uninstall-page, not both")
    if args.install_page:
        flag, web = "--install-page", args.install_page
    else:
        flag, web = "--uninstall-page", args.uninstall_page
    try:
        if flag == "--install-page":
            for name in PAGES:
                if not (web / name).is_file():
                    raise Refused(web / name, "no such page; name the folder that holds index.html and scripts.js")
            installed(web, page.install)
            print(f"[install] installed the Twin Tier menu entry, controls and script into {web}")
            print(f"[install] to undo it: {options.PROG} --uninstall-page {options.shown(web)}")
        else:
            for path in undo(web):
                print(f"[uninstall] {path}: as it was before the installer")
    except Refused as e:
        raise options.Mistake(flag, e.path, e.why) from None
    return 0
