"""Exact rational arithmetic for the solvers' tests: the wheel's chances and
the elimination that the plain-Python chains of both sessions solve with."""

from fractions import Fraction

WIN, LOSS = Fraction(24, 37), Fraction(13, 37)  # any two dozens or columns hold 24 of the 37 pockets


def eliminate(rows):
    """Gauss-Jordan elimination of n rows of Fractions, each n coefficients
    and then the right-hand sides: afterwards row i holds, after its first n
    columns, the values of unknown i. The rows are replaced in place."""
    n = len(rows)
    for col in range(n):
        pivot = next(r for r in range(col, n) if rows[r][col] != 0)
        rows[col], rows[pivot] = rows[pivot], rows[col]
        inv = 1 / rows[col][col]
        rows[col] = [v * inv for v in rows[col]]
        for r in range(n):
            if r != col and rows[r][col] != 0:
                f = rows[r][col]
                rows[r] = [a - f * b for a, b in zip(rows[r], rows[col])]
    return rows
