"""The host's random spin generator: a fair single-zero wheel, seedable for
reproducible runs."""

import random

_rng = random.Random()


def seed(value):
    _rng.seed(value)


def spin_wheel():
    return _rng.randint(0, 36)
