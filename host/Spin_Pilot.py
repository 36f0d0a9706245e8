"""The simulated table: a single-zero roulette table to play against, with
the host's automation operations under their usual names and arguments.

A seeded wheel produces the numbers. Chips are placed on a layout by
`click_at_base_unit` (pick the chip) and `click_on_twelve` /
`click_on_column` (drop one on a dozen or a column); the table settles its
layout itself at every spin and keeps its own ledger of stakes and payouts,
so a session's books can be checked against the table's.

Pacing. The table moves through three phases, driven by the host calls:

- opening: the table has not opened yet; `can_I_bet` and `bet_time_closed`
  are false, and each `bet_time_closed` poll brings the opening nearer;
- betting: bets are accepted, `can_I_bet` is true; `bet_time_closed` waits
  out the betting time, spins the ball, settles the layout and is true;
- result: the number is on the board; `can_I_bet` opens the next betting
  window and is true.

So `can_I_bet` is true at the top of exactly one betting round per spin, and
`bet_time_closed` followed by `can_I_bet` is true exactly once per spin,
after the stake.

The data folder is `Wager_Hub` under `APPDATA` (read when a file is
written) unless `configure(data_dir=...)` says otherwise. E-mail reports are
written as .eml files into its `outbox` folder and sent over SMTP only when
`TT_SMTP_HOST` is set.

The table takes no chip the player's balance cannot cover: the balance is
the session's starting balance that `click_at_base_unit` hands over, plus
what the layout paid back, less what was staked (settled or still on the
layout), so a chip beyond it is refused like one over the table's maximum.

`configure(...)` sets the table up afresh (seed, opening polls, light,
observer, data folder); `reset()` puts back the defaults.
"""

import csv
import datetime
import email.message
import email.utils
import io
import json
import math
import os
import pathlib
import random
import smtplib
import ssl
import time
import uuid

import _host_files

if os.name == "nt":
    import msvcrt
else:
    import fcntl

# Limits per table, by bet type: straight, split, street, corner, six line,
# dozen or column, even chance. Item 5 is what one dozen or column may hold.
# Chips per currency, smallest first.
TABLES = {
    "Lucky Harbor": {
        "Classic": {
            "limits": [100, 200, 300, 400, 600, 1000, 2000],
            "chips": {"USD": [1, 5, 25, 100, 500], "EUR": [1, 5, 25, 100, 500]},
        },
        "Penny": {
            "limits": [5, 10, 15, 20, 30, 50, 100],
            "chips": {"USD": [0.1, 0.5, 1, 5, 25], "EUR": [0.1, 0.2, 0.5, 1, 5, 25]},
        },
    },
    "Silver Mesa": {
        "Salon": {
            "limits": [250, 500, 750, 1000, 1500, 2500, 5000],
            "chips": {"USD": [5, 25, 100, 500, 1000], "GBP": [5, 10, 25, 100, 500]},
        },
    },
    "Stake_us": {
        "Live Table": {
            "limits": [50, 100, 150, 200, 300, 500, 1000],
            "chips": {"USD": [0.2, 1, 5, 25, 100], "SC": [0.2, 1, 5, 25, 100]},
        },
    },
}

PAYOUT = 3  # a winning dozen or column returns its stake and two more
MIN_HISTORY = 13  # the board shows at least this many past numbers
DOZENS = {1: range(1, 13), 2: range(13, 25), 3: range(25, 37)}
COLUMNS = {c: range(c, 37, 3) for c in (1, 2, 3)}
SPOKEN = "The table light is on. The session starts when it goes off."


def _cents(amount):
    return round(amount * 100)


class _Table:
    """Everything the table remembers; one instance, replaced by configure()."""

    def __init__(self, seed, wheel, history, opening_polls, light, on_settle, data_dir, quiet):
        if history < MIN_HISTORY:
            raise ValueError(f"the board needs at least {MIN_HISTORY} past numbers, not {history}")
        self.wheel = wheel if wheel is not None else random.Random(seed)
        self.history = [self.wheel.randint(0, 36) for _ in range(history)]  # oldest first
        self.phase = "opening" if opening_polls > 0 else "betting"
        self.opening_polls = opening_polls
        self.light = light
        self.light_checks = 0
        self.muted = False
        self.spoken = []
        self.chip = None  # the chip value the next clicks place
        self.bankroll = None  # (cents the player sat down with, net_cents() then), from click_at_base_unit
        self.layout = {}  # (kind, code) -> cents on the current spin
        self.ledger = []  # one entry per spin settled with chips on the layout
        self.staked = 0  # cents, over all settled spins
        self.returned = 0
        self.spins = 0
        self.on_settle = on_settle
        self.data_dir = data_dir
        self.quiet = quiet
        self.notices = []
        self.written = {}  # what was last written where: record, series, email
        self.session = uuid.uuid4().hex  # pairs a session's two series lines in balance_series.jsonl


_table = None


def configure(*, seed=None, wheel=None, history=20, opening_polls=0, light=0, on_settle=None, data_dir=None,
              quiet=False, files=None):
    """Set the table up afresh.

    seed: the wheel's seed (None: unpredictable). wheel: instead of the
    seeded wheel, any object whose randint(0, 36) gives the next number (a
    scripted wheel for tests). history: past numbers on
    the board before the first spin. opening_polls: `bet_time_closed` polls
    before the table opens. light: how many `is_light` checks answer true,
    or a function of (casino, table) giving the answer. on_settle: called
    with a dict for every settled spin. data_dir: the data folder instead of
    APPDATA/Wager_Hub. quiet: keep the table's notices off the terminal.
    files: how the data folder's files are opened and written whole, an
    object with `open_fd` and `publish` as `_host_files` has them (the
    default).
    """
    global _table
    _table = _Table(seed, wheel, history, opening_polls, light, on_settle, data_dir, quiet)
    _table.files = files if files is not None else _host_files


def reset():
    configure()


def _notice(text):
    _table.notices.append(text)
    if not _table.quiet:
        print(f"[table] {text}")


# ---- The table's configuration ----------------------------------------


def _config(casino, table):
    try:
        return TABLES[casino][table]
    except KeyError:
        raise ValueError(f"no table {table!r} at casino {casino!r}") from None


def _chips(casino, table, currency):
    chips = _config(casino, table)["chips"]
    if currency not in chips:
        raise ValueError(f"table {table!r} at {casino!r} takes no {currency!r}; it takes {', '.join(chips)}")
    return chips[currency]


def max_bets(casino, table):
    return list(_config(casino, table)["limits"])


def get_base_units(casino, table, currency):
    return list(_chips(casino, table, currency))


# ---- Start wait ---------------------------------------------------------


def is_light(casino, table):
    _table.light_checks += 1
    if callable(_table.light):
        return bool(_table.light(casino, table))
    return _table.light_checks <= _table.light


def mute(casino, table):
    _table.muted = True
    _notice("sound muted")


def speak_message():
    _table.spoken.append(SPOKEN)
    _notice(f"spoken: {SPOKEN}")


# ---- Pacing -------------------------------------------------------------


def can_I_bet(casino, table):
    if _table.phase == "result":
        _table.phase = "betting"  # the next betting window opens
    return _table.phase == "betting"


def bet_time_closed(casino, table):
    if _table.phase == "opening":
        _table.opening_polls -= 1
        if _table.opening_polls <= 0:
            _table.phase = "betting"
        return False
    if _table.phase == "betting":
        _spin()
        _table.phase = "result"
    return True


def _spin():
    number = _table.wheel.randint(0, 36)
    _table.history.append(number)
    _table.spins += 1
    if not _table.layout:
        return
    staked = sum(_table.layout.values())
    returned = 0
    for (kind, code), cents in _table.layout.items():
        numbers = DOZENS[code] if kind == "dozen" else COLUMNS[code]
        if number in numbers:
            returned += PAYOUT * cents
    _table.staked += staked
    _table.returned += returned
    entry = {
        "spin": _table.spins,
        "number": number,
        "bets": {f"{kind} {code}": cents / 100 for (kind, code), cents in sorted(_table.layout.items())},
        "staked": staked / 100,
        "returned": returned / 100,
        "net": net_cents() / 100,  # since the table was set up
    }
    _table.ledger.append(entry)
    _table.layout = {}
    if _table.on_settle is not None:
        _table.on_settle(dict(entry))


def result_check(casino, table, position):
    if not 1 <= position <= len(_table.history):
        raise ValueError(f"the board shows positions 1 to {len(_table.history)}, not {position}")
    return _table.history[-position]


# ---- Chips --------------------------------------------------------------


def find_best_combination(casino, table, currency, amount, version):
    """The chips that make `amount` on one position, largest first."""
    left = _cents(amount)
    counts = {}
    for chip in sorted(_chips(casino, table, currency), reverse=True):
        n, left = divmod(left, _cents(chip))
        if n:
            counts[chip] = n
    if left:
        made = _cents(amount) - left
        _notice(f"{amount} cannot be made from the chips in {currency}: {left / 100:.2f} left over, placing {made / 100:.2f}")
    return counts


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    if _cents(chip) not in {_cents(c) for c in _chips(casino, table, currency)}:
        raise ValueError(f"no chip of {chip} {currency} at table {table!r}")
    _table.chip = chip
    if _table.bankroll is None or _table.bankroll[0] != _cents(initial_balance):
        # A player sitting down: what the layout settles from now on is theirs.
        _table.bankroll = (_cents(initial_balance), net_cents())


def click_on_twelve(casino, table, dozen):
    _place(casino, table, "dozen", dozen)


def click_on_column(casino, table, column):
    _place(casino, table, "column", column)


def _place(casino, table, kind, code):
    if code not in (1, 2, 3):
        raise ValueError(f"there is no {kind} {code!r}")
    if _table.chip is None:
        raise RuntimeError("no chip selected")
    if _table.phase != "betting":
        _notice(f"bets are closed: chip on {kind} {code} refused")
        return
    cents = _table.layout.get((kind, code), 0) + _cents(_table.chip)
    if cents > _cents(max_bets(casino, table)[5]):
        _notice(f"the table maximum on one {kind} is {max_bets(casino, table)[5]}: chip on {kind} {code} refused")
        return
    left = balance_cents() - pending_cents()  # a chip is picked: the bankroll is known
    if _cents(_table.chip) > left:
        _notice(f"the balance left, {left / 100:.2f}, cannot cover a chip of {_table.chip}: chip on {kind} {code} "
                "refused")
        return
    _table.layout[(kind, code)] = cents


# ---- The table's books --------------------------------------------------


def ledger():
    """The settled spins that had chips on them, oldest first."""
    return [dict(entry) for entry in _table.ledger]


def net_cents():
    """Everything the layout paid back less everything staked, in cents."""
    return _table.returned - _table.staked


def balance_cents():
    """The player's balance as the table sees it, in cents, before what is on
    the layout; None before a chip was picked."""
    if _table.bankroll is None:
        return None
    start, net_before = _table.bankroll
    return start + net_cents() - net_before


def pending_cents():
    """Chips on the layout that no spin has settled yet."""
    return sum(_table.layout.values())


def written():
    """Paths last written: "record", "series", "email"."""
    return dict(_table.written)


def notices():
    return list(_table.notices)


# ---- Helpers the strategy calls -----------------------------------------


def nearest_upper_multiple(amount, step):
    # The rounding keeps 2.0 / 0.1 = 20.000000000000004 at 20 steps.
    steps = math.ceil(round(amount / step, 9))
    return round(steps * step, 2)


def format_time(seconds):
    hours, rest = divmod(int(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}"


# ---- Storage and report -------------------------------------------------


def data_folder():
    if _table.data_dir is not None:
        folder = pathlib.Path(_table.data_dir)
    else:
        appdata = os.environ.get("APPDATA")
        if not appdata:
            raise RuntimeError("APPDATA is not set: the table has no data folder")
        folder = pathlib.Path(appdata) / "Wager_Hub"
    return folder  # made by the first file written into it


def _now():
    return datetime.datetime.now().isoformat(timespec="seconds")


def _lock_first_byte(fd, tries=1000):
    """Locks the file's first byte, trying every 10 ms for about ten seconds:
    LK_LOCK's own retries fail at once where the byte is taken under Wine."""
    for _ in range(tries - 1):
        try:
            msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)
            return
        except OSError:
            time.sleep(0.01)
    msvcrt.locking(fd, msvcrt.LK_NBLCK, 1)


def _append(path, text, header=""):
    """Appends `text` to the file at `path` in one write while holding a lock
    on it, with `header` first when the file is new or empty, so that
    sessions saving at once neither interleave nor both write the header; a
    write the disk cannot take is taken back whole."""
    fd = _table.files.open_fd(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT)
    try:
        if os.name == "nt":
            os.lseek(fd, 0, os.SEEK_SET)
            _lock_first_byte(fd)
        else:
            fcntl.flock(fd, fcntl.LOCK_EX)
        # The lock goes with the file's closing.
        data = ((header if os.fstat(fd).st_size == 0 else "") + text).encode("utf-8")
        try:
            _host_files.append(fd, data, path)
        finally:
            if os.name == "nt":
                os.lseek(fd, 0, os.SEEK_SET)
                msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
    finally:
        os.close(fd)


def save_balance(series):
    """Appends one statistics series as a JSON line; a session saves its spin
    numbers, then its balances, both lines with the same "session"."""
    path = data_folder() / "balance_series.jsonl"
    _append(path, json.dumps({"saved": _now(), "session": _table.session, "series": list(series)}) + "\n")
    _table.written["series"] = path


RECORD_FIELDS = ["date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance", "outcome", "duration"]


def save_data(record):
    """Appends the session record as one CSV row."""
    record = list(record)
    if len(record) != len(RECORD_FIELDS):
        raise ValueError(f"a session record has {len(RECORD_FIELDS)} items, not {len(record)}")
    path = data_folder() / "sessions.csv"
    _append(path, _csv_row(record), header=_csv_row(RECORD_FIELDS))
    _table.written["record"] = path


def _csv_row(items):
    text = io.StringIO()
    csv.writer(text).writerow(items)
    return text.getvalue()


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal, total_time,
               strategy, from_addr=None):
    """Writes the session report as an .eml file into the outbox, and sends it
    over SMTP when TT_SMTP_HOST names a server."""
    if not from_addr:
        raise ValueError("the report needs a sender address")
    message = email.message.EmailMessage()
    message["Subject"] = f"{strategy} session at {casino}, {table}: {result}"
    message["From"] = from_addr
    message["To"] = to_addr
    message["Date"] = email.utils.formatdate(localtime=True)
    message["Message-ID"] = email.utils.make_msgid(domain=from_addr.rpartition("@")[2] or "localhost")
    message.set_content(
        "\n".join(
            [
                f"{strategy} session report",
                "",
                f"Casino: {casino}",
                f"Table: {table}",
                f"Outcome: {result}",
                f"Currency: {currency}",
                f"Base unit: {base_unit}",
                f"Initial balance: {initial_balance}",
                f"Final balance: {balance}",
                f"Goal: {goal}",
                f"Duration: {total_time}",
            ]
        )
    )
    outbox = data_folder() / "outbox"
    stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    names = (f"{stamp}-{n:02d}.eml" for n in range(1, 10000))
    try:
        path = pathlib.Path(_table.files.publish(outbox, names, bytes(message)))
    except FileExistsError:
        raise RuntimeError(f"no free name for the report in {outbox}") from None
    _table.written["email"] = path
    if os.environ.get("TT_SMTP_HOST"):
        _send_smtp(message)
    return None


def _send_smtp(message):
    host = os.environ["TT_SMTP_HOST"]
    use_ssl = os.environ.get("TT_SMTP_SSL", "") == "1"
    port = int(os.environ.get("TT_SMTP_PORT") or (465 if use_ssl else 587))
    user = os.environ.get("TT_SMTP_USER")
    password = os.environ.get("TT_SMTP_PASSWORD")
    context = ssl.create_default_context()
    if use_ssl:
        server = smtplib.SMTP_SSL(host, port, context=context, timeout=30)
    else:
        server = smtplib.SMTP(host, port, timeout=30)
    with server:
        if not use_ssl:
            server.ehlo()
            if server.has_extn("starttls"):
                server.starttls(context=context)
                server.ehlo()
            elif user:
                raise RuntimeError(f"{host} offers no STARTTLS: not sending the login in the clear")
        if user:
            server.login(user, password or "")
        server.send_message(message)
    _notice(f"report sent through {host}")


configure()
