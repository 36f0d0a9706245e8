"""The run as the steps play it, fixed once the options are checked: the
table's terms, the stakes, the seven strategy settings by name, and what
the session and the analysis are asked to do. Nothing here changes during
a run; every step reads the same object."""

import dataclasses

import Twin_Tier
from demo import options


@dataclasses.dataclass(frozen=True)
class Table:
    """A table of the simulated host as the strategy meets it."""

    casino: str
    table: str
    currency: str
    limits: tuple  # what one bet of each kind may hold; [5]: one dozen or column
    chips: tuple  # in the host's order

    @property
    def table_max(self):
        return self.limits[5]

    @property
    def smallest_chip(self):
        return min(self.chips)

    def __str__(self):
        return f"{self.casino} / {self.table} in {self.currency}"


def table(casino, table_name, currency):
    """The one place the table's terms are read, from the host's module as
    the strategy calls it."""
    pilot = Twin_Tier.Spin_Pilot
    return Table(casino, table_name, currency, tuple(pilot.max_bets(casino, table_name)),
                 tuple(pilot.get_base_units(casino, table_name, currency)))


@dataclasses.dataclass(frozen=True)
class Settings:
    """The strategy's seven settings. A position is 0 where its mode
    follows the table and so plays no fixed one."""

    dozen_mode: str  # "Static" or "FTW"
    first_dozen: int
    second_dozen: int
    column_mode: str
    first_column: int
    second_column: int
    reset_on_wins: int

    def as_form(self):
        """The seven values as the page's form gives them, checked."""
        return [f"TT {self.dozen_mode} Dozen", self.first_dozen, self.second_dozen, f"TT {self.column_mode} Column",
                self.first_column, self.second_column, self.reset_on_wins]

    def for_host(self):
        """The list the session takes, as the host's page hands it over."""
        def position(mode, n):
            return n if mode == "Static" else ""

        return [f"TT {self.dozen_mode} Dozen", position(self.dozen_mode, self.first_dozen),
                position(self.dozen_mode, self.second_dozen), f"TT {self.column_mode} Column",
                position(self.column_mode, self.first_column), position(self.column_mode, self.second_column),
                self.reset_on_wins]


def settings_of_form(values):
    """The Settings of the form's seven checked values (options.check_form_strategy)."""
    dozen, first_dozen, second_dozen, column, first_column, second_column, reset = values
    return Settings(dozen.split()[1], first_dozen, second_dozen, column.split()[1], first_column, second_column,
                    reset)


def settings_of_args(args):
    dozen, column = options.MODES[args.dozen_mode], options.MODES[args.column_mode]
    return Settings(dozen, args.first_dozen if dozen == "Static" else 0,
                    args.second_dozen if dozen == "Static" else 0, column,
                    args.first_column if column == "Static" else 0,
                    args.second_column if column == "Static" else 0, args.reset_on_wins)


@dataclasses.dataclass(frozen=True)
class Terms:
    """What the live chain depends on besides the stakes."""

    reset_on_wins: int
    table_max: float
    smallest_chip: float

    def __str__(self):
        return f"reset on wins {self.reset_on_wins}, table limit {self.table_max}, smallest chip {self.smallest_chip}"


@dataclasses.dataclass(frozen=True)
class Session:
    """How the live session is run and reported."""

    table_seed: int
    real_time: bool
    time_scale: float
    light_checks: int
    to_addr: str
    spins: object  # "all", "summary" or every Nth
    host_version: str
    live_stats: bool

    @property
    def scale(self):
        return 1.0 if self.real_time else self.time_scale


@dataclasses.dataclass(frozen=True)
class Game:
    table: Table
    base_unit: float
    balance: float
    goal: float
    max_loss: float
    settings: Settings
    from_form: bool  # the session reads the settings from the page's saved form itself
    session: Session
    seed: int | None  # the offline wheel's
    steps: tuple

    @property
    def terms(self):
        return Terms(self.settings.reset_on_wins, self.table.table_max, self.table.smallest_chip)

    @property
    def stakes(self):
        return self.base_unit, self.balance, self.goal, self.max_loss

    @property
    def advice_step(self):
        """The step that shows the advice and draws its chart: the first that has it."""
        return "session" if "session" in self.steps else "analysis"


def of(args):
    """The run on the checked `args` (with the page's form over them, where it is played)."""
    settings = settings_of_form(args.form_settings) if args.settings_file else settings_of_args(args)
    session = Session(args.table_seed, args.real_time, args.time_scale, args.light_checks, args.to_addr, args.spins,
                      args.host_version, args.live_stats)
    return Game(table(args.casino, args.table, args.currency), args.base_unit, args.balance, args.goal,
                args.max_loss, settings, bool(args.settings_file), session, args.seed, tuple(args.steps))
