"""Doubles for the tests that hold a native rounding to Python's bit for bit."""

import math
import struct


def signed(values):
    """Each value and its negation."""
    return [v for x in values for v in (x, -x)]


def neighbours(values):
    """Each value and the doubles just below and above it."""
    return [v for x in values for v in (math.nextafter(x, -math.inf), x, math.nextafter(x, math.inf))]


def differing(values, got, expected):
    """(value, native, Python) wherever the two results differ in any bit."""
    return [(v, g, e) for v, g, e in zip(values, got, expected) if struct.pack("d", g) != struct.pack("d", e)]
