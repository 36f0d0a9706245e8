"""The native round(x, 2) of the offline analysis against Python's own round,
bit for bit, over millions of doubles grouped by what makes them hard."""

import math
import random
from array import array

import pytest

from support.doubles import differing, neighbours, signed

probe = pytest.importorskip(
    "_twin_tier_probe", reason="the probe module is built only with TT_TEST_PROBES=ON (bin/test sets it)"
)

N = 1_000_000
rng = random.Random(20240605)


def exact_ties():
    # x * 100 is exactly halfway between two integers only for odd multiples of 1/8.
    small = [(2 * k + 1) / 8 for k in range(N // 4)]
    large = [(2 * rng.randrange(1 << 50) + 1) / 8 for _ in range(N // 4)]
    return signed(small + large)


def near_ties():
    # The doubles nearest to d.dd5, such as 2.675, which lies just below its tie.
    small = [(2 * k + 1) / 200 for k in range(N // 6)]
    large = [(2 * rng.randrange(10**15) + 1) / 200 for _ in range(N // 6)]
    return signed(neighbours(small + large))


def cents():
    # Values that already have two decimals, and their neighbours.
    return signed(neighbours([rng.randrange(10**12) / 100 for _ in range(N // 6)]))


def large():
    # Where x * 100 no longer fits the fast path, up to where every double is whole.
    out = []
    for _ in range(N // 2):
        exponent = rng.randrange(44, 56)
        out.append(math.ldexp(1 + rng.random(), exponent))
    return signed(out)


def tiny():
    # Subnormals, the smallest normals and the neighbourhood of 0.005.
    out = [math.ldexp(rng.random(), rng.randrange(-1080, -990)) for _ in range(N // 4)]
    out += [0.005 + rng.uniform(-1e-15, 1e-15) for _ in range(N // 4)]
    return signed(out) + [0.0, -0.0, 5e-324, -5e-324]


def any_bits():
    # Every exponent, NaNs and infinities included.
    return list(array("d", rng.randbytes(8 * N)))


def special():
    return [math.inf, -math.inf, math.nan, -math.nan, 1.7976931348623157e308, -1.7976931348623157e308,
            2.0**45, 2.0**53, 2.0**52 - 0.5, 4503599627370.495, 35184372088832.005]


FAMILIES = [exact_ties, near_ties, cents, large, tiny, any_bits, special]


@pytest.mark.slow
@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.__name__)
def test_native_round_matches_python_bit_for_bit(family):
    values = array("d", family())
    got = probe.round_cents(values)
    expected = array("d", (round(v, 2) for v in values))
    if got.tobytes() != expected.tobytes():
        wrong = differing(values, got, expected)
        pytest.fail(f"{len(wrong)} of {len(values)} differ, e.g. (value, native, Python): {wrong[:5]}")


def test_probe_refuses_a_buffer_that_is_not_doubles():
    with pytest.raises(TypeError, match="buffer of doubles"):
        probe.round_cents(array("f", [0.5]))
