"""A program that leaves native work running on a daemon thread exits
cleanly. At finalization CPython 3.12 ends such a thread when it asks for
the interpreter back, on glibc by unwinding its stack through the modules'
frames; each loop that releases the interpreter, or calls into Python where
it may be handed over, is caught there in a subprocess."""

import subprocess
import sys
import textwrap

import pytest

from conftest import HOST_DIR, ROOT

# The daemon thread starts `work()` and the main thread exits once it is
# inside. The finalizer of `linger` runs during finalization and waits with
# the interpreter released, so that the thread asks for it back meanwhile,
# every time rather than when the timing happens to allow.
PROGRAM = """\
import sys, threading, time
sys.path[:0] = [{tests!r}, {host!r}]
{setup}
class Linger:
    def __del__(self, sleep=time.sleep):
        sleep(0.3)
linger = Linger()
started = threading.Event()
def run():
    started.set()
    work()
threading.Thread(target=run, daemon=True).start()
started.wait()
time.sleep(0.2)
"""

LOOPS = {
    "solve": """
        import Twin_Tier_Odds
        def work():
            Twin_Tier_Odds.solve(0.001, 400, 40, 200)
    """,
    "solve_live": """
        import Twin_Tier_Odds
        def work():
            Twin_Tier_Odds.solve_live(0.01, 100, 20, 50, 2, 50, 0.01, max_states=4_000_000)
    """,
    "Twin_Tier_Percentage": """
        import contextlib, io, Twin_Tier
        def work():
            with contextlib.redirect_stdout(io.StringIO()):
                while True:
                    Twin_Tier.Twin_Tier_Percentage(0.01, 100, 20, 50)
    """,
    "first_two_dozens on an endless history": """
        import itertools, Twin_Tier
        def work():
            Twin_Tier.first_two_dozens(itertools.repeat(5))
    """,
    "first_two_columns on an endless history": """
        import itertools, Twin_Tier
        def work():
            Twin_Tier.first_two_columns(itertools.repeat(3))
    """,
    "a live session": """
        import time, types, Twin_Tier
        from quiet_table import STATIC, play, quiet_table
        def work():
            with quiet_table():
                Twin_Tier.time = types.SimpleNamespace(time=time.time, sleep=lambda s: time.sleep(s / 100))
                play(10**6, "Lucky Harbor", "Penny", "EUR", 0.1, 100, 20, 50, STATIC + (2,))
    """,
}


def run_and_exit(setup, cwd):
    program = PROGRAM.format(tests=str(ROOT / "tests"), host=str(HOST_DIR), setup=textwrap.dedent(setup))
    return subprocess.run([sys.executable, "-c", program], cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("loop", LOOPS)
def test_exit_with_a_native_loop_running_on_a_daemon_thread_is_clean(loop, tmp_path):
    for _ in range(3):
        run = run_and_exit(LOOPS[loop], tmp_path)
        assert (run.returncode, run.stderr) == (0, "")
