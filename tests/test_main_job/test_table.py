"""The simulated table: chips, layout and ledger, pacing, files and report,
the chart; and whole sessions against it whose books agree with the
table's to the cent."""

import csv
import email
import email.policy
import json
import random
import subprocess
import sys
import time

import pytest

import Odds_Sheet
import Spin_Pilot as SP
import Trend_Chart
import Twin_Tier as T

PENNY = ("Lucky Harbor", "Penny")
CLASSIC = ("Lucky Harbor", "Classic")


class Wheel:
    """A wheel that lands on the numbers it is given, in order."""

    def __init__(self, numbers):
        self.numbers = iter(numbers)

    def randint(self, low, high):
        return next(self.numbers)


@pytest.fixture
def table(tmp_path):
    SP.configure(seed=1, data_dir=tmp_path / "data", quiet=True)
    Trend_Chart.configure(folder=tmp_path / "charts")
    yield SP
    SP.reset()
    Trend_Chart.reset()


@pytest.mark.parametrize(
    "where,currency,amount,chips,left",
    [
        (PENNY, "USD", 7.3, {5: 1, 1: 2, 0.1: 3}, None),
        (PENNY, "USD", 31.6, {25: 1, 5: 1, 1: 1, 0.5: 1, 0.1: 1}, None),
        (PENNY, "USD", 0.05, {}, "0.05 left over, placing 0.00"),
        (CLASSIC, "USD", 2.5, {1: 2}, "0.50 left over, placing 2.00"),
        (CLASSIC, "EUR", 630.0, {500: 1, 100: 1, 25: 1, 5: 1}, None),
    ],
)
def test_combination_largest_chip_first(table, where, currency, amount, chips, left):
    got = SP.find_best_combination(*where, currency, amount, "v")
    assert list(got.items()) == list(chips.items())
    if left is None:
        assert SP.notices() == []
    else:
        assert len(SP.notices()) == 1 and left in SP.notices()[0]


@pytest.mark.parametrize("seed", [1, 7, 20261222])
def test_the_offline_wheel_draws_what_a_seeded_randint_draws(seed):
    # Seeded runs keep their figures: each number is randint(0, 36)'s.
    Odds_Sheet.seed(seed)
    drawn = [Odds_Sheet.spin_wheel() for _ in range(20_000)]
    wheel = random.Random(seed)
    assert drawn == [wheel.randint(0, 36) for _ in range(20_000)]
    assert set(drawn) == set(range(37))


@pytest.mark.parametrize(
    "amount,step,expected",
    [(2.0, 1, 2), (2.0, 5, 5), (2.0, 0.1, 2.0), (0.3, 0.2, 0.4), (4.0, 1, 4), (2.01, 1, 3), (0, 5, 0)],
)
def test_nearest_upper_multiple(amount, step, expected):
    assert SP.nearest_upper_multiple(amount, step) == expected


@pytest.mark.parametrize("seconds,text", [(0, "0:00:00"), (59, "0:00:59"), (3600, "1:00:00"), (36061, "10:01:01")])
def test_format_time(seconds, text):
    assert SP.format_time(seconds) == text


def test_table_configuration(table):
    assert SP.max_bets(*PENNY)[5] == 50
    assert SP.get_base_units(*PENNY, "EUR") == [0.1, 0.2, 0.5, 1, 5, 25]
    assert SP.get_base_units("Stake_us", "Live Table", "USD")[0] == 0.2
    with pytest.raises(ValueError, match="no table 'Nope'"):
        SP.max_bets("Lucky Harbor", "Nope")
    with pytest.raises(ValueError, match="takes no 'JPY'"):
        SP.get_base_units(*PENNY, "JPY")


def test_the_layout_is_settled_by_the_table(table):
    SP.configure(wheel=Wheel([0] * 13 + [14, 0, 36]), history=13, data_dir=SP.data_folder(), quiet=True)
    assert [SP.result_check(*PENNY, i) for i in (1, 13)] == [0, 0]
    SP.click_at_base_unit(*PENNY, "USD", 5, 100, 100, "v")
    SP.click_on_twelve(*PENNY, 2)
    SP.click_on_twelve(*PENNY, 2)
    SP.click_at_base_unit(*PENNY, "USD", 0.1, 100, 100, "v")
    SP.click_on_column(*PENNY, 3)
    assert SP.pending_cents() == 1010
    assert SP.bet_time_closed(*PENNY) and SP.can_I_bet(*PENNY)
    # 14: dozen 2 pays 3 x 10, column 3 loses its 0.10.
    assert SP.result_check(*PENNY, 1) == 14
    assert SP.ledger() == [{"spin": 1, "number": 14, "bets": {"column 3": 0.1, "dozen 2": 10.0}, "staked": 10.1,
                            "returned": 30.0, "net": 19.9}]
    SP.click_on_column(*PENNY, 2)
    SP.bet_time_closed(*PENNY)
    SP.can_I_bet(*PENNY)
    assert SP.ledger()[-1]["returned"] == 0 and SP.net_cents() == 1980
    SP.bet_time_closed(*PENNY)  # a spin with nothing on the layout
    assert SP.result_check(*PENNY, 1) == 36 and len(SP.ledger()) == 2


def test_chips_the_table_refuses(table):
    with pytest.raises(RuntimeError, match="no chip selected"):
        SP.click_on_twelve(*PENNY, 1)
    with pytest.raises(ValueError, match="no chip of 2"):
        SP.click_at_base_unit(*PENNY, "USD", 2, 100, 100, "v")
    SP.click_at_base_unit(*PENNY, "USD", 25, 100, 100, "v")
    with pytest.raises(ValueError, match="no dozen 4"):
        SP.click_on_twelve(*PENNY, 4)
    SP.click_on_twelve(*PENNY, 1)
    SP.click_on_twelve(*PENNY, 1)
    SP.click_on_twelve(*PENNY, 1)  # 75 would pass the table's 50 on one dozen
    assert SP.pending_cents() == 5000
    SP.bet_time_closed(*PENNY)
    SP.click_on_twelve(*PENNY, 2)  # betting is closed
    assert SP.pending_cents() == 0
    assert [n.split(":")[0] for n in SP.notices()] == ["the table maximum on one dozen is 50", "bets are closed"]


def test_result_check_reads_the_board(table):
    assert SP.result_check(*PENNY, 13) is not None
    with pytest.raises(ValueError):
        SP.result_check(*PENNY, 0)
    with pytest.raises(ValueError):
        SP.result_check(*PENNY, 21)
    with pytest.raises(ValueError, match="at least 13"):
        SP.configure(history=12)


@pytest.mark.parametrize("opening", [0, 3])
def test_pacing_one_bet_and_one_settlement_per_spin(table, opening):
    SP.configure(seed=5, opening_polls=opening, quiet=True)
    tops, settlements = [], []
    for _ in range(60):  # the session's order of calls, round after round
        if SP.can_I_bet(*PENNY):
            tops.append(SP._table.spins)
            SP.click_at_base_unit(*PENNY, "USD", 1, 100, 100, "v")
            SP.click_on_twelve(*PENNY, 1)
        if SP.bet_time_closed(*PENNY) and SP.can_I_bet(*PENNY):
            settlements.append(SP._table.spins)
    spins = 60 - opening
    assert tops == list(range(spins)) and settlements == list(range(1, spins + 1))
    assert len(SP.ledger()) == spins and SP.pending_cents() == 0


def test_light_mute_and_message_are_scriptable(table):
    SP.configure(light=2, quiet=True)
    assert [SP.is_light(*PENNY) for _ in range(3)] == [True, True, False]
    SP.configure(light=lambda casino, table: casino == "dark", quiet=True)
    assert SP.is_light("dark", "t") and not SP.is_light(*PENNY)
    SP.mute(*PENNY)
    SP.speak_message()
    assert SP._table.muted and SP._table.spoken == [SP.SPOKEN]


def test_records_and_series_are_appended(table):
    SP.save_balance([0, 1, 2])
    SP.save_balance([100, 98, 101.0])
    for outcome in ("Won", "Lost"):
        SP.save_data(["05/03/2025", "Lucky Harbor", "Twin Tier", 1, 100, 20, 120.0, outcome, "0:01:00"])
    with pytest.raises(ValueError, match="9 items"):
        SP.save_data([1, 2])
    lines = SP.written()["series"].read_text().splitlines()
    assert [json.loads(line)["series"] for line in lines] == [[0, 1, 2], [100, 98, 101.0]]
    with open(SP.written()["record"], newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == SP.RECORD_FIELDS
    assert [r[7] for r in rows[1:]] == ["Won", "Lost"]


def test_the_data_folder_is_under_appdata(monkeypatch, tmp_path):
    SP.configure(quiet=True)
    try:
        monkeypatch.setenv("APPDATA", str(tmp_path))
        assert SP.data_folder() == tmp_path / "Wager_Hub"
        monkeypatch.delenv("APPDATA")
        with pytest.raises(RuntimeError, match="APPDATA is not set"):
            SP.save_balance([0])
    finally:
        SP.reset()


REPORT = ("Stake_us", "Live Table", "me@example.org", "Won", "USD", 0.2, 100, 120.4, 20, "0:03:07", "Twin Tier")


def test_report_is_written_as_eml(table, monkeypatch):
    monkeypatch.delenv("TT_SMTP_HOST", raising=False)
    monkeypatch.setattr(SP.smtplib, "SMTP", None)  # no server configured: never used
    SP.send_email(*REPORT, from_addr="desk@example.org")
    SP.send_email(*REPORT, from_addr="desk@example.org")
    first = SP.written()["email"]
    assert first.parent.name == "outbox" and len(list(first.parent.glob("*.eml"))) == 2
    message = email.message_from_bytes(first.read_bytes(), policy=email.policy.default)
    assert message["From"] == "desk@example.org" and message["To"] == "me@example.org"
    assert message["Subject"] == "Twin Tier session at Stake_us, Live Table: Won"
    body = message.get_content()
    assert "Final balance: 120.4" in body and "Duration: 0:03:07" in body
    with pytest.raises(ValueError, match="linefeed"):
        SP.send_email("c", "t", "me@example.org\nBcc: x@example.org", *REPORT[3:], from_addr="desk@example.org")


class FakeSMTP:
    sessions = []

    def __init__(self, host, port, timeout=None, **kwargs):
        self.calls = [("connect", host, port)]
        self.starttls_offered = True
        FakeSMTP.sessions.append(self)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def ehlo(self):
        self.calls.append(("ehlo",))

    def has_extn(self, name):
        return name == "starttls" and self.starttls_offered

    def starttls(self, context):
        self.calls.append(("starttls",))

    def login(self, user, password):
        self.calls.append(("login", user))

    def send_message(self, message):
        self.calls.append(("send", message["To"]))


def test_report_goes_over_smtp_only_when_configured(table, monkeypatch):
    FakeSMTP.sessions = []
    monkeypatch.setattr(SP.smtplib, "SMTP", FakeSMTP)
    monkeypatch.setenv("TT_SMTP_HOST", "mail.example.org")
    monkeypatch.setenv("TT_SMTP_USER", "desk")
    monkeypatch.setenv("TT_SMTP_PASSWORD", "secret")
    SP.send_email(*REPORT, from_addr="desk@example.org")
    assert FakeSMTP.sessions[0].calls == [("connect", "mail.example.org", 587), ("ehlo",), ("starttls",), ("ehlo",),
                                          ("login", "desk"), ("send", "me@example.org")]
    assert not any("secret" in n for n in SP.notices())

    monkeypatch.setattr(FakeSMTP, "has_extn", lambda self, name: False)
    with pytest.raises(RuntimeError, match="not sending the login in the clear"):
        SP.send_email(*REPORT, from_addr="desk@example.org")
    assert ("login", "desk") not in FakeSMTP.sessions[1].calls


def test_chart_is_drawn_when_run(table):
    chart = Trend_Chart.TrendChart("Live Stats", "Twin Tier", "assets/Spin_Pilot_logo.ico", 100)
    chart.update_graph("Twin Tier", [0, 1, 2], [100, 98, 101.0], 4)
    assert Trend_Chart.last_chart() is None  # nothing before run()
    chart.run()
    assert Trend_Chart.last_chart().read_bytes().startswith(b"\x89PNG\r\n\x1a\n")


def test_chart_without_matplotlib_says_so(table, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "matplotlib", None)
    monkeypatch.setitem(sys.modules, "matplotlib.figure", None)
    chart = Trend_Chart.TrendChart("Live Stats", "Twin Tier", "assets/Spin_Pilot_logo.ico", 100)
    chart.run()
    assert Trend_Chart.last_chart() is None
    assert capsys.readouterr().out.count("matplotlib is not installed") == 1


class Clock:
    """The time module with the pauses left out."""

    def time(self):
        return time.time()

    def sleep(self, seconds):
        assert seconds in (0.01, 0.5, 1, 7)


SESSIONS = {
    "static": ("Lucky Harbor", "Penny", "USD", 0.5, ["TT Static Dozen", 1, 2, "TT Static Column", 2, 3, 2]),
    "FTW": ("Lucky Harbor", "Classic", "EUR", 1, ["TT FTW Dozen", "", "", "TT FTW Column", "", "", 3]),
    "Stake_us": ("Stake_us", "Live Table", "USD", 0.2, ["TT FTW Dozen", "", "", "TT Static Column", 1, 3, 1]),
    "chips of 5": ("Silver Mesa", "Salon", "GBP", 5, ["TT Static Dozen", 2, 3, "TT FTW Column", "", "", 0]),
}


@pytest.mark.parametrize("name", SESSIONS)
def test_sessions_agree_with_the_table_to_the_cent(table, monkeypatch, name):
    casino, table_name, currency, base_unit, settings = SESSIONS[name]
    monkeypatch.setattr(T, "time", Clock())
    monkeypatch.setattr(T, "Spin_Pilot", SP)
    # A balance that covers the loss limit: the table takes no stake beyond it.
    initial, goal, max_loss = max(100, 50 * base_unit), 20 * base_unit, 50 * base_unit
    for seed in range(100):
        settled = []
        SP.configure(seed=seed, opening_polls=seed % 3, light=seed % 2, on_settle=settled.append,
                     data_dir=SP.data_folder(), quiet=True)
        T.Twin_Tier_Strategy(casino, table_name, currency, base_unit, initial, goal, max_loss, settings,
                             "me@example.org", 1, False)
        with open(SP.written()["record"], newline="") as f:
            record = list(csv.reader(f))[-1]
        spins = json.loads(SP.written()["series"].read_text().splitlines()[-2])["series"]
        assert round(float(record[6]) * 100) == initial * 100 + SP.net_cents(), f"seed {seed}"
        assert SP.pending_cents() == 0, f"seed {seed}"
        assert set(SP.notices()) <= {"sound muted", f"spoken: {SP.SPOKEN}"}, f"seed {seed}"  # no chip refused
        assert len(settled) == spins[-1], f"seed {seed}"  # one stake per settled spin
        assert record[7] in ("Won", "Lost", "Table Limit", "Tied")


def test_a_chip_the_balance_cannot_cover_is_refused(table, monkeypatch):
    SP.click_at_base_unit(*PENNY, "EUR", 25, 40, 40, "v")
    SP.click_on_twelve(*PENNY, 1)
    SP.click_on_column(*PENNY, 2)  # 15 left
    assert SP.pending_cents() == 2500 and SP.notices()[-1].startswith("the balance left, 15.00, cannot cover")

    # A session whose loss limit is above its balance: whatever it charges,
    # the table never stakes more than the player has.
    monkeypatch.setattr(T, "time", Clock())
    monkeypatch.setattr(T, "Spin_Pilot", SP)
    SP.configure(seed=4, data_dir=SP.data_folder(), quiet=True)
    T.Twin_Tier_Strategy("Lucky Harbor", "Penny", "EUR", 1, 100, 20, 500,
                         ["TT FTW Dozen", "", "", "TT Static Column", 1, 2, 2], "me@example.org", 1, False)
    assert any("cannot cover" in n for n in SP.notices())
    balances, net = [], 0
    for entry in SP.ledger():
        balances.append(10000 + net - round(entry["staked"] * 100))
        net = round(entry["net"] * 100)
    assert min(balances) >= 0


def test_appends_from_sessions_at_once_keep_one_header_and_whole_lines(tmp_path):
    # Several processes saving their records and series into one data folder at the same moment.
    code = ("import sys, Spin_Pilot as SP\n"
            "SP.configure(data_dir=sys.argv[1], quiet=True)\n"
            "for n in range(40):\n"
            "    SP.save_balance(list(range(200)))\n"
            "    SP.save_balance([100.5] * 200)\n"
            "    SP.save_data(['05/03/2025', 'Lucky Harbor', 'Twin Tier', 1, 100, 20, 120.0, 'Won', '0:01:00'])\n")
    procs = [subprocess.Popen([sys.executable, "-c", code, str(tmp_path)]) for _ in range(8)]
    assert [p.wait(60) for p in procs] == [0] * 8
    with open(tmp_path / "sessions.csv", newline="") as f:
        rows = list(csv.reader(f))
    assert rows[0] == SP.RECORD_FIELDS and rows[1:] == [rows[1]] * 320
    lines = [json.loads(line) for line in (tmp_path / "balance_series.jsonl").read_text().splitlines()]
    assert len(lines) == 640
    by_session = {}
    for line in lines:
        by_session.setdefault(line["session"], []).append(line["series"])
    assert len(by_session) == 8
    assert all(s == [list(range(200)), [100.5] * 200] * 40 for s in by_session.values())

