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


def session(args, pilot):
    """The solution for the session on `args`, or None and the solver's reason."""
    try:
        return solve(args.base_unit, args.balance, args.goal, args.max_loss, terms(args, pilot)), None
    except ValueError as e:
        return None, str(e)
