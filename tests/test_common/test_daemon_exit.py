"""A program that leaves native work running on a daemon thread exits
cleanly. At finalization CPython 3.12 ends such a thread when it asks for
the interpreter back, on glibc by unwinding its stack through the modules'
frames; each loop that releases the interpreter, or calls into Python where
it may be handed over, is caught there in a subprocess."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import HOST_DIR, ROOT

# The daemon thread starts `work()` and the main thread exits once it is
# inside. The finalizer of `linger` runs during finalization (first
# `finalizing()`, which the setup may define) and waits with the interpreter
# released, so that the thread asks for it back meanwhile, every time rather
# than when the timing happens to allow.
PROGRAM = """\
import sys, threading, time
sys.path[:0] = [{tests!r}, {host!r}]
finalizing = lambda: None
{setup}
class Linger:
    def __del__(self, sleep=time.sleep, finalizing=finalizing):
        finalizing()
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
    # Both share their passes out over threads of their own, which the
    # calling thread paces and joins however it leaves.
    "ceiling": """
        import Twin_Tier_Odds
        def work():
            while True:
                Twin_Tier_Odds.ceiling(1000, 200, 500, [5, 10, 15, 20, 30, 50, 100], 0.01)
    """,
    "best_settings": """
        import Twin_Tier_Odds
        def work():
            while True:
                Twin_Tier_Odds.best_settings(100, 20, 50, 50, 0.01)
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
    # The page's lock, held by this program on a descriptor of its own, is
    # let go during finalization: the waiting thread then takes the
    # interpreter back.
    "a wait for a page's lock": """
        import contextlib, fcntl, io, os
        sys._MEIPASS = os.path.abspath("no-page")
        os.makedirs("no-page", exist_ok=True)
        with contextlib.redirect_stdout(io.StringIO()):
            import Option_Grafter
        with open("page.txt", "w") as f:
            f.write("T\\nz\\n")
        holder = os.open(".", os.O_RDONLY)
        fcntl.flock(holder, fcntl.LOCK_EX)
        finalizing = lambda close=os.close: close(holder)
        def work():
            Option_Grafter.add_code_after_line("page.txt", "B\\n", "T")
    """,
    # A reference let go in a loop may be the last one: the object's
    # finalizer then runs, here with a sleep that hands the interpreter
    # over, so that the thread is ended inside the release.
    "first_two_dozens letting go of items that sleep": """
        import itertools, Twin_Tier
        class Sleepy(int):
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        def work():
            Twin_Tier.first_two_dozens(map(Sleepy, itertools.repeat(5)))
    """,
    "first_two_columns letting go of items that sleep": """
        import itertools, Twin_Tier
        class Sleepy(int):
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        def work():
            Twin_Tier.first_two_columns(map(Sleepy, itertools.repeat(3)))
    """,
    # The item is let go while the error it raised is on its way out.
    "first_two_dozens letting go of an item that fails and sleeps": """
        import Twin_Tier
        class Failing:
            def __ge__(self, other):
                del self  # not kept by the error's traceback
                raise ValueError("no order")
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        def work():
            while True:
                try:
                    Twin_Tier.first_two_dozens(iter(Failing, None))
                except ValueError:
                    pass
    """,
    "the offline session letting go of spins that sleep": """
        import contextlib, io, random, Odds_Sheet
        class Sleepy(int):
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        Odds_Sheet.spin_wheel = lambda draw=random.Random(1).randint: Sleepy(draw(0, 36))
        import Twin_Tier
        def work():
            with contextlib.redirect_stdout(io.StringIO()):
                while True:
                    Twin_Tier.Twin_Tier_Percentage(0.01, 100, 20, 50)
    """,
    "ceiling letting go of the chips it read": """
        import Twin_Tier_Odds
        class Sleepy(float):
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        class Chips:
            def __len__(self):
                return 7
            def __getitem__(self, i):
                return Sleepy((5, 10, 15, 20, 30, 50, 100)[i])
        def work():
            while True:
                Twin_Tier_Odds.ceiling(100, 20, 50, Chips(), 1)
    """,
    "add_code_after_line letting go of the path it read": """
        import contextlib, io, os
        sys._MEIPASS = os.path.abspath("no-page")
        os.makedirs("no-page", exist_ok=True)
        with contextlib.redirect_stdout(io.StringIO()):
            import Option_Grafter
        with open("page.txt", "w") as f:
            f.write("T\\nz\\n")
        class Sleepy(str):
            def __del__(self, sleep=time.sleep):
                sleep(0.005)
        class Page:
            def __fspath__(self):
                return Sleepy("page.txt")
        def work():
            with contextlib.redirect_stdout(io.StringIO()):
                while True:
                    Option_Grafter.add_code_after_line(Page(), "", "T")
    """,
    "a live session": """
        import time, types, Twin_Tier
        from support.quiet_table import STATIC, play, quiet_table
        def work():
            with quiet_table():
                Twin_Tier.time = types.SimpleNamespace(time=time.time, sleep=lambda s: time.sleep(s / 100))
                play(10**6, "Lucky Harbor", "Penny", "EUR", 0.1, 100, 20, 50, STATIC + (2,))
    """,
}


def run_and_exit(setup, cwd):
    program = PROGRAM.format(tests=str(ROOT / "tests"), host=str(HOST_DIR), setup=textwrap.dedent(setup))
    return subprocess.run([sys.executable, "-c", program], cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("loop", [
    pytest.param(name, marks=pytest.mark.skipif(os.name != "posix", reason="holds the lock with flock"))
    if "lock" in name else name for name in LOOPS
])
def test_exit_with_a_native_loop_running_on_a_daemon_thread_is_clean(loop, tmp_path):
    for _ in range(3):
        run = run_and_exit(LOOPS[loop], tmp_path)
        assert (run.returncode, run.stderr) == (0, "")
