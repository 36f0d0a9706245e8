"""The offline analysis step of the main job: for the session's parameters,
the probability of reaching the goal and the search of the table's chip
values for the best base unit, with progress and the estimate per candidate.

The session step may already define the shared options (base unit, balance,
goal, loss limit, casino, table, currency, seed); this step then reads the
same values instead of adding its own.
"""

import argparse
import math

PREFIX = "[analysis]"


def number(text):
    """An int when the text is one, else a float: the module takes both."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def positive_number(text):
    value = number(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be greater than 0, not {text}")
    return value


OPTIONS = [
    ("--base-unit", dict(type=positive_number, default=1, help="stake unit of the session (default: 1)")),
    ("--balance", dict(type=number, default=100, help="initial balance (default: 100)")),
    ("--goal", dict(type=number, default=20, help="profit goal (default: 20)")),
    ("--max-loss", dict(type=number, default=50, help="loss limit (default: 50)")),
    ("--casino", dict(default="Demo Casino", help="casino identifier handed to the host")),
    ("--table", dict(default="Demo Table", help="table identifier handed to the host")),
    ("--currency", dict(default="USD", help="currency identifier handed to the host")),
    ("--seed", dict(type=int, default=None, help="seed for the simulated wheel (default: unseeded)")),
]


def add_arguments(parser):
    for flag, settings in OPTIONS:
        try:
            parser.add_argument(flag, **settings)
        except argparse.ArgumentError:
            pass  # an earlier step defines it: one value serves both steps


def admissible(base_unit, initial_balance, goal, max_loss):
    """The search's own test, repeated here only to label the candidates it skips."""
    return base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss


def percent(value):
    return f"{value:.2f}%" if math.isfinite(value) else str(value)


def run(args, workdir):
    import Twin_Tier

    if args.seed is not None:
        Twin_Tier.Odds_Sheet.seed(args.seed)
    session = (args.base_unit, args.balance, args.goal, args.max_loss)
    print(f"{PREFIX} goal probability for base unit {args.base_unit}, balance {args.balance}, "
          f"goal {args.goal}, loss limit {args.max_loss}")
    probability = Twin_Tier.Twin_Tier_Percentage(*session)
    print(f"{PREFIX}   {percent(probability)} of the simulated sessions reach the goal")

    candidates = list(Twin_Tier.Spin_Pilot.get_base_units(args.casino, args.table, args.currency))
    print(f"{PREFIX} optimal base unit among {len(candidates)} chip values of {args.table}: "
          + ", ".join(map(str, candidates)))
    pending = iter(enumerate(candidates, 1))

    def skip_inadmissible(until=None):
        # The search estimates only admissible candidates; name the others as it passes them.
        for position, candidate in pending:
            if candidate is until or candidate == until:
                return position
            print(f"{PREFIX}   {position}/{len(candidates)} {candidate}: not admissible "
                  f"(above the goal, the balance or the loss limit), {percent(0.0)}")
        return None

    own_percentage = Twin_Tier.Twin_Tier_Percentage

    def reporting_percentage(base_unit, initial_balance, goal, max_loss, quiet):
        position = skip_inadmissible(until=base_unit)
        print(f"{PREFIX}   {position}/{len(candidates)} {base_unit}: estimating ...", end=" ", flush=True)
        estimate = own_percentage(base_unit, initial_balance, goal, max_loss, quiet)
        print(percent(estimate), flush=True)
        return estimate

    # The command, not the module, shows the progress: for the search the
    # namespace binds a reporting wrapper around the module's own estimate.
    Twin_Tier.Twin_Tier_Percentage = reporting_percentage
    try:
        chosen, best = Twin_Tier.Twin_Tier_Optimal_Base_Unit(
            args.casino, args.table, args.currency, args.balance, args.goal, args.max_loss)
    finally:
        Twin_Tier.Twin_Tier_Percentage = own_percentage
    skip_inadmissible()
    print(f"{PREFIX} optimal base unit: {chosen} ({percent(best)})")
