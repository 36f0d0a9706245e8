"""Several processes editing one page at the same moment: the installer run
of each, and direct calls of the insertion functions. Every process waits
until all of them are ready and then starts at once."""

import contextlib
import io
import os
import re
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from support.pages import blocks, copy_page, installed, read  # noqa: F401 - blocks is a fixture

PROCESSES = 4

# argv: ready file, go file, bundle folder, then what the process does.
WORKER = """\
import os, sys, time
ready, go, sys._MEIPASS = sys.argv[1:4]
open(ready, "w").close()
given_up = time.monotonic() + 120  # a process whose test went away ends on its own
while not os.path.exists(go):
    if time.monotonic() > given_up:
        sys.exit("never told to go")
"""


def together(folder, code, args=()):
    """Runs `code` in PROCESSES processes that start together; returns what each printed."""
    go = folder / "go"
    ready = [folder / f"ready-{n}" for n in range(PROCESSES)]
    procs = []
    try:
        # Started inside the try: one that fails to start leaves none of the others waiting for the go.
        for n in range(PROCESSES):
            procs.append(subprocess.Popen(
                [sys.executable, "-W", "error", "-c", WORKER + code, str(ready[n]), str(go), str(folder / "page"),
                 str(n), *args],
                cwd=folder, env=dict(os.environ, PYTHONPATH=""), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True,
            ))
        deadline = time.monotonic() + 60
        while not all(r.exists() for r in ready):
            assert time.monotonic() < deadline, "the processes did not get ready"
            assert all(p.poll() is None for p in procs), [p.communicate() for p in procs if p.poll() is not None]
            time.sleep(0.001)
        go.touch()
        outputs = [p.communicate(timeout=60) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
            p.communicate()  # closes its pipes, so no file is left to the next test
    for p, (_, err) in zip(procs, outputs):
        assert p.returncode == 0, err
    return [out for out, _ in outputs]


def test_installer_runs_started_together_insert_each_block_once(tmp_path, blocks):
    source = read(copy_page(tmp_path / "source"))
    for round_ in range(30):
        folder = tmp_path / f"round-{round_}"
        copy_page(folder / "page")
        outputs = together(folder, "import Option_Grafter\n")
        assert outputs == [""] * PROCESSES
        assert read(folder / "page") == installed(source, blocks), f"round {round_}"


def test_direct_calls_started_together_lose_no_update(tmp_path):
    # Each call inserts again, as a call does; none may be lost to another
    # process's rewrite.
    calls = 25
    folder = tmp_path
    page = copy_page(folder / "page") / "scripts.js"
    page.write_text("T\nend\n")
    code = f"""
import contextlib, io
with contextlib.redirect_stdout(io.StringIO()):
    import Option_Grafter as og
n = sys.argv[4]
for i in range({calls}):
    og.add_code_after_line({str(page)!r}, f"\\n[{{n}}.{{i}}]\\n", "T")
"""
    outputs = together(folder, code)
    assert outputs == [""] * PROCESSES
    text = page.read_text()
    assert text.startswith("T\n") and text.endswith("\nend\n")
    inserted = re.findall(r"^\[(\d+)\.(\d+)\]$", text, re.MULTILINE)
    assert len(text.splitlines()) == 2 + len(inserted)
    assert sorted(inserted) == sorted((str(n), str(i)) for n in range(PROCESSES) for i in range(calls))


# ---- The lock itself, as another process sees it. ----

# A lock on the first byte of the lock file conflicts with the installer's
# lock of the whole file on Windows (LockFileEx), as flock does on POSIX.
LOCKING = """
import os, threading
if os.name == "nt":
    import ctypes
    from ctypes import wintypes

    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.CreateMutexW.restype = wintypes.HANDLE
    _kernel32.CreateMutexW.argtypes = (wintypes.LPVOID, wintypes.BOOL, wintypes.LPCWSTR)
    _kernel32.WaitForSingleObject.restype = wintypes.DWORD
    _kernel32.WaitForSingleObject.argtypes = (wintypes.HANDLE, wintypes.DWORD)
    _kernel32.ReleaseMutex.argtypes = (wintypes.HANDLE,)
    _kernel32.CloseHandle.argtypes = (wintypes.HANDLE,)

    def open_lock(page):
        # The installer's mutex for the folder of the page's real file: its
        # path folded to lower case (ASCII is all the tests' paths hold),
        # hashed with 64-bit FNV-1a over its UTF-16 units.
        folder = os.path.dirname(os.path.realpath(page))
        h = 14695981039346656037
        for unit in memoryview(folder.encode("utf-16-le")).cast("H"):
            h = ((h ^ (unit + 32 if 65 <= unit <= 90 else unit)) * 1099511628211) % 2**64
        handle = _kernel32.CreateMutexW(None, False, f"Local\\\\Twin_Tier page folder {h:016x}")
        assert handle, ctypes.get_last_error()
        return handle

    def try_lock(handle):
        return _kernel32.WaitForSingleObject(handle, 0) in (0, 0x80)  # owned, or abandoned and now owned

    def unlock(handle):
        _kernel32.ReleaseMutex(handle)

    def close_lock(handle):
        _kernel32.CloseHandle(handle)
else:
    import fcntl

    def open_lock(page):
        return os.open(os.path.dirname(os.path.realpath(page)), os.O_RDONLY)

    def try_lock(fd):
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        return True

    def unlock(fd):
        fcntl.flock(fd, fcntl.LOCK_UN)

    def close_lock(fd):
        os.close(fd)
"""
exec(LOCKING)


def lock_is_free(page):
    """Whether the lock of `page`, that of the folder holding it, is free,
    asked from a thread of its own: a mutex lets its owner thread in again."""
    free = []

    def probe():
        handle = open_lock(page)  # noqa: F821 - defined by LOCKING
        try:
            free.append(try_lock(handle))  # noqa: F821
            if free[-1]:
                unlock(handle)  # noqa: F821
        finally:
            close_lock(handle)  # noqa: F821

    thread = threading.Thread(target=probe)
    thread.start()
    thread.join()
    return free[0]


class Interrupted(KeyboardInterrupt):
    pass


@pytest.mark.parametrize(
    "block, anchor, read_fails, printed, opens",
    [
        ("\nB\n", "T", None, "", 2),
        ("B", "absent", None, "Target line 'absent' not found in file. Code not added.\n", 1),
        (5, "T", None, "An error occurred: write() argument must be str, not int\n", 2),
        ("B", "T", LookupError("unreadable"), "An error occurred: unreadable\n", 1),
        ("B", "T", Interrupted(), None, 1),
    ],
    ids=["rewrite", "not found", "failed write", "failed read", "interrupt"],
)
def test_the_lock_is_held_while_the_page_is_read_and_rewritten_and_released_on_every_path(
        grafter, tmp_path, monkeypatch, block, anchor, read_fails, printed, opens):
    page = tmp_path / "page.txt"
    page.write_text("T\nz\n")
    held_at_open = []

    def watching_open(*args):
        held_at_open.append(not lock_is_free(page))
        if read_fails is not None:
            raise read_fails
        return open(*args)

    monkeypatch.setattr(grafter, "open", watching_open, raising=False)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        if printed is None:
            with pytest.raises(Interrupted):
                grafter.add_code_after_line(str(page), block, anchor)
        else:
            grafter.add_code_after_line(str(page), block, anchor)
    assert out.getvalue() == (printed or "")
    # Reading the page, and writing its replacement where there is one.
    assert held_at_open == [True] * opens
    assert lock_is_free(page)


LOCK_HELD_HERE = LOCKING + """
import contextlib, io, sys, threading, time
sys._MEIPASS = sys.argv[1]
with contextlib.redirect_stdout(io.StringIO()):
    import Option_Grafter as og
page = sys.argv[2]

# Held by a thread of its own until released: a mutex would let this
# process's main thread in again.
class Held:
    def __init__(self, page):
        self._free, taken = threading.Event(), threading.Event()

        def hold():
            handle = open_lock(page)
            assert try_lock(handle)
            taken.set()
            self._free.wait()
            unlock(handle)
            close_lock(handle)

        self._thread = threading.Thread(target=hold, daemon=True)
        self._thread.start()
        taken.wait()

    def release(self):
        self._free.set()
        self._thread.join()


holder = Held(page)
"""


def run_with_lock_held(tmp_path, code):
    empty = tmp_path / "no-page"
    empty.mkdir()
    page = tmp_path / "page.txt"
    page.write_text("T\nz\n")
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", LOCK_HELD_HERE + textwrap.dedent(code), str(empty), str(page)],
        cwd=tmp_path, capture_output=True, text=True, timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout, page.read_text()


@pytest.mark.serial
@pytest.mark.skipif(os.name == "nt", reason="under Wine 8.0 a process whose second thread took the page's lock does "
                    "not exit; a one-thread process does (tests/test_option_grafter/test_installer_race.py's Ctrl-C "
                    "case)")
def test_a_thread_waiting_for_the_lock_lets_the_others_run(tmp_path):
    # The other thread's open file is a holder of its own: it waits, and
    # this thread goes on running Python meanwhile.
    out, text = run_with_lock_held(
        tmp_path,
        """
        worker = threading.Thread(target=og.add_code_after_line, args=(page, "\\nB\\n", "T"))
        worker.start()
        spins, end = 0, time.monotonic() + 0.3
        while time.monotonic() < end:
            spins += 1
        print(worker.is_alive(), open(page).read() == "T\\nz\\n", spins > 1000)
        holder.release()
        worker.join(30)
        print(worker.is_alive())
        """,
    )
    assert out.split() == ["True", "True", "True", "False"]
    assert text == "T\nB\nz\n"


def test_ctrl_c_ends_a_wait_for_the_lock(tmp_path):
    out, text = run_with_lock_held(
        tmp_path,
        """
        import signal, traceback
        # Windows has no signal to send to a thread; the interpreter's own
        # Ctrl+C flag is what the polling wait checks there.
        if os.name == "nt":
            import _thread
            threading.Timer(0.2, _thread.interrupt_main).start()
        else:
            threading.Timer(0.2, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT)).start()
        try:
            og.add_code_after_line(page, "\\nB\\n", "T")
        except KeyboardInterrupt as e:
            print(type(e).__name__, traceback.extract_tb(e.__traceback__)[-1].name)
        """,
    )
    assert out.split() == ["KeyboardInterrupt", "Option_Grafter.add_code_after_line"]
    assert text == "T\nz\n"
