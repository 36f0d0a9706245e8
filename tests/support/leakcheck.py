"""Reference-leak check: a call repeated many times must not grow the
interpreter's count of allocated blocks beyond noise."""

import gc
import sys


def expect(exc_type, fn, *args, **kwargs):
    """A call that must raise `exc_type`, for leak checks of error paths."""

    def call():
        try:
            fn(*args, **kwargs)
        except exc_type:
            return
        raise AssertionError(f"{fn!r} did not raise {exc_type.__name__}")

    return call


def assert_no_leak(call, *, rounds=3000, warmup=300, limit=None):
    """Fails when `rounds` calls grow the allocated blocks by `limit` (a
    tenth of `rounds` unless given) or more, twice running.

    A leak of even one object per call adds `rounds` blocks in every window
    of `rounds` calls. Caches, free lists and interned strings settle during
    the warm-up, and what still settles after it does not repeat: a window
    over the limit is measured once more, and only a second one over it
    counts as a leak."""
    limit = rounds // 10 if limit is None else limit
    for _ in range(warmup):
        call()
    grown = []
    for _ in range(2):
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(rounds):
            call()
        gc.collect()
        grown.append(sys.getallocatedblocks() - before)
        if grown[-1] < limit:
            return
    raise AssertionError(f"{grown} blocks more in two runs of {rounds} calls")
