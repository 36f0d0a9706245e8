"""Main-job step: one complete live session of the strategy against the
simulated table: first the exact odds of the session about to be played,
then a line per settled spin and, at the end, the outcome and where the
record, the series, the e-mail and the chart were written.

With --settings-file the session reads its seven settings from the page's
form itself (and empties the file, as it does at the host); the table,
stakes, address and statistics box of that form are already on `args`.

The session's own pauses (a second per round, 0.01 s per chip, half a
second per history read, 7 s of start announcement) run scaled down unless
--real-time is given: the step rebinds `time` in the module's namespace with
a clock whose sleep is scaled.
"""

import csv
import os
import time

from demo import live_odds
from demo.options import MODES

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


class ScaledTime:
    """The time module as the session sees it, with its pauses scaled."""

    def __init__(self, scale):
        self.scale = scale

    def time(self):
        return time.time()

    def sleep(self, seconds):
        time.sleep(seconds * self.scale)


def _settings(args):
    if args.settings_file:
        return 0  # the session reads the file itself
    dozen, column = MODES[args.dozen_mode], MODES[args.column_mode]
    return [
        f"TT {dozen} Dozen",
        args.first_dozen if dozen == "Static" else "",
        args.second_dozen if dozen == "Static" else "",
        f"TT {column} Column",
        args.first_column if column == "Static" else "",
        args.second_column if column == "Static" else "",
        args.reset_on_wins,
    ]


def show_odds(args, pilot):
    """The exact odds of the session about to be played, or one line saying
    why there are none; the session is played either way."""
    solution, reason = live_odds.session(args, pilot)
    if solution is None:
        print(f"[session] exact odds not solved: {reason}; the session is played all the same")
        return
    terms = live_odds.terms(args, pilot)
    print(f"[session] exact odds of this session on a fair single-zero wheel ({terms}):")
    outcomes = solution["outcomes"]
    print("[session]   " + ", ".join(f"{name} {100 * outcomes[name]:.2f}%" for name in OUTCOMES))
    print(f"[session]   expected spins {solution['expected_spins']:.1f}, expected loss "
          f"{solution['expected_loss']:.2f}; half the sessions end within {solution['spins_median']} spins, "
          f"90% within {solution['spins_p90']}")


def run(args, workdir):
    import Spin_Pilot
    import Trend_Chart
    import Twin_Tier

    appdata = args.appdata
    settings = _settings(args)
    scale = 1.0 if args.real_time else args.time_scale
    print(f"[session] {args.casino} / {args.table} in {args.currency}: base unit {args.base_unit}, "
          f"balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    if settings == 0:
        shown = f"{args.form_settings!r} from {args.settings_path}, which the session empties"
    else:
        shown = repr(settings)
    print(f"[session] settings: {shown}; wheel seed {args.table_seed}; pauses x{scale:g}")
    print(f"[session] report to {args.to_addr}; live statistics {'on' if args.live_stats else 'off'}")
    show_odds(args, Twin_Tier.Spin_Pilot)

    start_balance = round(args.balance, 2)

    def settled(entry):
        balance = start_balance + entry["net"]
        on = " + ".join(entry["bets"])
        print(f"  spin {entry['spin']:4d}   number {entry['number']:2d}   stake {entry['staked']:9.2f}"
              f"   balance {balance:10.2f}   on {on}")

    saved_appdata = os.environ.get("APPDATA")
    saved_time = Twin_Tier.time
    os.environ["APPDATA"] = str(appdata)
    try:
        Spin_Pilot.configure(seed=args.table_seed, light=args.light_checks, on_settle=settled)
        Trend_Chart.configure()
        if not args.real_time:
            Twin_Tier.time = ScaledTime(scale)
        Twin_Tier.Twin_Tier_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance, args.goal,
                                     args.max_loss, settings, args.to_addr, args.host_version, args.live_stats)
    finally:
        Twin_Tier.time = saved_time
        if saved_appdata is None:
            os.environ.pop("APPDATA", None)
        else:
            os.environ["APPDATA"] = saved_appdata

    written = Spin_Pilot.written()
    with open(written["record"], newline="", encoding="utf-8") as f:
        record = list(csv.reader(f))[-1]
    ledger = Spin_Pilot.ledger()
    print(f"[session] outcome: {record[7]}, balance {record[6]} after {len(ledger)} spins in {record[8]} "
          f"(the table's ledger: {sum(e['staked'] for e in ledger):.2f} staked, "
          f"{sum(e['returned'] for e in ledger):.2f} paid back)")
    print(f"[session] record: {written['record']}")
    print(f"[session] series: {written['series']}")
    print(f"[session] e-mail: {written['email']}")
    chart = Trend_Chart.last_chart()
    if chart is not None:
        print(f"[session] chart:  {chart}")
    elif not args.live_stats:
        print("[session] chart:  none (live statistics off)")
    else:
        print("[session] chart:  none (matplotlib is missing)")
