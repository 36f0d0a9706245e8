"""The live statistics window, drawn as a picture: `TrendChart` collects the
balance by spin that the session shows it, and `run()` draws the series to a
PNG file with matplotlib (the project's `plot` extra). Without matplotlib,
`run()` says so once and draws nothing.

The chart goes into `charts` in the data folder (`Wager_Hub` under
`APPDATA`) unless `configure(folder=...)` names another; `last_chart()` is
the file written last. `configure(session=...)` gives what the host knows of
the session being played (its table, goal and loss limit, and its outcome
once it has ended) for the chart's title and lines.
"""

import datetime
import io
import os
import pathlib

import _host_files

_settings = {"folder": None, "session": None, "files": _host_files}
_state = {"last_chart": None}


def configure(*, folder=None, session=None, files=None):
    """folder: where the charts go. session: a mapping with "casino",
    "table", "currency", "goal" and "max_loss", and "outcome", a function
    that gives the session's outcome when the chart is drawn (or None).
    files: how the chart is written whole, an object with `publish` as
    `_host_files` has it (the default)."""
    _settings["folder"] = folder
    _settings["session"] = session
    _settings["files"] = files if files is not None else _host_files
    _state["last_chart"] = None


def reset():
    configure()


def last_chart():
    return _state["last_chart"]


def _folder():
    if _settings["folder"] is not None:
        folder = pathlib.Path(_settings["folder"])
    else:
        appdata = os.environ.get("APPDATA")
        if not appdata:
            raise RuntimeError("APPDATA is not set: no folder for the chart")
        folder = pathlib.Path(appdata) / "Wager_Hub" / "charts"
    return folder  # made by the first chart written into it


class TrendChart:
    def __init__(self, title, strategy, icon, initial_balance):
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.spins = [0]
        self.balances = [initial_balance]
        self.stake = 0
        self.path = None

    def update_graph(self, strategy, spins, balances, stake):
        # The session keeps growing the same two lists: keep copies.
        self.strategy = strategy
        self.spins = list(spins)
        self.balances = list(balances)
        self.stake = stake

    def keep_alive(self):
        # A picture has no events to process.
        return None

    def run(self):
        try:
            from matplotlib.figure import Figure
        except ImportError:
            print("[chart] matplotlib is not installed, so no chart was drawn (install the 'plot' extra)")
            return None
        figure = Figure(figsize=(9, 5.5), dpi=100, layout="constrained")
        axes = figure.subplots()
        axes.plot(self.spins, self.balances, marker=".", linewidth=1.2, label="balance")
        axes.axhline(self.initial_balance, color="grey", linestyle=":", linewidth=0.8,
                     label=f"start: {self.initial_balance}")
        session = _settings["session"]
        title = f"{self.title}: {self.strategy}"
        unit = "balance"
        if session is not None:
            outcome = session["outcome"]() if session.get("outcome") else None
            title += f" at {session['casino']} / {session['table']} in {session['currency']}"
            title += f"\noutcome: {outcome}" if outcome else ""
            title += f", final balance {self.balances[-1]}" if outcome else ""
            unit = f"balance ({session['currency']})"
            goal = self.initial_balance + session["goal"]
            floor = self.initial_balance - session["max_loss"]
            axes.axhline(goal, color="tab:green", linestyle="--", linewidth=1, label=f"goal: {goal:g}")
            axes.axhline(floor, color="tab:red", linestyle="--", linewidth=1, label=f"loss limit: {floor:g}")
        axes.set_title(title, fontsize=11)
        axes.set_xlabel("spin")
        axes.set_ylabel(unit)
        axes.grid(True, alpha=0.3)
        figure.legend(loc="outside lower center", ncols=4, fontsize=9)
        stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
        folder = _folder()
        drawn = io.BytesIO()
        figure.savefig(drawn, format="png")
        # A new name each: two sessions ending in the same second get a file each.
        names = (f"{self.strategy.replace(' ', '_')}-{stamp}-{n:02d}.png" for n in range(1, 10000))
        try:
            path = pathlib.Path(_settings["files"].publish(folder, names, drawn.getbuffer()))
        except FileExistsError:
            raise RuntimeError(f"no free name for the chart in {folder}") from None
        self.path = path
        _state["last_chart"] = path
        return None
