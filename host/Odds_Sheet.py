"""The host's random spin generator: a fair single-zero wheel, seedable for
reproducible runs."""

import random

_rng = random.Random()
_bits = _rng.getrandbits


def seed(value):
    _rng.seed(value)


def spin_wheel():
    # randint(0, 36)'s own draw (6 bits, again while above 36), without its
    # three layers of Python: the same numbers for a seed, in a third of the
    # time, which the analysis's millions of simulated spins are spent on.
    number = _bits(6)
    while number > 36:
        number = _bits(6)
    return number
