"""The exact odds of the session as the strategy plays it, shared by the
main job's steps: what the chain depends on besides the stakes (the reset
limit in force, the table's limit on one dozen or column and its smallest
chip), and the solved chain, each session solved once per run.

The reset limit is the one the session will read: the saved form's with
--settings-file (checked, and kept on `args`, before the session empties the
file), otherwise the command line's.
"""

import dataclasses
import functools
import re


@dataclasses.dataclass(frozen=True)
class Terms:
    reset_on_wins: int
    table_max: float
    smallest_chip: float

    def __str__(self):
        return f"reset on wins {self.reset_on_wins}, table limit {self.table_max}, smallest chip {self.smallest_chip}"


def terms(args, pilot):
    """The terms of the session on `args`, with the table as `pilot` (the
    module the strategy calls) describes it."""
    reset = args.form_settings[6] if args.settings_file else args.reset_on_wins
    table_max = pilot.max_bets(args.casino, args.table)[5]
    smallest = min(pilot.get_base_units(args.casino, args.table, args.currency))
    return Terms(reset, table_max, smallest)


@functools.lru_cache(maxsize=256)
def solve(base_unit, balance, goal, max_loss, terms, max_states=1_000_000):
    """solve_live's dict for these stakes (not to be changed: it is shared);
    raises its ValueError, for a chain beyond `max_states` among others."""
    import Twin_Tier_Odds

    return Twin_Tier_Odds.solve_live(base_unit, balance, goal, max_loss, terms.reset_on_wins, terms.table_max,
                                     terms.smallest_chip, max_states)


# The solvers' own message for a chain beyond its bound advises their
# max_states argument, which the main job does not offer.
TOO_LARGE = re.compile(r"the session has more than (\d+) states\b")


def why(error, bound_name="the exact solver's bound"):
    """The reason a player reads for a chain that was not solved."""
    found = TOO_LARGE.match(str(error))
    if found is None:
        return str(error)
    return (f"the session has more than {int(found.group(1)):,} states, beyond {bound_name} (its goal and loss "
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


def session(args, pilot):
    """The solution for the session on `args`, or None and the reason."""
    try:
        return solve(args.base_unit, args.balance, args.goal, args.max_loss, terms(args, pilot)), None
    except ValueError as e:
        return None, why(e)
