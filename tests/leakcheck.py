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


def assert_no_leak(call, *, rounds=3000, warmup=300):
    # A leak of even one object per call adds `rounds` blocks; caches,
    # free lists and interned strings settle during the warm-up.
    for _ in range(warmup):
        call()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        call()
    gc.collect()
    grown = sys.getallocatedblocks() - before
    assert grown < rounds // 10, f"{grown} blocks more after {rounds} calls"
