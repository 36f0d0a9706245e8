"""The analysis's simulated estimates: the chance of reaching the goal over
RUNS sessions of the offline game, and the search of the table's chips for
the base unit of the highest estimate, as Twin_Tier_Percentage and
Twin_Tier_Optimal_Base_Unit make them.

Each session is one call of the module's own Twin_Tier_Simulator, so that
between calls the main job can look at the clock and say how far a long
estimate has come; the module's namespace is left as it is. With the same
wheel the count is the one Twin_Tier_Percentage gives.
"""

import time

import Twin_Tier
from demo import figures

RUNS = 10_000  # sessions behind each estimate
PROGRESS_EVERY = 5.0  # seconds between the progress lines of a long estimate
CHECK = 250  # sessions between looks at the clock
REACHED = "yes"  # what the simulator answers for a session that reached the goal


class Progress:
    """Says every PROGRESS_EVERY seconds how far an estimate has come, so a
    long one is never silent and a quick one prints nothing more."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.inline = False  # a line waits for its figure
        self.told = False

    def start(self):
        self.told = False
        self.started = self.last = time.monotonic()

    def look(self, count):
        if time.monotonic() - self.last >= PROGRESS_EVERY:
            self.last = time.monotonic()
            start = "\n" if self.inline and not self.told else ""
            print(f"{start}{self.prefix}     ... {count:,} of {RUNS:,} sessions simulated "
                  f"({self.last - self.started:.0f} s)", flush=True)
            self.told = True


def percentage(stakes, progress):
    """The share of RUNS simulated sessions of `stakes` that reach the goal, in percent."""
    simulate = Twin_Tier.Twin_Tier_Simulator
    progress.start()
    reached = done = 0
    while done < RUNS:
        chunk = min(CHECK, RUNS - done)
        for _ in range(chunk):
            reached += simulate(*stakes) == REACHED
        done += chunk
        progress.look(done)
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
