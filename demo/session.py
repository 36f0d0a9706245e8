"""Main-job step: one complete live session of the strategy against the
simulated table, with a line per settled spin and, at the end, the outcome
and where the record, the series, the e-mail and the chart were written.

The session's own pauses (a second per round, 0.01 s per chip, half a
second per history read, 7 s of start announcement) run scaled down unless
--real-time is given: the step rebinds `time` in the module's namespace with
a clock whose sleep is scaled.
"""

import argparse
import csv
import os
import pathlib
import time

MODES = {"static": "Static", "ftw": "FTW"}


def money(text):
    """A money amount as the host would hand it: an int when it is whole."""
    try:
        return int(text)
    except ValueError:
        return float(text)


def _add(group, *names, **kwargs):
    # Another step may already define a shared option (the data folder):
    # then both use the one option.
    try:
        group.add_argument(*names, **kwargs)
    except argparse.ArgumentError:
        pass


def add_arguments(parser):
    table = parser.add_argument_group("table and stakes (the live session and the analysis)")
    table.add_argument("--casino", default="Lucky Harbor", help="casino (default: %(default)s)")
    table.add_argument("--table", default="Penny", help="table at the casino (default: %(default)s)")
    table.add_argument("--currency", default="EUR", help="currency (default: %(default)s)")
    table.add_argument("--base-unit", type=money, default=1, help="base unit, a chip of the table (default: %(default)s)")
    table.add_argument("--balance", type=money, default=100, help="starting balance (default: %(default)s)")
    table.add_argument("--goal", type=money, default=20, help="profit goal (default: %(default)s)")
    table.add_argument("--max-loss", type=money, default=50, help="loss limit (default: %(default)s)")

    live = parser.add_argument_group("live session")
    live.add_argument("--dozen-mode", choices=MODES, default="ftw", help="how the two dozens are chosen (default: %(default)s)")
    live.add_argument("--first-dozen", type=int, choices=(1, 2, 3), default=1, help="static mode: first dozen (default: %(default)s)")
    live.add_argument("--second-dozen", type=int, choices=(1, 2, 3), default=3, help="static mode: second dozen (default: %(default)s)")
    live.add_argument("--column-mode", choices=MODES, default="static", help="how the two columns are chosen (default: %(default)s)")
    live.add_argument("--first-column", type=int, choices=(1, 2, 3), default=1, help="static mode: first column (default: %(default)s)")
    live.add_argument("--second-column", type=int, choices=(1, 2, 3), default=2, help="static mode: second column (default: %(default)s)")
    live.add_argument("--reset-on-wins", type=int, default=2, help="limit of unit additions on wins (default: %(default)s)")
    live.add_argument("--settings-file", action="store_true",
                      help="take the seven settings from Wager_Hub/form_data.txt under the data folder, as the host does")
    live.add_argument("--table-seed", type=int, default=7, help="seed of the simulated wheel (default: %(default)s)")
    live.add_argument("--real-time", action="store_true", help="keep the session's pauses at their real length")
    live.add_argument("--time-scale", type=float, default=0.01,
                      help="factor applied to the session's pauses unless --real-time (default: %(default)s)")
    live.add_argument("--light-checks", type=int, default=0,
                      help="the table's light is on for this many checks at the start (default: %(default)s)")
    live.add_argument("--to-addr", default="player@example.org", help="recipient of the e-mail report (default: %(default)s)")
    live.add_argument("--host-version", default="1", help="host value handed to the chip calls (default: %(default)s)")
    live.add_argument("--live-stats", action=argparse.BooleanOptionalAction, default=True,
                      help="collect the statistics and draw the chart at the end (default: on)")
    _add(live, "--appdata", type=pathlib.Path, default=None,
         help="folder used as APPDATA for the run (default: appdata/ under the workdir)")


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


def run(args, workdir):
    import Spin_Pilot
    import Trend_Chart
    import Twin_Tier

    appdata = pathlib.Path(args.appdata or pathlib.Path(workdir) / "appdata").resolve()
    settings = _settings(args)
    if settings == 0:
        form = appdata / "Wager_Hub" / "form_data.txt"
        if not form.is_file() or form.stat().st_size == 0:
            # The session would wait for the host to write it, forever here.
            raise SystemExit(f"[session] no settings waiting in {form}: save the settings page first, "
                             "or give the settings as options")
    scale = 1.0 if args.real_time else args.time_scale
    print(f"[session] {args.casino} / {args.table} in {args.currency}: base unit {args.base_unit}, "
          f"balance {args.balance}, goal {args.goal}, loss limit {args.max_loss}")
    print("[session] settings: " + ("from the settings file" if settings == 0 else repr(settings))
          + f"; wheel seed {args.table_seed}; pauses x{scale:g}")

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
    with open(written["record"], newline="") as f:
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
        print("[session] chart:  none (--no-live-stats)")
    else:
        print("[session] chart:  none (matplotlib is missing)")
