"""Every exact figure of a run, each solved once and handed on: the live
chain of the session, the strategy's settings over one candidate set
(best_settings) and the verdict drawn from them, the two ceilings, and per
chip of the table the exact odds of the offline game and of the live
session. The heat map's grid is solved here too, on the analysis's threads.

Nothing is kept between calls: `for_session` and `for_chips` give frozen
objects that main passes to the steps.
"""

import _thread
import concurrent.futures
import contextlib
import dataclasses
import math
import os
import threading
import time

import Twin_Tier_Odds
from demo import text

MAX_RESET = 5
# Beyond this many balances of the smallest chip between the loss limit and
# the goal the advice is not solved, and no setting's chain beyond this many
# states. The work grows faster than the balances (the ceiling's passes
# weigh every stake at every balance, and take more passes on a longer
# lattice): a tenth of the bound takes about a second, the bound itself some
# tens of seconds on a busy machine. So past ANNOUNCE_FROM balances a line
# says what is being solved before the work starts.
MOST_BALANCES = 20_000
MOST_STATES = 200_000
ANNOUNCE_FROM = 2_000
# A live chain or a chip's takes seconds only near the solver's bound of
# states, far past this many balances.
ANNOUNCE_LIVE_FROM = 20_000
# The host's page takes a reset limit of at least 1 (its input has min="1").
PAGE_SMALLEST_RESET = 1
PROGRESS_EVERY = 5.0  # seconds between the progress lines of long work
# A figure below this many percent prints as 0.00%: no goal is reached at that.
SHOWN = 0.005
GRID = 12  # goals by loss limits, in round steps, the session's own among them
GRID_STATES = 200_000  # another cell beyond this is drawn as missing: the chart stays quick
NICE = (1, 2, 2.5, 5)  # the steps of the grid, times a power of ten


def solver_threads():
    """How many threads the main job solves side by side on."""
    return min(8, os.cpu_count() or 1)


@contextlib.contextmanager
def ticking(say, every=None):
    """Calls `say(seconds so far)` every `every` seconds (PROGRESS_EVERY) on a
    thread while the block runs on this one, where Ctrl+C reaches it. The
    native work releases the interpreter, or calls Python often enough for
    the thread to get it. Output that cannot be written (a reader gone)
    stops the block, as Ctrl+C would, and is raised here in its place: an
    hour of work nobody reads is not finished."""
    every = PROGRESS_EVERY if every is None else every
    started = time.monotonic()
    stop = threading.Event()
    failed = []

    def tell():
        while not stop.wait(every):
            try:
                say(time.monotonic() - started)
            except (OSError, ValueError) as e:
                failed.append(e)
                if not stop.is_set():
                    _thread.interrupt_main()
                return

    ticker = threading.Thread(target=tell, name="progress", daemon=True)
    ticker.start()
    try:
        yield
    except KeyboardInterrupt:
        if not failed:
            raise
    finally:
        stop.set()
        ticker.join()
    if failed:
        raise failed[0]


class Doing:
    """What the exact work is solving, said every PROGRESS_EVERY seconds
    under `prefix` while it lasts; with no prefix, nothing is said."""

    def __init__(self, prefix, what=""):
        self.prefix, self.what = prefix, what

    def __call__(self, seconds):
        text.say(f"{self.prefix}   ... solving {self.what}, {seconds:.0f} s so far", flush=True)

    def around(self):
        return ticking(self) if self.prefix else contextlib.nullcontext()


# ---- One live chain. ----


def solve_live(base_unit, balance, goal, max_loss, terms, max_states=1_000_000):
    """solve_live's dict for these stakes; raises its ValueError, for a chain
    beyond `max_states` among others."""
    return Twin_Tier_Odds.solve_live(base_unit, balance, goal, max_loss, terms.reset_on_wins, terms.table_max,
                                     terms.smallest_chip, max_states)


def why(error, bound_name="the exact solver's bound"):
    """The reason a player reads for a solve that was refused. The solvers'
    own message for one beyond its bound advises an argument (max_states and
    the like) that the main job does not offer."""
    if not isinstance(error, Twin_Tier_Odds.TooLarge) or error.bound is None:
        return str(error)
    if error.parameter == "max_settings":
        return f"more than {error.bound:,} of the strategy's settings to solve, beyond {bound_name}"
    return (f"the session has more than {error.bound:,} states, beyond {bound_name} (its goal and loss "
            "limit are that many base units away)")


def table_stops(solution):
    """The share of the sessions that the table's maximum stake ends short of
    the goal and the loss limit: the outcomes "Table Limit" and "Tied" once
    a spin is played (a session that plays none is "Tied" by its loss limit)."""
    if solution["expected_spins"] == 0:
        return 0.0
    return solution["outcomes"]["Table Limit"] + solution["outcomes"]["Tied"]


def table_limit_stops_most(solution):
    """Whether the table's maximum, rather than the loss limit, is what
    mostly ends the sessions that do not reach the goal."""
    stops = table_stops(solution)
    return stops > 0 and stops >= (1 - solution["outcomes"]["Won"]) / 2


def single_bet(setting):
    """Whether a session of this setting always ends after its first spin."""
    return abs(setting["expected_spins"] - 1) <= 1e-9


# ---- The session, the settings and the ceilings. ----


class Unsolved(Exception):
    """The advice is beyond its bounds; the message says why."""


@dataclasses.dataclass(frozen=True)
class Verdict:
    """The one setting advised, from best_settings' candidates."""

    best: dict | None  # the best the page can save; None: none solved
    progression: dict | None  # where `best` is a single bet: the best that places a second stake
    unsaveable: dict | None  # a better one the page cannot save (reset limit 0), shown as such


@dataclasses.dataclass(frozen=True)
class Advice:
    settings: list  # best_settings' candidates, the set every section picks from
    frontier: list
    unsolved: list
    own_bet: dict  # ceiling of two dozens
    any_bet: dict  # ceiling of every bet
    verdict: Verdict


@dataclasses.dataclass(frozen=True)
class SessionFigures:
    terms: object
    solution: dict | None  # the live chain of the session played; None: not solved
    reason: str | None
    advice: Advice | None
    advice_reason: str | None


def balances(game):
    """The balances of the smallest chip between the loss limit and the goal."""
    return (min(game.max_loss, game.balance) + max(game.goal, 0)) / game.table.smallest_chip


def ranked(setting):
    return setting["won"], -setting["expected_loss"]


def verdict(settings):
    """The best setting the page can save; beside a single bet, the best
    that plays the progression; a better one the page cannot save."""
    solved = [s for s in settings if s.get("won") is not None]
    saveable = [s for s in solved if s["reset_on_wins"] >= PAGE_SMALLEST_RESET]
    best = max(saveable, key=ranked, default=None)
    progression = None
    if best is not None and single_bet(best):
        progression = max((s for s in saveable if not single_bet(s)), key=ranked, default=None)
    top = max(solved, key=ranked, default=None)
    unsaveable = top if top is not None and best is not None and ranked(top) > ranked(best) else None
    return Verdict(best, progression, unsaveable)


def for_session(game, prefix):
    """The session's chain and the advice, each solved once; where that takes
    a while, a line under `prefix` says first what is being solved."""
    terms = game.terms
    if balances(game) > ANNOUNCE_LIVE_FROM:
        text.say(f"{prefix} solving the exact odds of the session as it is played, over {balances(game):,.0f} "
                 "balances: this can take some seconds", flush=True)
    try:
        with Doing(prefix, "the exact odds of the session").around():
            solution, reason = solve_live(*game.stakes, terms), None
    except ValueError as e:
        solution, reason = None, why(e)
    try:
        advice, advice_reason = advise(game, terms, prefix), None
    except Unsolved as e:
        advice, advice_reason = None, str(e)
    return SessionFigures(terms, solution, reason, advice, advice_reason)


def advise(game, terms, prefix):
    count, chip = balances(game), game.table.smallest_chip
    if count > MOST_BALANCES:
        raise Unsolved(f"the session spans {count:,.0f} balances of the smallest chip {chip}, beyond the "
                       f"advice's bound of {MOST_BALANCES:,}")
    long = count > ANNOUNCE_FROM
    if long:
        text.say(f"{prefix} solving the strategy's settings and the ceilings over {count:,.0f} balances of the "
                 f"smallest chip {chip:g}: this takes some seconds", flush=True)
    _, balance, goal, max_loss = game.stakes
    limits = list(game.table.limits)
    doing = Doing(prefix if long else None, "the strategy's settings")
    try:
        with doing.around():
            found = Twin_Tier_Odds.best_settings(balance, goal, max_loss, terms.table_max, chip, MAX_RESET,
                                                 MOST_STATES)
            doing.what = "the ceiling of two dozens"
            own_bet = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, chip, ["two dozens"], MOST_BALANCES)
            doing.what = "the ceiling of any bet"
            any_bet = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, chip, None, MOST_BALANCES)
    except ValueError as e:
        raise Unsolved(why(e, "the advice's bound")) from None
    return Advice(found["settings"], found["frontier"], found["unsolved"], own_bet, any_bet,
                  verdict(found["settings"]))


# ---- Per chip of the table. ----


@dataclasses.dataclass(frozen=True)
class Chip:
    position: int  # among the table's chips, from 1
    base_unit: float
    admissible: bool  # the search estimates it: not above the goal, the balance or the loss limit
    exact: dict | None  # the offline game's odds
    live: dict | None  # the session's as played with this base unit
    unsolved: tuple  # why a figure is missing


def admissible(base_unit, game):
    return base_unit <= game.goal and base_unit <= game.balance and base_unit <= game.max_loss


def for_chips(game, terms, prefix=None, session=None):
    """The exact figures of every chip the search estimates; where that can
    take a while, said under `prefix` first, and how far it has come. The
    live chain of the session's own base unit is `session`'s, where given."""
    if prefix and balances(game) > ANNOUNCE_LIVE_FROM:
        text.say(f"{prefix} solving the exact odds of each of the {len(game.table.chips)} chips: this can take some "
                 "seconds", flush=True)
    doing = Doing(prefix)
    with doing.around():
        return [chip_figures(position, base_unit, game, terms, doing, session)
                for position, base_unit in enumerate(game.table.chips, 1)]


def chip_live(base_unit, game, terms, session):
    """The live chain of a chip, and why it is missing."""
    if session is not None and base_unit == game.base_unit:
        return session.solution, session.reason  # solved once, for the session
    try:
        return solve_live(base_unit, game.balance, game.goal, game.max_loss, terms), None
    except ValueError as e:
        return None, why(e)


def chip_figures(position, base_unit, game, terms, doing, session):
    doing.what = f"the live odds of base unit {base_unit:g}"
    if not admissible(base_unit, game):
        # Not the search's, but a setting the session can play all the same.
        return Chip(position, base_unit, False, None, chip_live(base_unit, game, terms, session)[0], ())
    unsolved = []
    doing.what = f"the offline odds of base unit {base_unit:g}"
    try:
        exact = Twin_Tier_Odds.solve(base_unit, game.balance, game.goal, game.max_loss)
    except ValueError as e:  # a chain beyond the solver's bound: the estimate stands alone
        exact = None
        unsolved.append(f"exact odds not solved: {why(e)}")
    doing.what = f"the live odds of base unit {base_unit:g}"
    live, reason = chip_live(base_unit, game, terms, session)
    if live is None:
        unsolved.append(f"live odds not solved: {reason}")
    return Chip(position, base_unit, True, exact, live, tuple(unsolved))


# ---- The heat map's grid. ----


def grid_values(amount, cap=None):
    """Up to GRID amounts in a round step, about a sixth of `amount` (or a
    GRID-th of `cap`, where that is less), with the session's own amount, as
    given, in the place of the step nearest it (so that its cell is its
    session), none but it above `cap`; and its place."""
    lowest = amount / 6 if cap is None else min(amount / 6, cap / GRID)
    scale = 10.0 ** math.floor(math.log10(lowest))
    nice = [n * scale * ten for ten in (1, 10) for n in NICE]
    # The smallest round step of at least `lowest` that the amount is a
    # whole number of, else the smallest of at least `lowest`.
    fitting = [s for s in nice if lowest <= s <= amount and abs(amount / s - round(amount / s)) < 1e-9]
    step = fitting[0] if fitting else next(s for s in nice if s >= lowest)
    values = [round(step * k, 10) for k in range(1, GRID + 1)]
    nearest = min(range(GRID), key=lambda k: abs(values[k] - amount))
    values[nearest] = amount
    values = [v for k, v in enumerate(values) if k == nearest or cap is None or v <= cap]
    return [int(v) if float(v).is_integer() else v for v in values], values.index(amount)


@dataclasses.dataclass(frozen=True)
class HeatMap:
    goals: list
    losses: list
    cells: list  # the live solutions by goal and loss limit, None where not solved
    reasons: list
    own: tuple  # the places of the session's own goal and loss limit


def heat_map(game, terms, own_solution=None, workers=None, tell=None):
    """The live solutions over the grid, None where the solver refuses the
    cell (beyond GRID_STATES states, among others); solved on `workers`
    threads (default: solver_threads()), saying so under the prefix `tell`,
    and how far it has come every PROGRESS_EVERY seconds. The session's own
    cell is `own_solution` where it is solved already."""
    # No loss limit above the balance: a table takes no stake the balance cannot cover.
    (goals, own_goal), (losses, own_loss) = grid_values(game.goal), grid_values(game.max_loss, game.balance)
    reasons = set()

    def cell(goal, max_loss):
        # The session's own cell is solved as the session is, under the solver's full bound.
        own = (goal, max_loss) == (game.goal, game.max_loss)
        if own and own_solution is not None:
            return own_solution
        try:
            return solve_live(game.base_unit, game.balance, goal, max_loss, terms, *([] if own else [GRID_STATES]))
        except ValueError as e:
            reasons.add(why(e, "the exact solver's bound" if own else
                            f"the heat map's bound of {GRID_STATES:,} per cell, which keeps it quick"))
            return None

    workers = workers or solver_threads()
    count = len(goals) * len(losses)
    if tell:
        text.say(f"{tell} heat map: solving {count} sessions, {len(goals)} goals by {len(losses)} loss limits, on "
                 f"{workers} threads ...", flush=True)
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
    try:
        futures = [[pool.submit(cell, g, m) for m in losses] for g in goals]
        pending = [f for row in futures for f in row]
        started = told = time.monotonic()
        while pending:  # a timed wait, so that Ctrl+C is seen on every platform
            pending = list(concurrent.futures.wait(pending, timeout=0.2).not_done)
            if tell and pending and time.monotonic() - told >= PROGRESS_EVERY:
                told = time.monotonic()
                text.say(f"{tell}   heat map: {count - len(pending)} of {count} cells solved "
                         f"({told - started:.0f} s)", flush=True)
        values = [[f.result() for f in row] for row in futures]
    finally:
        pool.shutdown(wait=False, cancel_futures=True)  # Ctrl+C: the cells not yet started are dropped
    missing = sum(c is None for row in values for c in row)
    if tell and 0 < missing < count:
        text.say(f"{tell} heat map: {missing} of {count} cells not solved, drawn grey: " + "; ".join(sorted(reasons)))
    return HeatMap(goals, losses, values, sorted(reasons), (own_goal, own_loss))


# ---- A chip's figures as the analysis's rows hold them. ----


def offline(row):
    """The chance of reaching the goal in the game the search simulates, in percent."""
    return 100 * row["exact"]["probability"]


def live(row):
    """The chance of "Won" in the session as the strategy plays it, in percent."""
    return 100 * row["live"]["outcomes"]["Won"]
