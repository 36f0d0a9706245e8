"""The process Twin_Tier_Odds.ceiling solves, in plain Python: the bets, the
lattice of smallest chips, the stakes a room allows, and plain value
iteration and plan evaluation over it. The table of bets is the second copy
of kBet in odds/ceiling.hpp; test_odds_ceiling.py's brute-force search keeps
the two equal."""

import math

# name, pockets that win it, chips won per chip staked, chips lost per chip
# staked, which of the table's seven limits holds one position
BETS = [
    ("straight", 1, 35, 1, 0),
    ("split", 2, 17, 1, 1),
    ("street", 3, 11, 1, 2),
    ("corner", 4, 8, 1, 3),
    ("six line", 6, 5, 1, 4),
    ("dozen", 12, 2, 1, 5),
    ("even chance", 18, 1, 1, 6),
    ("two dozens", 24, 1, 2, 5),
]
NAMES = [b[0] for b in BETS]


class Lattice:
    """Rooms 0 .. n - 1 (chips above the loss limit), the start at `room`;
    `most[b]` the largest stake per position of bet b, 0 where it is not
    allowed."""

    def __init__(self, initial_balance, goal, max_loss, limits, chip, bets=None):
        self.initial_balance, self.chip = initial_balance, chip
        self.room = math.floor(round(min(max_loss, initial_balance) / chip, 9))
        self.goal = math.ceil(round(goal / chip, 9))
        self.n = self.room + self.goal
        allowed = set(NAMES if bets is None else bets)
        self.most = [math.floor(round(limits[limit] / chip, 9)) if name in allowed else 0
                     for name, _, _, _, limit in BETS]

    def stakes(self, b, i):
        """The stakes worth weighing of bet b at room i."""
        _, _, pays, risk, _ = BETS[b]
        return range(1, min(self.most[b], i // risk, -(-(self.n - i) // pays)) + 1)

    def actions(self, i):
        return [(b, s) for b in range(len(BETS)) for s in self.stakes(b, i)]

    def rooms(self):
        """The rooms at which a stake is possible."""
        return [i for i in range(1, self.n) if self.actions(i)]

    def balance(self, i):
        return self.initial_balance + (i - self.room) * self.chip

    def room_of(self, balance):
        return round((balance - self.initial_balance) / self.chip) + self.room


def step(b, s, i):
    """Win chance, room after a win, room after a loss."""
    _, pockets, pays, risk, _ = BETS[b]
    return pockets / 37, i + s * pays, i - s * risk


def value_iteration(lattice, tolerance=1e-13):
    """The greatest chance of the goal from every room, by plain Gauss-Seidel
    value iteration from the goal down."""
    n = lattice.n
    value = [0.0] * n + [1.0] * 36
    actions = [lattice.actions(i) for i in range(n)]
    while True:
        change = 0.0
        for i in range(n - 1, 0, -1):
            best = value[i]
            for b, s in actions[i]:
                p, up, down = step(b, s, i)
                v = p * value[up] + (1 - p) * value[down]
                if v > best:
                    best = v
            change = max(change, best - value[i])
            value[i] = best
        if change <= tolerance:
            return value


def evaluate(lattice, plan, won=1.0, per_spin=0.0, end=None, tolerance=1e-15):
    """The values of a plan ({room: (bet index, stake)}), by sweeps until they
    settle: with the defaults the chance of the goal; `per_spin` 1 and `won`
    0 the expected spins; `end(room)` a value at every end."""
    n = lattice.n
    end = end or (lambda i: won if i >= n else 0.0)
    value = [end(i) for i in range(n + 36)]
    for sweep in range(100_000):
        change = 0.0
        order = range(1, n) if sweep % 2 == 0 else range(n - 1, 0, -1)
        for i in order:
            if i not in plan:
                continue
            p, up, down = step(*plan[i], i)
            v = per_spin + p * value[up] + (1 - p) * value[down]
            change = max(change, abs(v - value[i]))
            value[i] = v
        if change <= tolerance * max(1.0, max(map(abs, value))):
            return value
    raise AssertionError("the plan's values did not settle")
