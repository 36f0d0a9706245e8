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
    # A leak of even one object per call adds `rounds` blocks; caches,
    # free lists and interned strings settle during the warm-up. `limit`
    # (default a tenth of `rounds`) is the growth taken for noise.
    for _ in range(warmup):
        call()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(rounds):
        call()
    gc.collect()
    grown = sys.getallocatedblocks() - before
    limit = rounds // 10 if limit is None else limit
    assert grown < limit, f"{grown} blocks more after {rounds} calls"
