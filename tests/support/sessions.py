"""The live session's test tables, for the tests of the session and of its
host calls failing: one row per case of the rounds and the progression,
laid out as whole ordered traces of host calls.

Each row lists its betting rounds with the values the session must show the
host (stake, balance before the stake, positions, chips) and the answers the
host gives (bets open, betting closed, the winning number, history reads).
`expected_trace` lays those out in the order the session calls the host;
`script` hands the same answers to the fake host.
"""

import dataclasses
import itertools
import json
import math
import os
import pathlib

import Twin_Tier as T

from .fakehost import Call

CAS, TAB, CUR, VER, TO = "Lucky Harbor", "Classic", "USD", "v7", "me@example.org"
SENDER = "twin-tier@localhost"
DURATION = "0:00:01"  # the fake clock: start 1000.0, end 1001.0
DATE = "05/03/2025"  # the fake host's today
STATIC = ["TT Static Dozen", 1, 2, "TT Static Column", 1, 2, 2]


def C(name, *args, **kwargs):
    return Call(name, args, kwargs)


@dataclasses.dataclass
class R:
    """One betting round."""

    stake: object = None  # bet_amount when bets are open at the top; None: can_I_bet false
    balance: object = None  # the balance before the stake
    pos: tuple = (1, 2)
    column: bool = False
    chips: dict = None  # find_best_combination's answer; default one chip of the half stake
    reads: tuple = ()  # trend-following history reads, newest first
    closed: bool = True  # bet_time_closed
    reopened: bool = True  # can_I_bet after it: the spin is settled
    result: int = None
    halving: tuple = None  # (bet_amount / 4, smallest chip) of a step back that halves


@dataclasses.dataclass
class Row:
    rounds: list
    final: object
    outcome: str
    goal: object = 50
    max_loss: object = 50
    max_dozen: object = 50
    settings: list = dataclasses.field(default_factory=lambda: list(STATIC))
    casino: str = CAS
    base: object = 1
    init: object = 100
    units: list = dataclasses.field(default_factory=lambda: [1, 5, 25])
    light: int = 0
    stats: bool = False
    end_stake: object = None  # bet_amount at the end, shown to the window
    form: dict = None  # settings from the file instead, as the host writes them ...
    form_after: int = 0  # ... during this pause of the session's wait (0: there at the start)


def chips(r):
    return r.chips if r.chips is not None else {round(r.stake / 2, 2): 1}


def expected_trace(row):
    cas = row.casino
    # The wait for the settings file: a pause of 0.1 s before each new read.
    t = [C("time.sleep", 0.1)] * (row.form_after if row.form is not None else 0)
    t += [C("time.time"), C("Spin_Pilot.max_bets", cas, TAB)]
    for i in range(row.light + 1):
        t.append(C("Spin_Pilot.is_light", cas, TAB))
        if i == 0 and row.light:
            t += [C("Spin_Pilot.mute", cas, TAB), C("Spin_Pilot.speak_message"), C("time.sleep", 7),
                  C("Spin_Pilot.speak_message")]
    if row.stats:
        t += [C("Trend_Chart.TrendChart", "Live Stats", "Twin Tier", "assets/Spin_Pilot_logo.ico", row.init),
              C("trend_chart.update_graph", "Twin Tier", [0], [row.init], 0), C("trend_chart.keep_alive")]
    spin, spins, balances = 1, [], []
    for r in row.rounds:
        t.append(C("Spin_Pilot.can_I_bet", cas, TAB))
        if r.stake is not None:
            spins.append(spin - 1)
            balances.append(r.balance)
            if row.stats:
                t += [C("trend_chart.update_graph", "Twin Tier", list(spins), list(balances), r.stake),
                      C("trend_chart.keep_alive")]
            for i, _ in enumerate(r.reads, 1):
                t += [C("time.sleep", 0.5), C("Spin_Pilot.result_check", cas, TAB, i)]
            t.append(C("Spin_Pilot.find_best_combination", cas, TAB, CUR, round(r.stake / 2, 2), VER))
            click = "Spin_Pilot.click_on_column" if r.column else "Spin_Pilot.click_on_twelve"
            for chip, count in chips(r).items():
                t.append(C("Spin_Pilot.click_at_base_unit", cas, TAB, CUR, chip, r.balance, row.init, VER))
                for _ in range(count):
                    for p in r.pos:
                        t += [C(click, cas, TAB, p), C("time.sleep", 0.01)]
        t += [C("time.sleep", 1), C("Spin_Pilot.bet_time_closed", cas, TAB)]
        if r.closed:
            t.append(C("Spin_Pilot.can_I_bet", cas, TAB))
            if r.reopened:
                spin += 1
                t.append(C("Spin_Pilot.result_check", cas, TAB, 1))
                if r.halving:
                    t += [C("Spin_Pilot.get_base_units", cas, TAB, CUR),
                          C("Spin_Pilot.nearest_upper_multiple", *r.halving)]
    spins.append(spin - 1)
    balances.append(row.final)
    if row.stats:
        t += [C("trend_chart.update_graph", "Twin Tier", spins, balances, row.end_stake), C("trend_chart.keep_alive")]
    t += [
        C("time.time"),
        C("Spin_Pilot.format_time", 1),
        C("datetime.now"),
        C("Spin_Pilot.save_balance", spins),
        C("Spin_Pilot.save_balance", balances),
        C("Spin_Pilot.save_data",
          [DATE, cas, "Twin Tier", row.base, row.init, row.goal, row.final, row.outcome, DURATION]),
        C("Spin_Pilot.send_email", cas, TAB, TO, row.outcome, CUR, row.base, row.init, row.final, row.goal,
          DURATION, "Twin Tier", from_addr=SENDER),
    ]
    if row.stats:
        t.append(C("trend_chart.run"))
    return t


def script(host, row):
    can, closed, reads, combos = [], [], [], []
    for r in row.rounds:
        can.append(r.stake is not None)
        if r.stake is not None:
            reads += r.reads
            combos.append(chips(r))
        closed.append(r.closed)
        if r.closed:
            can.append(r.reopened)
            if r.reopened:
                reads.append(r.result)
    host.answer("Spin_Pilot.max_bets", value=[1, 2, 3, 4, 5, row.max_dozen, 7])
    host.answer("Spin_Pilot.is_light", each=[True] * row.light + [False])
    host.answer("Spin_Pilot.can_I_bet", each=can)
    host.answer("Spin_Pilot.bet_time_closed", each=closed)
    host.answer("Spin_Pilot.result_check", each=reads)
    host.answer("Spin_Pilot.find_best_combination", each=combos)
    host.answer("Spin_Pilot.get_base_units", value=row.units)
    host.answer("Spin_Pilot.nearest_upper_multiple", calls=lambda amount, step: math.ceil(amount / step) * step)
    host.answer("Spin_Pilot.format_time", value=DURATION)
    if row.form is not None:
        form = pathlib.Path(os.environ["APPDATA"], "Wager_Hub", "form_data.txt")
        form.parent.mkdir(exist_ok=True)
        form.write_text("" if row.form_after else json.dumps(row.form))
        pauses = itertools.count(1)

        def sleep(seconds):
            if seconds == 0.1 and next(pauses) == row.form_after:
                form.write_text(json.dumps(row.form))  # the user saves the page meanwhile

        host.answer("time.sleep", calls=sleep)


def play(row, number=None):
    settings = (0 if row.form is not None else row.settings) if number is None else number
    return T.Twin_Tier_Strategy(row.casino, TAB, CUR, row.base, row.init, row.goal, row.max_loss, settings, TO, VER,
                                row.stats)


def typed(x):
    """Numbers tagged with their type, so 98 and 98.0 differ."""
    if isinstance(x, bool) or x is None:
        return x
    if isinstance(x, (int, float)):
        return (type(x).__name__, x)
    if isinstance(x, (list, tuple)):
        return type(x) is list and [typed(i) for i in x] or tuple(typed(i) for i in x)
    if isinstance(x, dict):
        return {k: typed(v) for k, v in x.items()}
    return x


def assert_trace(host, expected):
    assert host.trace == expected
    # An int balance stays an int until a true division makes it a float.
    assert typed(host.trace) == typed(expected)


# Dozens 1 and 3, trend-following columns, a limit of 2.
FROM_FILE = Row(
    goal=7,
    rounds=[R(2, 100, pos=(1, 3), result=30), R(4, 101.0, pos=(1, 3), result=25), R(6, 103.0, pos=(1, 3), result=1),
            R(2, 106.0, pos=(2, 1), column=True, reads=(2, 4), result=2)],
    final=107.0, outcome="Won",
)
FORM = {
    "option_menu_TT_dozen_bet": "TT Static Dozen", "TT_first_dozen_bet": "1", "TT_second_dozen_bet": "3",
    "option_menu_TT_column_bet": "TT FTW Column", "TT_first_column_bet": "2", "TT_second_column_bet": "",
    "TT_reset_on_wins": "2", "other_strategy_field": "ignored",
}


ROWS = {
    # Wins in a row with a limit of 2: two unit additions, then a step back
    # to the base stake at the new peak; the goal ends it. The window is
    # shown; the balance starts rounded, the window unrounded.
    "climb, window, goal": Row(
        init=100.456, goal=6, stats=True, end_stake=2,
        rounds=[R(2, 100.46, result=5), R(4, 101.46, result=7), R(6, 103.46, result=9)],
        final=106.46, outcome="Won",
    ),
    # Three losses switch to columns, the stake exactly fits the loss limit;
    # the first win after the losses halves, the second halves again and
    # switches back; a win in recovery with the balance back at the peak
    # returns to the base stake and switches; a win then adds a unit.
    "losses switch, wins halve, base stake at the peak, a unit added": Row(
        goal=1, max_loss=30,
        rounds=[
            R(2, 100, result=30), R(4, 98, result=0), R(8, 94, result=33),
            R(16, 86, column=True, result=1, halving=(4.0, 1)),
            R(8, 94.0, column=True, result=2, halving=(2.0, 1)),
            R(4, 98.0, result=5),
            R(2, 100.0, column=True, result=4),
        ],
        final=101.0, outcome="Won",
    ),
    # With a smallest chip of 5 the halved stake is 2 x 5; a per-position
    # stake equal to the table maximum is still placed; stopped by the table
    # maximum with the balance between the limits.
    "halving to chip 5, table maximum, tie": Row(
        max_dozen=4, units=[5, 25],
        rounds=[R(2, 100, result=0), R(4, 98, result=30), R(8, 94, result=12, halving=(2.0, 5))],
        final=98.0, outcome="Tied",
    ),
    # Seven losses: dozens, columns after the third, dozens after the sixth;
    # a number of a dozen bet on loses while columns are bet (1), a number of
    # a column bet on loses while dozens are bet (26); several chips per
    # position; an empty combination places nothing but is charged in full.
    "seven losses, table limit": Row(
        max_loss=600, max_dozen=64, settings=["TT Static Dozen", 1, 2, "TT Static Column", 2, 3, 2],
        rounds=[
            R(2, 100, result=0), R(4, 98, result=0, chips={}), R(8, 94, result=0),
            R(16, 86, pos=(2, 3), column=True, result=1, chips={5: 1, 1: 3}),
            R(32, 70, pos=(2, 3), column=True, result=0),
            R(64, 38, pos=(2, 3), column=True, result=0),
            R(128, -26, result=26),
        ],
        final=-154, outcome="Table Limit",
    ),
    # The first win after a loss steps back and clears the losses in a row,
    # but not the losses count: only the third loss in a row switches, not
    # the third loss.
    "losses in a row, not in all": Row(
        max_loss=29,
        rounds=[R(2, 100, result=0), R(4, 98, result=5), R(2, 100.0, result=0), R(4, 98.0, result=0),
                R(8, 94.0, result=0)],
        final=86.0, outcome="Lost",
    ),
    # Tenths: every charge and credit is rounded (else 89.89999999999999 and
    # 90.39999999999999 would show), the stake after two additions is not
    # (0.6000000000000001), nor is the goal.
    "tenths": Row(
        base=0.1, init=90.1, goal=0.6, units=[0.1, 0.5, 1],
        rounds=[R(0.2, 90.1, result=5), R(0.4, 90.2, result=6), R(0.6000000000000001, 90.4, result=7)],
        final=90.7, outcome="Won",
    ),
    "loss limit": Row(max_loss=5, goal=10, rounds=[R(2, 100, result=0)], final=98, outcome="Lost"),
    # Bets not open, betting not closed, closed but not reopened, and a
    # settlement in a round that placed nothing (a loss by the old pairs).
    "pacing": Row(
        goal=3,
        rounds=[
            R(closed=False), R(reopened=False), R(2, 100, result=5), R(result=30), R(8, 101.0, result=1),
        ],
        final=105.0, outcome="Won",
    ),
    # The stake never fits the loss limit: no round, series of one point.
    "no round, start wait": Row(max_loss=1, goal=10, light=3, rounds=[], final=100, outcome="Tied"),
    "no round, base unit over the maximum": Row(base=60, max_loss=1, rounds=[], final=100, outcome="Table Limit"),
    # Trend-following both ways, settings handed in as the form gives them;
    # a limit of 0 makes every win a step back with a switch.
    "FTW, reset_on_wins 0": Row(
        goal=2, settings=["TT FTW Dozen", "", "", "TT FTW Column", "", "", "0"],
        rounds=[R(2, 100, reads=(5, 17), result=14), R(2, 101.0, pos=(2, 3), column=True, reads=(14, 3), result=6)],
        final=102.0, outcome="Won",
    ),
    # The pairs come from the session's own record, newest first; the
    # table's history is never read.
    "Stake_us": Row(
        casino="Stake_us", max_dozen=6, settings=["TT FTW Dozen", "", "", "TT FTW Column", "", "", 2],
        rounds=[R(2, 100, pos=(1, 3), result=5), R(4, 101.0, result=20), R(6, 103.0, pos=(2, 1), result=33),
                R(12, 97.0, pos=(3, 2), result=0)],
        final=85.0, outcome="Tied",
    ),
    # The file is empty when the session starts and is filled while the
    # session waits, during its second pause.
    "settings file filled during the wait": dataclasses.replace(FROM_FILE, form=FORM, form_after=2),
}
