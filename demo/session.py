"""Main-job step: one complete live session of the strategy against the
simulated table: first the exact odds of the session about to be played,
then a line per settled spin and, at the end, the outcome and where the
record, the series, the e-mail and the chart were written.

The step keeps its own record of the spins it saw settled, in
<workdir>/session/spins.jsonl (spins-2.jsonl and so on after earlier runs):
a line for the session's terms, one per settled spin, and a last line with
the outcome, or "interrupted" when Ctrl+C stopped the session; the host's
record only has sessions that ended.

With --settings-file the session reads its seven settings from the page's
form itself (and empties the file, as it does at the host); the table,
stakes, address and statistics box of that form are already in the run.

The session's own pauses (a second per round, 0.01 s per chip, half a
second per history read, 7 s of start announcement) run scaled down unless
--real-time is given: the step rebinds `time` in the module's namespace with
a clock whose sleep is scaled.
"""

import csv
import datetime
import json
import os
import pathlib
import smtplib
import time

import Spin_Pilot
import Trend_Chart
import Twin_Tier
from demo import advice, charts, figures, files, text

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


class ScaledTime:
    """The time module as the session sees it, with its pauses scaled."""

    def __init__(self, scale):
        self.scale = scale

    def time(self):
        return time.time()

    def sleep(self, seconds):
        time.sleep(seconds * self.scale)


class SpinLog:
    """The main job's own record of the session, a JSON line at a time, each
    appended whole or not at all: neither Ctrl+C nor a full disk leaves half
    a line."""

    def __init__(self, workdir, game):
        self.fd, self.path = files.new_file(workdir / "session", "spins.jsonl", os.O_APPEND)
        self.spins = 0
        self.balance = round(game.balance, 2)
        t = game.table
        terms = {"casino": t.casino, "table": t.table, "currency": t.currency, "base_unit": game.base_unit,
                 "balance": game.balance, "goal": game.goal, "max_loss": game.max_loss,
                 "table_seed": game.session.table_seed}
        try:
            self.write({"session": terms | {"settings": shown_settings(game),
                                            "started": datetime.datetime.now().isoformat(timespec="seconds")}})
        except BaseException:
            os.close(self.fd)
            raise

    def write(self, item):
        files.append(self.fd, (json.dumps(item) + "\n").encode(), self.path)

    def settled(self, entry, balance):
        self.spins += 1
        self.balance = balance
        self.write({"spin": entry["spin"], "number": entry["number"], "bets": entry["bets"],
                    "staked": entry["staked"], "returned": entry["returned"], "balance": balance})

    def end(self, outcome, balance, quiet=False):
        """The last line; `quiet`: a failure to write it is not told, as the
        session's own failure is (the file keeps only whole lines either way)."""
        if self.fd is None:
            return
        try:
            self.write({"end": outcome, "spins": self.spins, "balance": balance})
        except OSError:
            if not quiet:
                raise
        finally:
            os.close(self.fd)
            self.fd = None


def shown_settings(game):
    """The seven settings as the session is handed them, or as the form it reads holds them."""
    return game.settings.as_form() if game.from_form else game.settings.for_host()


def settings_words(game):
    """The settings played, as a player names them."""
    s = game.settings

    def bet(mode, kind, first, second):
        return f"{kind} static {first} and {second}" if mode == "Static" else f"{kind} FTW (trend-following)"

    return (f"base unit {game.base_unit:g}, reset limit {s.reset_on_wins}, "
            f"{bet(s.dozen_mode, 'dozens', s.first_dozen, s.second_dozen)}, "
            f"{bet(s.column_mode, 'columns', s.first_column, s.second_column)}")


def show_odds(solved):
    """The exact odds of the session about to be played, or one line saying
    why there are none; the session is played either way."""
    solution, terms = solved.solution, solved.terms
    if solution is None:
        text.say(f"[session] exact odds not solved: {solved.reason}; the session is played all the same")
        return
    text.say(f"[session] exact odds of this session on a fair single-zero wheel ({terms}):")
    outcomes = solution["outcomes"]
    text.say("[session]   " + ", ".join(f"{name} {100 * outcomes[name]:.2f}%" for name in OUTCOMES))
    text.say(f"[session]   expected spins {solution['expected_spins']:.1f}, expected loss "
             f"{solution['expected_loss']:.2f}; half the sessions end within {spins(solution['spins_median'])} spins, "
             f"90% within {spins(solution['spins_p90'])}")
    if figures.table_limit_stops_most(solution):
        text.say(f"[session]   the table's limit of {terms.table_max} on one dozen or column stops "
                 f"{100 * figures.table_stops(solution):.2f}% of such sessions before the goal or the loss limit: "
                 "the doubled stake passes it (outcomes \"Table Limit\" and \"Tied\")")


class Tally:
    """What a session's spins came to, for a run that does not print each."""

    def __init__(self, start):
        self.spins = self.won = 0
        self.top_stake = 0.0
        self.low = self.high = start

    def add(self, entry, balance):
        self.spins += 1
        self.won += entry["returned"] > 0
        self.top_stake = max(self.top_stake, entry["staked"])
        self.low, self.high = min(self.low, balance), max(self.high, balance)

    def __str__(self):
        return (f"spins: {self.spins} settled, {self.won} won and {self.spins - self.won} lost; highest stake "
                f"{self.top_stake:.2f}, balance between {self.low:.2f} and {self.high:.2f}")


def last_record(pilot):
    """The session record the table saved last, by the host's field names."""
    with open(pilot.written()["record"], newline="", encoding="utf-8") as f:
        return dict(zip(pilot.RECORD_FIELDS, list(csv.reader(f))[-1], strict=True))


def spins(k):
    """A percentile of the session's length; None is one beyond the spins the solver follows."""
    return str(k) if k is not None else "more than 10,000,000"


def why_stopped(game, outcome, balance, spins, table_max):
    """Why the session placed no further stake, from its end and its terms.
    It stops at the goal, or when the next stake would not fit above the
    loss limit, or would put more on one position than the table takes; the
    host's word for the end (Lost above the start, Tied) does not say which."""
    start, goal = round(game.balance, 2), round(game.balance + game.goal, 2)
    floor = round(game.balance - game.max_loss, 2)
    if outcome == "Won":
        return f"the balance reached the goal, {goal:g} (the start and the profit goal)"
    beyond_floor = (f"the next stake would not fit above the loss limit (the balance less a stake must stay at least "
                    f"{floor:g}, the start less the loss limit)")
    beyond_table = f"the next stake would put more than the table's limit of {table_max} on one dozen or column"
    if spins == 0:  # the first stake is a base unit on each of the two positions
        first = round(2 * game.base_unit, 2)
        if round(start - first, 2) < floor:
            return f"the first stake, {first:g}, would not fit above the loss limit (the balance less a stake must " \
                   f"stay at least {floor:g}, the start less the loss limit)"
        return f"the first stake would put more than the table's limit of {table_max} on one dozen or column"
    if outcome == "Lost":
        if balance > start:
            return f"{beyond_floor}; the host calls such an end Lost, even {balance - start:.2f} above the start"
        return beyond_floor
    if outcome == "Table Limit" or balance != start:
        return beyond_table
    return f"{beyond_floor}, or {beyond_table[len('the next stake would '):]}"


def smtp_server():
    """The mail server the host sends through, as its settings name it."""
    port = os.environ.get("TT_SMTP_PORT") or ("465" if os.environ.get("TT_SMTP_SSL", "") == "1" else "587")
    return f"{os.environ.get('TT_SMTP_HOST')}:{port}"


def run(game, solved, folders):
    workdir, appdata, own = folders.workdir, folders.appdata, game.session
    settings = 0 if game.from_form else game.settings.for_host()  # 0: the session reads the file itself
    text.say(f"[session] {game.table}: base unit {game.base_unit}, balance {game.balance}, goal {game.goal}, "
             f"loss limit {game.max_loss}")
    shown = settings_words(game)
    if game.from_form:
        shown += f", from {folders.settings_path}, which the session empties"
    text.say(f"[session] settings: {shown}; wheel seed {own.table_seed}; pauses x{own.scale:g}")
    text.say(f"[session] report to {own.to_addr}; live statistics {'on' if own.live_stats else 'off'}")
    show_odds(solved)
    if advice.show(game, solved) and charts.figure_class() is not None:
        folder = pathlib.Path(workdir) / "analysis"
        print(f"[session] frontier chart: {charts.draw_frontier(folder, game, solved)}")
        print(f"[session] chart of the ceiling's plan: {charts.draw_ceiling_plan(folder, game, solved)}")
    elif solved.advice is not None:
        text.say("[session] no frontier chart: matplotlib is not installed (pip install '.[plot]')")

    start_balance = round(game.balance, 2)
    log = SpinLog(workdir, game)
    tally = Tally(start_balance)

    def settled(entry):
        balance = round(start_balance + entry["net"], 2)
        log.settled(entry, balance)
        tally.add(entry, balance)
        if own.spins == "summary" or (own.spins != "all" and entry["spin"] % own.spins):
            return
        on = " + ".join(entry["bets"])
        print(f"  spin {entry['spin']:4d}  number {entry['number']:2d}  stake {entry['staked']:8.2f}"
              f"  balance {balance:8.2f}  on {on}")

    unsent = []  # why the report could not be sent, once it is in the outbox
    send_email = Spin_Pilot.send_email

    def send_or_keep(*args, **kwargs):
        written = Spin_Pilot.written().get("email")
        try:
            return send_email(*args, **kwargs)
        except (OSError, smtplib.SMTPException, RuntimeError) as e:
            if Spin_Pilot.written().get("email") in (None, written):
                raise  # not even written: the session fails as any other write does
            unsent.append(e)  # the session is over and booked; only the sending failed

    t = game.table
    saved_appdata = os.environ.get("APPDATA")
    saved_time = Twin_Tier.time
    os.environ["APPDATA"] = str(appdata)
    try:
        # The table's files too are made without following a link in the work folder.
        Spin_Pilot.configure(seed=own.table_seed, light=own.light_checks, on_settle=settled, files=files)
        Trend_Chart.configure(files=files, session={
            "casino": t.casino, "table": t.table, "currency": t.currency, "goal": game.goal,
            "max_loss": game.max_loss, "outcome": lambda: last_record(Spin_Pilot)["outcome"]})
        if not own.real_time:
            Twin_Tier.time = ScaledTime(own.scale)
        Spin_Pilot.send_email = send_or_keep
        Twin_Tier.Twin_Tier_Strategy(t.casino, t.table, t.currency, game.base_unit, game.balance, game.goal,
                                     game.max_loss, settings, own.to_addr, own.host_version, own.live_stats)
    except KeyboardInterrupt:
        log.end("interrupted", log.balance, quiet=True)
        text.say(f"[session] interrupted after {log.spins} settled spins; they are in {log.path}", flush=True)
        raise
    except BaseException:
        log.end("failed", log.balance, quiet=True)
        raise
    finally:
        Spin_Pilot.send_email = send_email
        Twin_Tier.time = saved_time
        if saved_appdata is None:
            os.environ.pop("APPDATA", None)
        else:
            os.environ["APPDATA"] = saved_appdata

    written = Spin_Pilot.written()
    record = last_record(Spin_Pilot)
    outcome, balance = record["outcome"], float(record["balance"])
    ledger = Spin_Pilot.ledger()
    log.end(outcome, balance)
    text.say(f"[session] outcome: {outcome}, balance {record['balance']} after {len(ledger)} spins in "
             f"{record['duration']} (the table's ledger: {sum(e['staked'] for e in ledger):.2f} staked, "
             f"{sum(e['returned'] for e in ledger):.2f} paid back)")
    text.say(f"[session] it stopped because {why_stopped(game, outcome, balance, len(ledger), t.table_max)}")
    if own.spins != "all":
        text.say(f"[session] {tally}")
    # Paths whole, each on its line, to be copied.
    print(f"[session] record: {written['record']}")
    print(f"[session] series: {written['series']}")
    print(f"[session] e-mail: {written['email']}")
    if unsent:
        text.say(f"[session] the report was not sent to {own.to_addr} through {smtp_server()} "
                 f"({getattr(unsent[0], 'strerror', None) or unsent[0]}); "
                 f"it is kept in {written['email']}")
    print(f"[session] spin log: {log.path}")
    chart = Trend_Chart.last_chart()
    if chart is not None:
        print(f"[session] chart:  {chart}")
    elif not own.live_stats:
        text.say("[session] chart:  none (live statistics off)")
    else:
        text.say("[session] chart:  none (matplotlib is missing)")
