"""What the benchmarks time with."""

import time


def best_of(repeat, fn):
    """The shortest of `repeat` runs of `fn`, in seconds."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
