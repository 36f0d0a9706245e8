"""The plan behind the ceiling of any staking plan, as a player reads it: a
few lines of which bet and stake by range of balance, and a chart of the
stake by balance, coloured by bet.

The plan is `Twin_Tier_Odds.ceiling(...)["plan"]`: a (balance, bet, stake per
position) tuple for every balance the plan can reach, in increasing balance.
Nothing here solves anything; it only reads the plan it is handed.
"""

import dataclasses
import itertools
import math

WIDTH = 80
MOST_LINES = 3

# Each bet's positions and what one chip on each position wins net.
_BETS = {
    "straight": (1, 35),
    "split": (1, 17),
    "street": (1, 11),
    "corner": (1, 8),
    "six line": (1, 5),
    "dozen": (1, 2),
    "even chance": (1, 1),
    "two dozens": (2, 1),  # one of the two pays 3 for 1, the other stake is lost
}
ORDER = tuple(_BETS)

_GOAL, _ALL, _LIMIT = "goal", "all", "limit"
# Which of the table's seven limits each bet's stake per position is held to.
_LIMIT_OF = dict(zip(ORDER, (0, 1, 2, 3, 4, 5, 6, 5)))


@dataclasses.dataclass(frozen=True)
class Segment:
    """A line of the summary: the plan's balances from `low` to `high` (all
    those not in another segment where `otherwise`), the bets placed there,
    and the stake and its kind at each of those balances."""

    low: float
    high: float
    bets: tuple  # in ORDER
    stakes: tuple  # the stake per position at each balance, as amounts
    kinds: tuple  # _GOAL, _ALL, _LIMIT or None at each balance
    otherwise: bool = False


def _chips(amount, chip):
    # As the solver counts them: the quotient rounded to nine digits first.
    return round(amount / chip, 9)


def _kinds(plan, initial_balance, goal, max_loss, chip, limits):
    """For each entry of the plan: _GOAL where the stake is the least that a
    win takes to the goal, _ALL where it is all that the loss limit leaves
    (and that does not reach the goal), _LIMIT where it is neither and the
    table's limit for the bet, else None."""
    room = math.floor(_chips(min(max_loss, initial_balance), chip))
    target = room + math.ceil(_chips(goal, chip))
    kinds = []
    for balance, bet, stake in plan:
        positions, wins = _BETS[bet]
        above = room + round(_chips(balance - initial_balance, chip))
        k = round(_chips(stake, chip))
        need = -(-(target - above) // wins)
        most = above // positions
        if k == need and need <= most:
            kinds.append(_GOAL)
        elif k == most < need:
            kinds.append(_ALL)
        elif limits is not None and k == math.floor(_chips(limits[_LIMIT_OF[bet]], chip)):
            kinds.append(_LIMIT)
        else:
            kinds.append(None)
    return kinds


def _segment(entries, otherwise=False):
    balances = [e[0][0] for e in entries]
    used = {e[0][1] for e in entries}
    return Segment(min(balances), max(balances), tuple(b for b in ORDER if b in used),
                   tuple(e[0][2] for e in entries), tuple(e[1] for e in entries), otherwise)


def _runs(entries, key):
    runs = []
    for entry in entries:
        if runs and key(runs[-1][-1]) == key(entry):
            runs[-1].append(entry)
        else:
            runs.append([entry])
    return runs


def _cost(segments):
    # What a player must choose among at a balance (bets, and kinds of stake), summed over the balances.
    return sum((len(s.bets) + len(set(s.kinds))) * len(s.kinds) for s in segments)


# Cuts between ranges are tried at this many places at most, so that a plan
# of thousands of balances is summed up at once.
MOST_CUTS = 120


def _contiguous(entries):
    """The split of the plan into at most MOST_LINES ranges of balance that
    leaves the player the least to choose among."""
    runs = _runs(entries, lambda e: (e[0][1], e[1]))
    edges = list(itertools.accumulate(len(r) for r in runs))[:-1]
    if len(edges) > MOST_CUTS:
        edges = [edges[round(i * (len(edges) - 1) / (MOST_CUTS - 1))] for i in range(MOST_CUTS)]
    keys = [*ORDER, _GOAL, _ALL, _LIMIT, None]
    seen = [[0] * len(keys)]
    for e in entries:
        row = list(seen[-1])
        row[keys.index(e[0][1])] += 1
        row[keys.index(e[1])] += 1
        seen.append(row)

    def cost(a, b):
        return (b - a) * sum(1 for x, y in zip(seen[a], seen[b]) if y > x)

    n = len(entries)
    best = (cost(0, n), ())
    for i, cut in enumerate(edges):
        best = min(best, (cost(0, cut) + cost(cut, n), (cut,)))
        for later in edges[i + 1:]:
            best = min(best, (cost(0, cut) + cost(cut, later) + cost(later, n), (cut, later)))
    bounds = (0, *best[1], n)
    return [_segment(entries[a:b]) for a, b in zip(bounds, bounds[1:])]


def _with_otherwise(entries):
    """The largest one or two runs of one bet on lines of their own, in
    balance order, and every other balance on an "otherwise" line."""
    runs = _runs(entries, lambda e: e[0][1])
    options = []
    by_size = sorted(range(len(runs)), key=lambda i: -len(runs[i]))
    for keep in range(1, MOST_LINES):
        kept = sorted(by_size[:keep])
        rest = [e for i, run in enumerate(runs) if i not in kept for e in run]
        if rest:
            options.append([_segment(runs[i]) for i in kept] + [_segment(rest, otherwise=True)])
    return min(options, key=_cost)


def segments(plan, initial_balance, goal, max_loss, smallest_chip, limits=None):
    """The plan in at most three segments: one per run of one bet where there
    are no more runs than that, else the grouping that leaves a player the
    least to choose among at a balance."""
    if not plan:
        return []
    entries = list(zip(plan, _kinds(plan, initial_balance, goal, max_loss, smallest_chip, limits)))
    by_bet = _runs(entries, lambda e: e[0][1])
    if len(by_bet) == 1:
        # One bet: ranges by the kind of stake tell more.
        return _contiguous(entries)
    if len(by_bet) <= MOST_LINES:
        return [_segment(run) for run in by_bet]
    return min((_contiguous(entries), _with_otherwise(entries)), key=_cost)


def _amount(x):
    # The shortest text that reads back as the same float: fixed-point below 1e16.
    text = repr(float(x))
    return text.removesuffix(".0")


def _bets_words(bets):
    """The bets named, and, where all but one or two are placed, those left out."""
    listed = ", ".join(bets[:-1]) + " or " + bets[-1] if len(bets) > 1 else bets[0]
    left = [b for b in ORDER if b not in bets]
    if not left:
        return [listed, "any bet"]
    if len(left) <= 2 and len(bets) > 2:
        return [listed, "every bet but " + " and ".join(left)]
    return [listed]


_VERBAL = {
    _GOAL: ["stake just what a win needs to reach the goal", "stake what reaches the goal"],
    _ALL: ["stake all you may still lose before the loss limit", "stake all you may lose"],
    _LIMIT: ["stake the table's limit for the bet", "stake the table's limit"],
}
_SHORT = {_GOAL: "stake to the goal", _ALL: "stake all you may lose", _LIMIT: "stake the table's limit"}


def _stakes(stakes, each):
    low, high = min(stakes), max(stakes)
    return f"{_amount(low)}{each}" if low == high else f"{_amount(low)}-{_amount(high)}{each}"


def _stake_words(segment):
    """What the stake is, most telling first; the last, the range of stakes,
    is true of every segment."""
    each = " each" if segment.bets == ("two dozens",) else ""
    kinds = set(segment.kinds)
    words = []
    if len(kinds) == 1 and None not in kinds:
        words += _VERBAL[kinds.pop()]
    elif kinds == {_GOAL, _ALL}:
        words += ["stake what reaches the goal, or all you may still lose if less",
                  "stake what reaches the goal, or all you may lose"]
    else:
        # Where words hold for a third of the balances or more: which, and how many.
        told = [({k}, _SHORT[k]) for k in (_GOAL, _ALL, _LIMIT) if k in kinds]
        if {_GOAL, _ALL} <= kinds:
            told.append(({_GOAL, _ALL}, "stake to the goal or all you may lose"))
        n = len(segment.kinds)
        for group, what in sorted(told, key=lambda t: -sum(k in t[0] for k in segment.kinds)):
            many = sum(k in group for k in segment.kinds)
            if 3 * many >= n:
                rest = [s for s, kind in zip(segment.stakes, segment.kinds) if kind not in group]
                words += [f"{what} at {many} of {n}, else {_stakes(rest, each)}"]
    return [*words, "stake " + _stakes(segment.stakes, each)]


def _range_words(segment):
    if segment.otherwise:
        return ["otherwise"]
    if segment.low == segment.high:
        return [f"balance {_amount(segment.low)}", _amount(segment.low)]
    return [f"balance {_amount(segment.low)} to {_amount(segment.high)}",
            f"{_amount(segment.low)} to {_amount(segment.high)}", f"{_amount(segment.low)}-{_amount(segment.high)}"]


def _line(segment, width):
    # The most telling stake that fits, the words around it shortened first.
    tried = None
    for stake in _stake_words(segment):
        for where in _range_words(segment):
            for bets in _bets_words(segment.bets):
                tried = f"{where}: {bets}, {stake}"
                if len(tried) <= width:
                    return tried
    # Balances of fourteen digits leave room for the bets alone.
    for where in _range_words(segment):
        for bets in _bets_words(segment.bets):
            if len(f"{where}: {bets}") <= width:
                return f"{where}: {bets}"
    return tried


def summary(plan, initial_balance, goal, max_loss, smallest_chip, limits=None, width=WIDTH):
    """At most three lines of at most `width` columns: which bet, and what
    stake, the plan places by range of balance. The arguments after the plan
    are those the plan's `ceiling` call was given; without the limits, no
    stake is called the table's limit."""
    if not plan:
        return ["no stake is possible: the session ends at once"]
    return [_line(s, width) for s in segments(plan, initial_balance, goal, max_loss, smallest_chip, limits)]


# One colour per bet, the same in every chart.
COLOURS = dict(zip(ORDER, ("#d62728", "#ff7f0e", "#bcbd22", "#2ca02c", "#17becf", "#1f77b4", "#9467bd", "#000000")))


def draw(ax, plan, initial_balance=None, goal=None, max_loss=None, title=None):
    """The stake per position by balance on a matplotlib Axes, a colour per
    bet with a legend; the loss limit, the start and the goal as dashed
    lines where given."""
    for bet in ORDER:
        points = [(b, s) for b, name, s in plan if name == bet]
        if points:
            xs, ys = zip(*points)
            ax.scatter(xs, ys, s=12, color=COLOURS[bet], label=bet, zorder=3)
    if initial_balance is not None:
        if max_loss is not None:
            ax.axvline(initial_balance - min(max_loss, initial_balance), color="red", linestyle="--", linewidth=1,
                       label="loss limit")
        ax.axvline(initial_balance, color="grey", linestyle="--", linewidth=1, label="start")
        if goal is not None:
            ax.axvline(initial_balance + goal, color="green", linestyle="--", linewidth=1, label="goal")
    ax.set_xlabel("balance")
    ax.set_ylabel("stake per position")
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    if title:
        ax.set_title(title)
    if plan:
        ax.legend(loc="best", fontsize="small")
    return ax
