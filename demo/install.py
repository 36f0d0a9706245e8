"""The installer run on a page folder with a record of what it changed, and
its undo.

`installed(web, run, modules)` runs the installer (`run(folder)`) on a copy
of the two pages outside `web`, writes beside the pages a record (RECORD):
each page's bytes as they were and the sha256 of what the installer made of
it, and of each module file it is to copy in; only then does it copy the
modules and put the edited pages in place, each file in one step. `undo(web)`
takes out the modules it copied, puts each page back byte for byte and
removes the record. A kill at any moment leaves either the folder as it was
or a record the undo takes back: the undo accepts each page as it was or as
the installer left it, and each module there or not yet (or no longer) there.

Both refuse, with one line and nothing changed: a page that is a link, a
module file in the folder that the record does not name, a record this job
did not write, and a page or module changed since. One install or undo at a
time works on a folder (a lock outside it); another waits for it.

bin/demo --install-page DIR and --uninstall-page DIR run them on a folder.
"""

import base64
import binascii
import functools
import hashlib
import importlib.util
import json
import os
import pathlib
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

from demo import options, text

if os.name == "nt":
    import msvcrt
else:
    import fcntl

PAGE_SOURCE = options.ROOT / "host" / "web"
if str(PAGE_SOURCE) not in sys.path:
    sys.path.insert(0, str(PAGE_SOURCE))
import settings_server  # noqa: E402

INSTALL = "import sys; sys._MEIPASS = sys.argv[1]; import Option_Grafter"

PAGES = ("index.html", "scripts.js")
RECORD = ".twin-tier-install.json"
# What the host imports by name; Option_Grafter is run here instead.
HOST_MODULES = ("Twin_Tier", "Twin_Tier_Odds")
# Where a file is written before it is put in place under its name. A name of
# its own, so that what a killed run leaves is known and the undo removes it.
PART = ".twin-tier-part"
MODULE_FILE = re.compile(r"(Twin_Tier|Twin_Tier_Odds)(\.[A-Za-z0-9_-]+)*\.(so|pyd)")
DIGEST = re.compile(r"[0-9a-f]{64}")
RECORD_LIMIT = 64 << 20
# A run of the installer takes a second or two; one waiting longer refuses.
LOCK_WAIT = 120
_BINARY = getattr(os, "O_BINARY", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)


class Refused(Exception):
    """A folder left as it is: what was refused, and why, for one line."""

    def __init__(self, path, why):
        super().__init__(path, why)
        self.path, self.why = path, why

    def __str__(self):
        return f"{self.path}: {self.why}"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


_steps = 0


def step():
    """A point between two changes of the folder. The tests stop the run at
    the Nth (TT_INSTALL_STOP_AT=N) as a kill would: no clean-up runs."""
    global _steps
    _steps += 1
    if os.environ.get("TT_INSTALL_STOP_AT") == str(_steps):
        os._exit(137)


def is_link(path):
    return os.path.islink(path) or os.path.isjunction(path)


def read(path):
    """The bytes of the file at `path`, None where there is none; never
    through a link (the caller has refused those)."""
    try:
        fd = os.open(path, os.O_RDONLY | _BINARY | _NOFOLLOW)
    except FileNotFoundError:
        return None
    with open(fd, "rb") as f:
        return f.read()


def _sync_folder(folder):
    # Where a folder can be opened (not on Windows), its entry of a replaced
    # file reaches the disk before the next step relies on it.
    if os.name != "nt":
        fd = os.open(folder, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def _remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def write_replacing(path, data, mode=None):
    """Writes `data` to `path` in one step, by way of `path` + PART: a kill
    or a failure leaves the old file (and maybe the part, which the undo
    removes). `mode`: the new file's permission bits; by default the old
    file's."""
    part = str(path) + PART
    _remove(part)  # a link there is removed, not followed
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _BINARY, 0o644)
    try:
        with open(fd, "wb") as f:
            step()
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if mode is None:
            try:
                mode = stat.S_IMODE(os.stat(path).st_mode)  # the page keeps its permissions
            except FileNotFoundError:
                pass
        if mode is not None:
            os.chmod(part, mode)
        step()
        replace(part, path)
        _sync_folder(path.parent)
        step()
    except BaseException:
        _remove(part)
        raise


def replace(source, target):
    # The settings server's replace, which waits out a reader holding the
    # target open on Windows.
    settings_server.replace_retrying(source, target)


class FolderLock:
    """One install or undo at a time on a folder. The lock file is outside
    it (in the temporary folder, named after the folder's real path), so the
    folder holds only what the record names."""

    def __init__(self, web):
        real = os.path.normcase(os.path.realpath(web))
        key = sha256(real.encode("utf-8", "surrogatepass"))[:32]
        self.path = os.path.join(tempfile.gettempdir(), f"twin-tier-install-{key}.lock")
        self.web = web

    def __enter__(self):
        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | _BINARY | _NOFOLLOW, 0o600)
        except OSError as e:
            raise Refused(self.web, f"cannot take the lock {self.path} ({e.strerror or e}); "
                          "nothing changed") from None
        deadline = time.monotonic() + LOCK_WAIT
        while not self._try():
            if time.monotonic() > deadline:
                os.close(self.fd)
                raise Refused(self.web, f"another install or undo has been at work on this folder for "
                              f"{LOCK_WAIT} s; nothing changed, try again when it has ended")
            time.sleep(0.05)
        return self

    def _try(self):
        try:
            if os.name == "nt":
                msvcrt.locking(self.fd, msvcrt.LK_NBLCK, 1)
            else:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False

    def __exit__(self, *exc):
        os.close(self.fd)  # which lets the lock go


def refuse_links(web):
    for name in PAGES:
        if is_link(web / name):
            raise Refused(web / name, "is a link; the job edits a page only where it is a file of its own in "
                          "the folder; nothing changed")


def module_sources(names):
    """The installed file of each module the host imports, by the name it
    keeps in the folder."""
    sources = {}
    for name in names:
        spec = importlib.util.find_spec(name)
        if spec is None or not spec.origin or not MODULE_FILE.fullmatch(os.path.basename(spec.origin)):
            raise Refused(name, f"no installed module to copy beside the pages (install the wheel into this "
                          f"Python, {sys.executable}, first); nothing changed")
        sources[os.path.basename(spec.origin)] = pathlib.Path(spec.origin)
    return sources


def installed(web, run, modules=()):
    """Runs the installer (`run(folder)`) for the folder `web`, copies the
    `modules` (names the host imports) beside its pages, and records what it
    changed; returns the record's pages."""
    web = pathlib.Path(web)
    with FolderLock(web):
        if os.path.lexists(web / RECORD):
            raise Refused(web, f"the installer has been run here already ({RECORD}); undo that first")
        refuse_links(web)
        for path in (web, *(web / name for name in PAGES)):
            # Before the installer runs: a page it could not write would
            # otherwise end in the errno of the first write.
            if os.path.exists(path) and not os.access(path, os.W_OK | (os.X_OK if path == web else 0)):
                raise Refused(path, "is read-only; the page is unchanged (make it writable, then install again)")
        sources = module_sources(modules)
        for name in sources:
            if os.path.lexists(web / name):
                raise Refused(web / name, "already in the folder and not put there by the Twin Tier installer; "
                              "nothing changed (close the host and remove it, then install again)")
        before = {name: read(web / name) for name in PAGES}
        after = edited(before, run)
        if after == {name: data for name, data in before.items() if data is not None}:
            why = "the installer added nothing"
            if b"Twin Tier" in (before["index.html"] or b""):
                why = ("holds the Twin Tier entry already (the host's own import of the installer put it there), so "
                       "the installer added nothing")
            raise Refused(web, f"{why}; the page is unchanged and no record is kept")
        copies = {name: source.read_bytes() for name, source in sources.items()}
        record = {
            "pages": {name: {"before": base64.b64encode(data).decode("ascii"), "after_sha256": sha256(after[name])}
                      for name, data in before.items() if data is not None},
            "modules": {name: {"sha256": sha256(data)} for name, data in copies.items()},
        }
        # The record first: from here on the undo can take back whatever is done.
        step()
        try:
            write_replacing(web / RECORD, (json.dumps(record, indent=1) + "\n").encode("ascii"), mode=0o644)
        except OSError as e:  # the first write: nothing is changed yet
            raise Refused(web, f"cannot be written ({e.strerror or e}); the page is unchanged") from None
        for name, data in copies.items():
            write_replacing(web / name, data, mode=stat.S_IMODE(os.stat(sources[name]).st_mode))
        for name, data in after.items():
            if data != before[name]:
                write_replacing(web / name, data)
    return record["pages"]


def edited(before, run):
    """What the installer makes of the pages `before`, run on a copy of them
    in a folder of its own."""
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="twin-tier-install-"))
    try:
        for name, data in before.items():
            if data is not None:
                (scratch / name).write_bytes(data)
        run(scratch)
        after = {name: read(scratch / name) for name, data in before.items() if data is not None}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for name, data in after.items():
        if data is None:
            raise SystemExit(f"[install] the installer removed {name}; nothing changed")
    return after


def _not_the_jobs(web):
    return Refused(web / RECORD, "not a record this job wrote; the pages are left as they are")


def parse_record(web, data):
    """The pages (name: bytes before, sha256 after) and modules (name:
    sha256) of the record `data`; Refused for anything this job would not
    have written."""
    try:
        record = json.loads(data.decode("ascii"))
    except (ValueError, RecursionError):  # a byte not ASCII, not JSON, too deep or a number too long
        raise _not_the_jobs(web) from None
    if not isinstance(record, dict) or not isinstance(record.get("pages"), dict):
        raise _not_the_jobs(web)
    pages, modules = record["pages"], record.get("modules", {})
    if sorted(pages) != sorted(PAGES) or not isinstance(modules, dict):
        raise _not_the_jobs(web)
    took = {}
    for name, entry in pages.items():
        if not isinstance(entry, dict) or not isinstance(entry.get("before"), str):
            raise _not_the_jobs(web)
        after = entry.get("after_sha256")
        if not isinstance(after, str) or not DIGEST.fullmatch(after):
            raise _not_the_jobs(web)
        try:
            took[name] = (base64.b64decode(entry["before"], validate=True), after)
        except (binascii.Error, ValueError):
            raise _not_the_jobs(web) from None
    named = {}
    for name, entry in modules.items():
        # A plain name of the host's module: the undo removes nothing else.
        if not MODULE_FILE.fullmatch(name) or not isinstance(entry, dict):
            raise _not_the_jobs(web)
        digest = entry.get("sha256")
        if not isinstance(digest, str) or not DIGEST.fullmatch(digest):
            raise _not_the_jobs(web)
        named[name] = digest
    return took, named


def load_record(web):
    path = web / RECORD
    if is_link(path):
        raise _not_the_jobs(web)
    try:
        fd = os.open(path, os.O_RDONLY | _BINARY | _NOFOLLOW)
    except FileNotFoundError:
        if os.path.lexists(str(path) + PART):
            return None  # an install stopped before it changed anything
        raise Refused(web, f"no record of the Twin Tier installer here ({RECORD}): its pages were not "
                      "edited through this job; left as they are") from None
    except OSError:
        raise _not_the_jobs(web) from None
    with open(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise _not_the_jobs(web)
        data = f.read(RECORD_LIMIT + 1)
    if len(data) > RECORD_LIMIT:
        raise _not_the_jobs(web)
    return parse_record(web, data)


def in_use(path):
    """Whether a running process has the module file loaded: Windows keeps a
    loaded DLL open and refuses to open it for writing (a rename of it may
    still go through, its removal not)."""
    if os.name != "nt":
        return False  # POSIX removes a file that is loaded, and the process keeps its copy
    try:
        os.close(os.open(path, os.O_RDWR | _BINARY))
    except PermissionError:
        return True
    return False


def undo(web):
    """Takes out of `web` what the recorded installer run changed.

    Returns the pages restored and the modules removed, in order. Everything
    is checked before anything is changed, so a refusal changes nothing; a
    kill half way leaves the record, and the undo run again finishes."""
    web = pathlib.Path(web)
    if not web.is_dir():
        raise Refused(web, "is not a folder")
    with FolderLock(web):
        record = load_record(web)
        if record is None:
            os.remove(str(web / RECORD) + PART)
            return []
        pages, modules = record
        refuse_links(web)
        for name, (before, after) in pages.items():
            now = read(web / name)
            if now != before and (now is None or sha256(now) != after):
                raise Refused(web / name, "changed since the Twin Tier installer edited it; nothing undone, the "
                              "pages are left as they are")
        there = []
        for name, digest in modules.items():
            path = web / name
            if not os.path.lexists(path):
                continue  # not copied yet, or taken out by an undo that was stopped
            if is_link(path) or not path.is_file() or sha256(read(path)) != digest:
                raise Refused(path, "changed since the Twin Tier installer put it there; nothing undone, the "
                              "folder is left as it is")
            there.append(path)
        for path in there:
            if in_use(path):
                raise Refused(path, "in use (a running host has loaded it); close the host, then undo again; "
                              "nothing undone")
        take_out(there)
        restored = []
        for name, (before, _) in pages.items():
            if read(web / name) != before:
                write_replacing(web / name, before)
            restored.append(web / name)
        step()
        os.remove(web / RECORD)
        _sync_folder(web)
        for name in [*pages, *modules, RECORD]:
            _remove(web / (name + PART))  # what a stopped run left
        step()
    return restored + there


def take_out(paths):
    """Removes the module files `paths`: first each is moved aside, so that
    one that cannot be removed leaves them all in place."""
    moved = []
    try:
        for path in paths:
            aside = str(path) + PART
            _remove(aside)
            step()
            os.rename(path, aside)
            moved.append((path, aside))
    except PermissionError:
        for path, aside in reversed(moved):
            os.rename(aside, path)
        raise Refused(path, "in use (a running host has loaded it) or not to be removed here; close the host, "
                      "then undo again; nothing undone") from None
    for path, aside in moved:
        step()
        try:
            os.remove(aside)
        except PermissionError:
            raise Refused(path, f"cannot be removed ({aside}); close the host, then undo again to finish") from None


def run_installer(web, said=None):
    """Runs the installer on `web` in a child process (with sys._MEIPASS
    naming it, since importing it edits the page files) and relays what it
    printed, or adds its lines to the list `said`."""
    proc = subprocess.run([sys.executable, "-c", INSTALL, str(web)], cwd=web, capture_output=True, text=True,
                          timeout=120)
    for line in (proc.stdout + proc.stderr).splitlines():
        if said is None:
            text.say(f"[page] installer: {line}")
        else:
            said.append(line)
    if proc.returncode != 0:
        raise SystemExit(f"[page] the installer failed (exit status {proc.returncode})")
    if b"Twin Tier" not in (web / "index.html").read_bytes():
        raise SystemExit("[page] the installer left the page without the Twin Tier entry")


def check_installer(said, folder):
    """The installer run on the copy in `folder`, its lines kept in `said`:
    a page without a line it inserts beside (not the host's page as it
    knows it) would be edited only in part."""
    try:
        run_installer(folder, said)
    except SystemExit:
        failed = True
    else:
        failed = False
    missing = [line for line in said if line.startswith("Target line ") and "not found" in line]
    if missing:
        raise SystemExit(f"{len(missing)} of the lines the installer inserts its code beside are not in the page "
                         f"(it is not the host's page as the installer knows it: {missing[0]})")
    if failed:
        raise SystemExit(f"the installer failed{': ' + said[-1] if said else ''}")


def run(args):
    """The main job's --install-page and --uninstall-page."""
    if args.install_page and args.uninstall_page:
        raise options.Mistake("--uninstall-page", None, "give --install-page or --uninstall-page, not both")
    if args.install_page:
        flag, web = "--install-page", args.install_page
    else:
        flag, web = "--uninstall-page", args.uninstall_page
    try:
        if flag == "--install-page":
            for name in PAGES:
                if not is_link(web / name) and not (web / name).is_file():
                    raise Refused(web / name, "no such page; name the folder that holds index.html and scripts.js")
            said = []
            try:
                installed(web, functools.partial(check_installer, said), HOST_MODULES)
            except SystemExit as e:
                raise Refused(web, f"{str(e.code).removeprefix('[page] ').removeprefix('[install] ')}; the page "
                              "is unchanged") from None
            for line in said:
                text.say(f"[install] installer: {line}")
            text.say(f"[install] installed the Twin Tier menu entry, controls and script into {web}, and beside "
                     f"them the modules {' and '.join(HOST_MODULES)}")
            print(f"[install] to undo it: {options.PROG} --uninstall-page {options.pasteable(web)}")
        else:
            undone = undo(web)
            if not undone:
                text.say(f"[uninstall] {web}: the installer was stopped before it changed anything; its unfinished "
                         "record is removed")
            for path in undone:
                if path.name in PAGES:
                    text.say(f"[uninstall] {path}: as it was before the installer")
                else:
                    text.say(f"[uninstall] {path}: removed, as the installer put it there")
    except Refused as e:
        raise options.Mistake(flag, e.path, e.why) from None
    return 0
