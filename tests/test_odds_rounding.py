"""The exact solver's native round(x, 9) and its copy of the simulated table's
halving against Python's own, bit for bit, over millions of doubles grouped
by what makes them hard."""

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
rng = random.Random(20251105)


def exact_ties():
    # x * 1e9 is exactly halfway between two integers only for odd multiples of 2 ** -10.
    small = [(2 * k + 1) / 1024 for k in range(N // 4)]
    large = [(2 * rng.randrange(1 << 31) + 1) / 1024 for _ in range(N // 4)]
    return signed(small + large)


def near_ties():
    # The doubles nearest to d.ddddddddd5, and their neighbours.
    small = [(2 * k + 1) / 2e9 for k in range(N // 6)]
    large = [(2 * rng.randrange(10**15) + 1) / 2e9 for _ in range(N // 6)]
    return signed(neighbours(small + large))


def nanos():
    # Values that already have nine decimals, and their neighbours.
    return signed(neighbours([rng.randrange(10**15) / 1e9 for _ in range(N // 6)]))


def large():
    # Where x * 1e9 no longer fits the fast path, up to where every double is whole.
    return signed([math.ldexp(1 + rng.random(), rng.randrange(20, 56)) for _ in range(N // 2)])


def tiny():
    out = [math.ldexp(rng.random(), rng.randrange(-1080, -30)) for _ in range(N // 4)]
    out += [5e-10 + rng.uniform(-1e-22, 1e-22) for _ in range(N // 4)]
    return signed(out) + [0.0, -0.0, 5e-324, -5e-324]


def quotients():
    # What the halving divides: a quarter of a stake in cents by a chip.
    chips = [0.01, 0.05, 0.1, 0.2, 0.25, 0.5, 1, 2.5, 5, 25, 100, 0.3, 0.7, 1.1]
    return [rng.randrange(1, 10**7) / 100 / 4 / rng.choice(chips) for _ in range(N)]


def any_bits():
    return list(array("d", rng.randbytes(8 * N)))


def special():
    return [math.inf, -math.inf, math.nan, -math.nan, 1.7976931348623157e308, -1.7976931348623157e308,
            2.0**22, 2.0**52, 2.0**53, 4503599.627370496, 4194303.9999999995, 2.0 / 0.1, 1.0000000005]


FAMILIES = [exact_ties, near_ties, nanos, large, tiny, quotients, any_bits, special]


@pytest.mark.slow
@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.__name__)
def test_native_round_to_nine_digits_matches_python_bit_for_bit(family):
    values = array("d", family())
    got = probe.round_nanos(values)
    expected = array("d", (round(v, 9) for v in values))
    if got.tobytes() != expected.tobytes():
        wrong = differing(values, got, expected)
        pytest.fail(f"{len(wrong)} of {len(values)} differ, e.g. (value, native, Python): {wrong[:5]}")


def halving_cases():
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
    amounts, steps = halving_cases()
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
