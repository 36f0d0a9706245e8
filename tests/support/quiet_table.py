"""Live sessions of the built module played many in a row on the simulated
table, as the validation of the live solver and its benchmark run them: one
table set-up per seed, the session's pauses off, and what it hands to the
host (the record, the series, the e-mail) kept in memory."""

import contextlib
import types

import Spin_Pilot
import Twin_Tier

# The settings of a static session without reset_on_wins: dozens 1 and 3, columns 1 and 2.
STATIC = ("TT Static Dozen", 1, 3, "TT Static Column", 1, 2)
RECIPIENT = "player@example.org"


@contextlib.contextmanager
def quiet_table():
    """The simulated table bound in Twin_Tier with the pauses off; yields
    what the sessions hand over, {"records": [...], "series": [...]}, and
    puts everything back afterwards."""
    handed = {"records": [], "series": []}
    saved = {name: getattr(Spin_Pilot, name) for name in ("save_data", "save_balance", "send_email")}
    bound = {name: getattr(Twin_Tier, name) for name in ("Spin_Pilot", "time")}
    Twin_Tier.Spin_Pilot = Spin_Pilot
    Twin_Tier.time = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda seconds: None)
    Spin_Pilot.save_data = lambda record: handed["records"].append(list(record))
    Spin_Pilot.save_balance = lambda series: handed["series"].append(list(series))
    Spin_Pilot.send_email = lambda *args, **kwargs: None
    try:
        yield handed
    finally:
        for name, value in saved.items():
            setattr(Spin_Pilot, name, value)
        for name, value in bound.items():
            setattr(Twin_Tier, name, value)
        Spin_Pilot.reset()


def play(sessions, casino, table, currency, base_unit, initial_balance, goal, max_loss, settings):
    """Plays `sessions` sessions, seeds 0 onwards, inside quiet_table()."""
    for seed in range(sessions):
        Spin_Pilot.configure(seed=seed, quiet=True)
        Twin_Tier.Twin_Tier_Strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss,
                                     list(settings), RECIPIENT, "1", False)
