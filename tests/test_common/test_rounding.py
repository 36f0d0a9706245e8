"""The native roundings against Python's own round, bit for bit, over
millions of doubles grouped by what makes them hard: round(x, 2) of the
offline analysis, round(x, 9) of the exact solver, and the solver's copy of
the simulated table's halving."""

import dataclasses
import math
import random
import struct
from array import array

import pytest

import Spin_Pilot
from support.doubles import differing, neighbours, signed

probe = pytest.importorskip(
    "_twin_tier_probe", reason="the probe module is built only with TT_TEST_PROBES=ON (bin/test sets it)"
)

N = 1_000_000


@dataclasses.dataclass(frozen=True)
class Rounding:
    """One native rounding and where its hard doubles lie. Each has a stream
    of its own, drawn from in the order its cases run."""

    name: str
    digits: int
    native: str  # the probe's function
    rng: random.Random
    tie_range: int  # how many odd multiples of the exact ties' step to draw from
    rounded_range: int  # ... and of the values that already have `digits` decimals
    large_exponents: tuple
    exponent_first: bool  # the order of the two draws fixes which doubles the seed gives
    tiny_exponents: tuple
    tie_near_zero: float
    tie_spread: float
    special: tuple
    families: tuple = ()


def exact_ties(r):
    # x * 10**digits is exactly halfway between two integers only for odd
    # multiples of 2 ** -(digits + 1).
    step = 2 ** (r.digits + 1)
    small = [(2 * k + 1) / step for k in range(N // 4)]
    large = [(2 * r.rng.randrange(r.tie_range) + 1) / step for _ in range(N // 4)]
    return signed(small + large)


def near_ties(r):
    # The doubles nearest to the decimal ties, such as 2.675 for two digits,
    # which lies just below its tie; and their neighbours.
    twice = 2 * 10**r.digits
    small = [(2 * k + 1) / twice for k in range(N // 6)]
    large = [(2 * r.rng.randrange(10**15) + 1) / twice for _ in range(N // 6)]
    return signed(neighbours(small + large))


def rounded(r):
    # Values that already have `digits` decimals, and their neighbours.
    return signed(neighbours([r.rng.randrange(r.rounded_range) / 10**r.digits for _ in range(N // 6)]))


def large(r):
    # Where x * 10**digits no longer fits the fast path, up to where every double is whole.
    out = []
    for _ in range(N // 2):
        if r.exponent_first:
            exponent = r.rng.randrange(*r.large_exponents)
            mantissa = 1 + r.rng.random()
        else:
            mantissa = 1 + r.rng.random()
            exponent = r.rng.randrange(*r.large_exponents)
        out.append(math.ldexp(mantissa, exponent))
    return signed(out)


def tiny(r):
    # Subnormals, the smallest normals and the neighbourhood of the tie nearest 0.
    out = [math.ldexp(r.rng.random(), r.rng.randrange(*r.tiny_exponents)) for _ in range(N // 4)]
    out += [r.tie_near_zero + r.rng.uniform(-r.tie_spread, r.tie_spread) for _ in range(N // 4)]
    return signed(out) + [0.0, -0.0, 5e-324, -5e-324]


def quotients(r):
    # What the halving divides: a quarter of a stake in cents by a chip.
    chips = [0.01, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2.5, 5, 25, 100, 0.3, 0.7, 1.1]
    return [r.rng.randrange(1, 10**7) / 100 / 4 / r.rng.choice(chips) for _ in range(N)]


def any_bits(r):
    # Every exponent, NaNs and infinities included.
    return list(array("d", r.rng.randbytes(8 * N)))


def special(r):
    return [math.inf, -math.inf, math.nan, -math.nan, 1.7976931348623157e308, -1.7976931348623157e308,
            *r.special]


CENTS = Rounding(
    name="cents", digits=2, native="round_cents", rng=random.Random(20240605),
    tie_range=1 << 50, rounded_range=10**12, large_exponents=(44, 56), exponent_first=True,
    tiny_exponents=(-1080, -990), tie_near_zero=0.005, tie_spread=1e-15,
    special=(2.0**45, 2.0**53, 2.0**52 - 0.5, 4503599627370.495, 35184372088832.005),
    families=(exact_ties, near_ties, rounded, large, tiny, any_bits, special),
)
NANOS = Rounding(
    name="nanos", digits=9, native="round_nanos", rng=random.Random(20251105),
    tie_range=1 << 31, rounded_range=10**15, large_exponents=(20, 56), exponent_first=False,
    tiny_exponents=(-1080, -30), tie_near_zero=5e-10, tie_spread=1e-22,
    special=(2.0**22, 2.0**52, 2.0**53, 4503599.627370496, 4194303.9999999995, 2.0 / 0.1, 1.0000000005),
    families=(exact_ties, near_ties, rounded, large, tiny, quotients, any_bits, special),
)
ROUNDINGS = [CENTS, NANOS]


@pytest.mark.slow
@pytest.mark.parametrize("rounding,family", [
    pytest.param(r, f, id=f"{r.name}-{f.__name__}") for r in ROUNDINGS for f in r.families
])
def test_native_round_matches_python_bit_for_bit(rounding, family):
    values = array("d", family(rounding))
    got = getattr(probe, rounding.native)(values)
    expected = array("d", (round(v, rounding.digits) for v in values))
    if got.tobytes() != expected.tobytes():
        wrong = differing(values, got, expected)
        pytest.fail(f"{len(wrong)} of {len(values)} differ, e.g. (value, native, Python): {wrong[:5]}")


@pytest.mark.parametrize("rounding", ROUNDINGS, ids=lambda r: r.name)
def test_probe_refuses_a_buffer_that_is_not_doubles(rounding):
    with pytest.raises(TypeError, match="buffer of doubles"):
        getattr(probe, rounding.native)(array("f", [0.5]))


def halving_cases(rng):
    """(amount, chip) pairs: quarters of stakes in cents over the chips of every
    simulated table, then arbitrary doubles, with the pairs that make
    math.ceil raise."""
    chips = sorted({c for casino in Spin_Pilot.TABLES.values() for table in casino.values()
                    for per_currency in table["chips"].values() for c in per_currency})
    amounts, steps = [], []
    for _ in range(N // 2):
        amounts.append(rng.randrange(0, 10**7) / 100 / 4)
        steps.append(rng.choice(chips))
    for _ in range(N // 4):
        amounts.append(math.ldexp(rng.random(), rng.randrange(-40, 40)))
        steps.append(math.ldexp(rng.random() + 0.01, rng.randrange(-20, 20)))
    amounts += [1.0, 1.0, math.inf, 0.0, 1e13]
    steps += [5e-324, 1e-320, 1.0, 0.1, 1e-300]
    return amounts, steps


@pytest.mark.slow
def test_native_halving_matches_the_simulated_table_bit_for_bit():
    amounts, steps = halving_cases(NANOS.rng)
    got = probe.nearest_upper_multiple(array("d", amounts), array("d", steps))
    wrong, raising = [], 0
    for amount, step, native in zip(amounts, steps, got):
        try:
            expected = Spin_Pilot.nearest_upper_multiple(amount, step)
        except (OverflowError, ValueError):
            raising += 1
            if not math.isnan(native):
                wrong.append((amount, step, native, "raises"))
            continue
        if struct.pack("d", native) != struct.pack("d", float(expected)):
            wrong.append((amount, step, native, expected))
    assert raising >= 3  # the infinite quotients are among the cases
    assert not wrong, f"{len(wrong)} of {len(amounts)} differ, e.g. (amount, chip, native, table): {wrong[:5]}"
