"""The analysis's simulated estimates: the chance of reaching the goal over
RUNS sessions of the offline game, and the search of the table's chips for
the base unit of the highest estimate, as Twin_Tier_Percentage and
Twin_Tier_Optimal_Base_Unit make them.

Each session is one call of the module's own Twin_Tier_Simulator on the
main thread, where Ctrl+C reaches it; the module's namespace is left as it
is. With the same wheel the count is the one Twin_Tier_Percentage gives.
A thread says how far a long estimate has come, even while one session of
a huge balance runs for minutes: the simulator calls the wheel's Python
every spin, so the thread gets the interpreter meanwhile.

Before the first session, `forecast` says how long the estimates will
take: their expected spins (exact, or extrapolated from smaller sessions
of the same game where the exact chain is too large) times the cost of a
spin measured here.
"""

import dataclasses
import math
import time

import Twin_Tier
import Twin_Tier_Odds
from demo import figures

RUNS = 10_000  # sessions behind each estimate
PROGRESS_EVERY = 5.0  # seconds between the progress lines of a long estimate
REACHED = "yes"  # what the simulator answers for a session that reached the goal
# Sessions of the game that the cost of a spin is measured on, and its
# exact expected spins; measured for about CALIBRATE_SECONDS.
CALIBRATION = (1, 10_000, 2_000, 5_000)
CALIBRATE_SECONDS = 0.3
# Where a chain is too large to solve, its expected spins are extrapolated
# from two smaller sessions of the same game, this many base units between
# the loss limit and the goal; a power law through them overshoots a little
# (the growth slows with the size), which errs on the side of waiting less.
SCALED_UNITS = (7_000, 21_000)


class Progress:
    """Says every PROGRESS_EVERY seconds how far an estimate has come, so a
    long one is never silent and a quick one prints nothing more."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.inline = False  # a line waits for its figure
        self.told = False
        self.count = 0

    def running(self):
        """While the block runs, a line every PROGRESS_EVERY seconds with the
        sessions done so far."""
        self.told, self.count = False, 0

        def say(seconds):
            start = "\n" if self.inline and not self.told else ""
            print(f"{start}{self.prefix}     ... {self.count:,} of {RUNS:,} sessions simulated, {seconds:.0f} s so far",
                  flush=True)
            self.told = True

        return figures.ticking(say, PROGRESS_EVERY)


def percentage(stakes, progress):
    """The share of RUNS simulated sessions of `stakes` that reach the goal, in percent."""
    simulate = Twin_Tier.Twin_Tier_Simulator
    reached = 0
    with progress.running():
        for done in range(1, RUNS + 1):
            reached += simulate(*stakes) == REACHED
            progress.count = done
    # The count times 100 is exact; one division gives the float nearest the percentage.
    return reached * 100 / RUNS


def search(game, progress, told):
    """The estimate of every chip the search takes (the others are 0.0), in
    the table's order, and its pick: the first chip of the highest estimate.
    `told(position, chip, estimate)` is called once per chip, with None
    for one not taken, and before each estimate with ... (Ellipsis)."""
    estimates = []
    for position, chip in enumerate(game.table.chips, 1):
        if figures.admissible(chip, game):
            told(position, chip, ...)
            estimate = percentage((chip, game.balance, game.goal, game.max_loss), progress)
        else:
            estimate = None
        told(position, chip, estimate)
        estimates.append(0.0 if estimate is None else estimate)
    best = max(estimates)
    return estimates, game.table.chips[estimates.index(best)], best


# ---- How long the estimates will take. ----


def spin_cost():
    """Seconds a simulated spin takes here, measured on sessions whose
    expected spins are known exactly."""
    spins = Twin_Tier_Odds.solve(*CALIBRATION)["expected_spins"]
    simulate = Twin_Tier.Twin_Tier_Simulator
    sessions, started = 0, time.perf_counter()
    while (elapsed := time.perf_counter() - started) < CALIBRATE_SECONDS or sessions < 10:
        simulate(*CALIBRATION)
        sessions += 1
    return elapsed / (sessions * spins)


def expected_spins(stakes, exact=None, tried=False):
    """The expected spins of one offline session of `stakes`, and whether
    that figure is exact: `exact` (the solved chain) where given, else the
    solver's unless `tried` already, else extrapolated from SCALED_UNITS;
    None where not even the smaller sessions solve."""
    if exact is not None:
        return exact["expected_spins"], True
    base_unit, balance, goal, max_loss = stakes
    units = (goal + max_loss) / base_unit
    if not tried or units <= SCALED_UNITS[-1]:
        try:
            return Twin_Tier_Odds.solve(*stakes)["expected_spins"], True
        except ValueError:
            if units <= SCALED_UNITS[-1]:
                return None, False
    small, large = SCALED_UNITS
    found = []
    for n in SCALED_UNITS:
        shrink = units / n
        try:
            found.append(Twin_Tier_Odds.solve(base_unit, balance / shrink, goal / shrink, max_loss / shrink)
                         ["expected_spins"])
        except ValueError:
            return None, False
    if min(found) <= 0:
        return found[-1], False
    power = math.log(found[1] / found[0]) / math.log(large / small)
    return found[1] * (units / large) ** power, False


@dataclasses.dataclass(frozen=True)
class Forecast:
    estimates: int  # how many of RUNS sessions each
    spins: float | None  # in all; None: not told, a session too large even to extrapolate
    extrapolated: int  # of the estimates, how many have their spins extrapolated
    spin_cost: float  # seconds

    @property
    def seconds(self):
        return None if self.spins is None else self.spins * self.spin_cost


def forecast(game, chips):
    """How long the session's estimate and the search's will take."""
    own = next((c for c in chips if c.base_unit == game.base_unit and c.admissible), None)
    stakes = [(game.stakes, own and own.exact, own is not None)]
    stakes += [((c.base_unit, game.balance, game.goal, game.max_loss), c.exact, True) for c in chips if c.admissible]
    spins = [expected_spins(*s) for s in stakes]
    total = None if any(n is None for n, _ in spins) else RUNS * sum(n for n, _ in spins)
    return Forecast(len(spins), total, sum(not exact for _, exact in spins), spin_cost())


def duration(seconds):
    """A length of time as a player reads it, rounded."""
    for unit, length in (("years", 365.25 * 86400), ("days", 86400), ("hours", 3600), ("minutes", 60)):
        if seconds >= 2 * length:
            return f"{seconds / length:,.0f} {unit}"
    return f"{max(1, round(seconds))} s"
