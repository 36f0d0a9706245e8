"""Both exact solvers stay responsive: they compute without the interpreter's
lock, so other Python threads run meanwhile, and Ctrl-C stops them promptly
with KeyboardInterrupt, leaving the interpreter sound."""

import _thread
import threading
import time

import pytest

import Twin_Tier_Odds as odds

# Each takes seconds (far longer under the sanitizers).
LONG = {
    "solve": lambda: odds.solve(0.001, 400, 40, 200),
    "solve_live": lambda: odds.solve_live(0.01, 100, 20, 50, 2, 50, 0.01, max_states=4_000_000),
    "ceiling": lambda: odds.ceiling(1500, 750, 1500, [1e6] * 7, 0.1),
    "best_settings": lambda: odds.best_settings(100, 20, 50, 50, 0.005, max_settings=4_000_000),
}
# Each takes most of a second.
MEDIUM = {
    "solve": lambda: odds.solve(0.001, 100, 10, 50),
    "solve_live": lambda: odds.solve_live(0.02, 100, 20, 50, 2, 50, 0.01),
    "ceiling": lambda: odds.ceiling(500, 250, 500, [1e6] * 7, 0.1),
    "best_settings": lambda: odds.best_settings(100, 20, 50, 50, 0.01, max_reset=1),
}


def stop_after(seconds, call):
    """Runs `call` with Ctrl-C pressed after `seconds` (as a signal to the main
    thread, which works on Windows as well); the time from the key to the
    KeyboardInterrupt."""
    timer = threading.Timer(seconds, _thread.interrupt_main)
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
        return time.monotonic() - started - seconds
    finally:
        timer.cancel()
        timer.join()


@pytest.mark.serial
@pytest.mark.parametrize("solver", LONG)
def test_ctrl_c_stops_a_solver_promptly(solver):
    expected = odds.solve_live(1, 100, 20, 50, 2, 50, 0.1), odds.solve(1, 100, 20, 50)
    latency = stop_after(0.3, LONG[solver])
    assert latency < 1.0, latency  # against seconds for the whole solve
    # Sound afterwards: both solvers answer as before, and a second interrupt works too.
    assert (odds.solve_live(1, 100, 20, 50, 2, 50, 0.1), odds.solve(1, 100, 20, 50)) == expected
    assert stop_after(0.2, LONG[solver]) < 1.0


@pytest.mark.serial
@pytest.mark.parametrize("solver", MEDIUM)
def test_other_threads_run_while_a_solver_computes(solver):
    ticks, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    started = time.monotonic()
    MEDIUM[solver]()
    ended = time.monotonic()
    stop.set()
    ticker.join()
    during = [started] + [t for t in ticks if started < t < ended] + [ended]
    # Holding the lock, the solver would keep the ticker still from start to end.
    assert max(b - a for a, b in zip(during, during[1:])) < 0.25 * (ended - started)
    assert len(during) > 20


def test_solvers_in_several_threads_at_once_give_their_own_answers():
    cases = [(0.5, 100, 20, 50, r, 50, 0.1) for r in range(4)] + [(0.2, 100, 20, 50, 2, 50, 0.1)]
    alone = [odds.solve_live(*c) for c in cases]
    offline_alone = odds.solve(0.01, 100, 20, 50)
    results, offline = [None] * len(cases), []

    def run(i):
        results[i] = odds.solve_live(*cases[i])

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(cases))]
    threads.append(threading.Thread(target=lambda: offline.append(odds.solve(0.01, 100, 20, 50))))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == alone
    assert offline == [offline_alone]


def test_the_threaded_searches_from_several_threads_at_once_give_their_own_answers():
    cases = [
        lambda: odds.ceiling(100, 20, 50, [5, 10, 15, 20, 30, 50, 100], 0.1),
        lambda: odds.ceiling(300, 60, 150, [1e6] * 7, 0.1, ["even chance", "dozen"]),
        lambda: odds.best_settings(100, 20, 50, 50, 0.1),
        lambda: odds.best_settings(100, 25, 40, 10, 0.05, max_reset=2),
    ]
    alone = [case() for case in cases]
    results = [None] * len(cases)

    def run(i):
        results[i] = cases[i]()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(cases))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == alone
