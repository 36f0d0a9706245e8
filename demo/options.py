"""Every option of the main job, defined once: its flag, its default as a
player would type it, its check and its help. The steps only read the
checked values from the parsed arguments.

A check turns text, from the command line or from the form the settings
page saved, into the value the steps use, or refuses it with what is
allowed; the main job then prints one line naming the option, the value and
what is allowed, and writes nothing.
"""

import argparse
import copy
import dataclasses
import importlib.metadata
import json
import math
import os
import pathlib
import shlex
import unicodedata

import Spin_Pilot
from demo import files, program_name

PROG = program_name()
ROOT = pathlib.Path(__file__).resolve().parent.parent
STEPS = ("page", "session", "analysis")
# Left in every folder the main job creates, so that it only ever writes
# into a folder it made itself.
MARKER = ".twin-tier-demo"
MODES = {"static": "Static", "ftw": "FTW"}
# The exact solvers refuse amounts beyond this; past it a stake also vanishes
# in the rounding of the balance, so a simulated session would never end.
LARGEST_AMOUNT = 1e13
# A pause of the session times this is still a pause a player waits out.
LARGEST_SCALE = 100


class Refused(ValueError):
    """Raised by a check; the text says what is allowed."""


class Mistake(Exception):
    """A value the main job will not play: one line, nothing written."""

    def __init__(self, name, value, allowed):
        super().__init__(name, value, allowed)
        self.name, self.value, self.allowed = name, value, allowed

    def __str__(self):
        if self.value is None:
            return f"{self.name}: {self.allowed}"
        return f"{self.name} {shown(self.value)}: {self.allowed}"


def shown(value):
    text = str(value)
    if text and not any(c.isspace() or c in "\"'" for c in text):
        return text
    return json.dumps(text)


def pasteable(value):
    """A word of a command line a player pastes as it is: quoted as the
    shell reads it, letters of any script left as they are."""
    text = str(value)
    if os.name != "nt":
        return shlex.quote(text)
    # cmd and PowerShell both take a double-quoted word; a Windows path holds no double quote.
    if text and not any(c.isspace() or c in "&|<>^()%!;,=`$'@{}#" for c in text):
        return text
    return f'"{text}"'


# ---- Checks: text in, the value the steps use out. ----


def _number(text):
    try:
        return int(text)
    except ValueError:
        pass
    value = float(text)  # a ValueError here is the caller's refusal
    return int(value) if value.is_integer() else value


def amount(text):
    """A money amount as the host hands it over: an int when it is whole."""
    try:
        value = _number(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        raise Refused("must be a number greater than 0")
    if value > LARGEST_AMOUNT:
        raise Refused(f"must be at most {LARGEST_AMOUNT:.0f}")
    return value


def scale(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and 0 <= value <= LARGEST_SCALE):
        raise Refused(f"must be a number from 0 to {LARGEST_SCALE} (0: no pauses)")
    return value


def address(text):
    """An e-mail address the report's header can carry: no blanks, no line
    or other control characters, one @ between a name and a domain."""
    if any(c.isspace() or unicodedata.category(c) in ("Cc", "Cf", "Zl", "Zp") for c in text):
        raise Refused("must be an e-mail address such as player@example.org, without blanks or line breaks")
    local, at, domain = text.rpartition("@")
    if not (at and local and domain) or "@" in local or any(c in text for c in '<>,;:()[]"\\'):
        raise Refused("must be an e-mail address such as player@example.org")
    if domain.startswith(".") or domain.endswith(".") or ".." in domain:
        raise Refused("must be an e-mail address such as player@example.org")
    return text


def whole(low=None, high=None, allowed=None):
    if allowed is None:
        allowed = "must be a whole number" + (f" of at least {low}" if low is not None else "")

    def check(text):
        try:
            value = int(text)
        except ValueError:
            raise Refused(allowed) from None
        if (low is not None and value < low) or (high is not None and value > high):
            raise Refused(allowed)
        return value

    return check


def choice(*values):
    def check(text):
        if text not in values:
            raise Refused("must be " + " or ".join(values))
        return text

    return check


def text(value):
    return value


def folder(value):
    return pathlib.Path(value).absolute()


def step_name(value):
    if value not in STEPS:
        raise Refused("must be " + ", ".join(STEPS[:-1]) + " or " + STEPS[-1])
    return value


def spins(text):
    """What the session prints of its spins: "all", "summary", or every Nth."""
    if text in ("all", "summary"):
        return text
    try:
        return whole(1)(text)
    except Refused:
        raise Refused("must be all, summary or a whole number of at least 1 (every Nth spin)") from None


position = whole(1, 3, "must be 1, 2 or 3")
port = whole(0, 65535, "must be a whole number from 0 to 65535 (0: a free port)")


# ---- The options. ----

GROUPS = {
    "run": "the main job",
    "table": "table and stakes (the session and the analysis)",
    "strategy": "strategy settings (the session)",
    "session": "the session",
    "page": "the settings page",
    "analysis": "the analysis",
    "install": "the installer on a page of your own (instead of the three steps)",
}


@dataclasses.dataclass(frozen=True)
class Option:
    flag: str
    group: str
    help: str
    check: object = None  # text -> value; None for a switch
    default: str | None = None  # as a player would type it
    kind: str = "value"  # "value", "switch", "on-off" or "list"
    metavar: str | None = None
    field: str | None = None  # the settings page's form field that holds it

    @property
    def dest(self):
        return self.flag[2:].replace("-", "_")


OPTIONS = [
    Option("--workdir", "run", "folder for the page copy, the data folder and the charts; the main job writes only "
           "into a new or empty folder, or one it made itself (default: out/ in the project)", folder,
           metavar="DIR"),
    Option("--appdata", "run", "the host's data folder (APPDATA) for the run: the page's settings file and the "
           "session's record, series, e-mail and chart go to DIR/Wager_Hub (default: appdata/ in the workdir)",
           folder, metavar="DIR"),
    Option("--skip", "run", "leave a step out: page, session or analysis (may be given more than once)", step_name,
           kind="list", metavar="STEP"),

    Option("--casino", "table", "casino", text, "Lucky Harbor", field="casino"),
    Option("--table", "table", "table at the casino", text, "Penny", field="table"),
    Option("--currency", "table", "currency the table plays in", text, "EUR", field="currency"),
    Option("--base-unit", "table", "base unit: the stake on each of the two positions when a progression starts; "
           "the table's chips must make it", amount, "1", metavar="AMOUNT", field="base_unit"),
    Option("--balance", "table", "balance at the start", amount, "100", metavar="AMOUNT", field="initial_balance"),
    Option("--goal", "table", "profit goal: the session is won once the balance is this much above the start",
           amount, "20", metavar="AMOUNT", field="goal"),
    Option("--max-loss", "table", "loss limit: no stake is placed that could take the balance further below the "
           "start", amount, "50", metavar="AMOUNT", field="max_loss"),

    Option("--dozen-mode", "strategy", "static: bet the two dozens below; ftw: follow the table's recent dozens",
           choice("static", "ftw"), "ftw", metavar="{static,ftw}"),
    Option("--first-dozen", "strategy", "static mode: the first dozen", position, "1", metavar="1-3"),
    Option("--second-dozen", "strategy", "static mode: the other dozen", position, "3", metavar="1-3"),
    Option("--column-mode", "strategy", "static: bet the two columns below; ftw: follow the table's recent columns",
           choice("static", "ftw"), "static", metavar="{static,ftw}"),
    Option("--first-column", "strategy", "static mode: the first column", position, "1", metavar="1-3"),
    Option("--second-column", "strategy", "static mode: the other column", position, "2", metavar="1-3"),
    Option("--reset-on-wins", "strategy", "how many wins in a row may each add two base units to the stake",
           whole(0), "2", metavar="N"),
    Option("--settings-file", "strategy", "play what the settings page saved (form_data.txt in the data folder): "
           "its table, stakes, e-mail address and statistics box as well as the seven strategy settings; the "
           "command line fills in only what the form leaves empty", kind="switch"),

    Option("--table-seed", "session", "seed of the simulated table's wheel", whole(), "7", metavar="N"),
    Option("--real-time", "session", "keep the session's pauses at their real length", kind="switch"),
    Option("--time-scale", "session", "factor on the session's pauses, not with --real-time", scale, "0.01",
           metavar="FACTOR"),
    Option("--light-checks", "session", "the table's light stays on for this many checks at the start",
           whole(0), "0", metavar="N"),
    Option("--to-addr", "session", "where the session report is e-mailed", address, "player@example.org",
           metavar="ADDRESS", field="to_addr"),
    Option("--spins", "session", "the spins printed: all, every Nth (a number N) or summary (none, and a line on "
           "them at the end)", spins, "all", metavar="{all,N,summary}"),
    Option("--host-version", "session", "host value handed to the chip calls", text, "1", metavar="TEXT"),
    Option("--live-stats", "session", "collect the live statistics and draw the chart at the end (default: on)",
           kind="on-off", field="liveStats"),

    Option("--page-port", "page", "port of the settings page on 127.0.0.1; 0 picks a free one", port, "0",
           metavar="PORT"),
    Option("--page-user-appdata", "page", "use the user's own APPDATA as the data folder", kind="switch"),
    Option("--page-wait", "page", "serve the settings page and wait until its form is saved", kind="switch"),

    Option("--seed", "analysis", "seed of the offline wheel (default: unseeded)", whole(), metavar="N"),

    Option("--install-page", "install", "run the installer once on the page in DIR (the host's folder of "
           "index.html and scripts.js) and copy the modules the host imports, Twin_Tier and Twin_Tier_Odds, "
           "beside it, keeping a record there for --uninstall-page, then end", folder, metavar="DIR"),
    Option("--uninstall-page", "install", "take out of the page in DIR what --install-page or the page step "
           "inserted and the modules it copied, leaving each file byte for byte as it was, then end", folder,
           metavar="DIR"),
]

DESCRIPTION = """\
Try the Twin Tier roulette strategy on a simulated table before real money
is on it. Three steps, one after the other:

  page      puts Twin Tier into a copy of the host's settings page; with
            --page-wait the page is served on this machine until you save
            its form, and with --settings-file the session plays what you
            saved there
  session   gives the exact odds of the session you set up, then plays it
            at the simulated table, a line per spin, and names the outcome
            and the record, e-mail and chart
  analysis  how often a session with your balance, goal and loss limit
            reaches its goal, for each chip of the table: the estimate
            from 10,000 simulated sessions beside the exact odds of the
            simpler game it simulates and of the session as it is played;
            charts of the chips, of your session's final balance and of
            its chance over other goals and loss limits

Everything is written under the workdir. --list-tables shows the casinos,
tables, currencies and chips the simulated table has."""

EPILOG = """\
examples:
  %(prog)s
      play and analyse on the defaults
  %(prog)s --page-wait --settings-file
      set the session up on the page, then play it
  %(prog)s --skip analysis --time-scale 0
      one quick session
  %(prog)s --casino "Silver Mesa" --table Salon --currency GBP --base-unit 5 --balance 500 --goal 100 \\
      --max-loss 250"""


def version():
    try:
        return importlib.metadata.version("twin-tier")
    except importlib.metadata.PackageNotFoundError:
        return "(not installed)"


def table_listing():
    lines = ["The simulated table (chips smallest first; the limit is what one dozen or column may hold):"]
    for casino, tables in Spin_Pilot.TABLES.items():
        lines.append(casino)
        for table, config in tables.items():
            lines.append(f"  {table}: limit {config['limits'][5]}")
            for currency, chips in config["chips"].items():
                lines.append(f"    {currency}: chips " + ", ".join(map(str, chips)))
    return "\n".join(lines) + "\n"


class ListTables(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        print(table_listing(), end="")
        parser.exit()


class Given(argparse.Action):
    """Stores a value as argparse does, and notes that the command line gave it."""

    def __call__(self, parser, namespace, values, option_string=None):
        setattr(namespace, self.dest, values)
        namespace.given = getattr(namespace, "given", set()) | {self.dest}


class Parser(argparse.ArgumentParser):
    def error(self, message):
        # One line, as for every other mistake: the usage is one --help away.
        self.exit(2, f"{self.prog}: error: {' '.join(message.split())}\n")


def parser():
    p = Parser(prog=PROG, description=DESCRIPTION, epilog=EPILOG, allow_abbrev=False,
               formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--version", action="version", version=f"%(prog)s (Twin Tier) {version()}")
    p.add_argument("--list-tables", action=ListTables,
                   help="list the simulated table's casinos, tables, currencies and chips, then end")
    groups = {key: p.add_argument_group(title) for key, title in GROUPS.items()}
    for o in OPTIONS:
        group = groups[o.group]
        text = o.help + (f" (default: {o.default})" if o.default is not None else "")
        text = text.replace("%", "%%")
        if o.kind == "switch":
            group.add_argument(o.flag, action="store_true", help=text)
        elif o.kind == "on-off":
            group.add_argument(o.flag, action=argparse.BooleanOptionalAction, default=True, help=text)
        elif o.kind == "list":
            group.add_argument(o.flag, action="append", default=[], metavar=o.metavar, help=text)
        else:
            group.add_argument(o.flag, action=Given, default=o.default, metavar=o.metavar or o.dest.upper(),
                               help=text)
    return p


# ---- Parsing and the checks across options. ----


def parse(argv=None):
    """The checked arguments; raises Mistake for the first value refused."""
    args = parser().parse_args(argv)
    args.given = getattr(args, "given", set())
    args.sources = {o.dest: o.flag for o in OPTIONS}  # who gave each value: a flag or the page
    for o in OPTIONS:
        raw = getattr(args, o.dest)
        if o.check is None or raw is None:
            continue
        items = raw if o.kind == "list" else [raw]
        checked = []
        for item in items:
            try:
                checked.append(o.check(item))
            except Refused as e:
                raise Mistake(o.flag, item, str(e)) from None
        setattr(args, o.dest, checked if o.kind == "list" else checked[0])
    check_steps(args)
    check_table(args)
    check_amounts(args)
    check_pairs(args)
    check_folders(args)
    if args.settings_file and not args.page_wait:
        apply_form(args)  # the form is there already: check it before anything is written
    return args


def check_steps(args):
    args.steps = [step for step in STEPS if step not in args.skip]
    if not args.steps:
        raise Mistake("--skip", None, "leaves no step to run; leave out at most two of " + ", ".join(STEPS))
    if args.real_time and "time_scale" in args.given:
        raise Mistake("--time-scale", args.time_scale, "--real-time keeps the pauses at their real length; "
                      "give one of them")
    if args.page_wait and "page" not in args.steps:
        raise Mistake("--page-wait", None, "needs the page step, which --skip page leaves out")


def check_table(args):
    """The casino, table, currency and base unit the simulated table can play."""
    name = args.sources
    tables = Spin_Pilot.TABLES
    if args.casino not in tables:
        raise Mistake(name["casino"], args.casino, "the simulated table has the casinos " + ", ".join(tables))
    if args.table not in tables[args.casino]:
        raise Mistake(name["table"], args.table, f"{args.casino} has the tables " + ", ".join(tables[args.casino]))
    chips = tables[args.casino][args.table]["chips"]
    if args.currency not in chips:
        raise Mistake(name["currency"], args.currency,
                      f"{args.table} at {args.casino} plays in " + ", ".join(chips))
    # Every chip is a multiple of the smallest, so the stakes the table can
    # make are exactly the whole multiples of it.
    smallest = min(chips[args.currency])
    units = args.base_unit / smallest
    if abs(units - round(units)) > 1e-9 * max(1.0, units):
        raise Mistake(name["base_unit"], args.base_unit,
                      f"the chips of {args.table} in {args.currency} make only multiples of {smallest}")


def check_amounts(args):
    """A loss limit the balance can cover: a real table takes no stake beyond the balance."""
    if args.max_loss > args.balance:
        raise Mistake(args.sources["max_loss"], args.max_loss,
                      f"must not be more than the balance ({args.sources['balance']} {shown(args.balance)})")


def check_pairs(args):
    for kind in ("dozen", "column"):
        if getattr(args, f"{kind}_mode") != "static":
            # Trend-following picks its own pair: a pair given for it would be ignored without a word.
            given = [f"--{which}-{kind}" for which in ("first", "second") if f"{which}_{kind}" in args.given]
            if given and not args.settings_file:
                raise Mistake(given[0], getattr(args, given[0][2:].replace("-", "_")),
                              f"only static mode plays the {kind}s given, and --{kind}-mode is ftw; add "
                              f"--{kind}-mode static, or leave out {' and '.join(given)}")
            continue
        first, second = getattr(args, f"first_{kind}"), getattr(args, f"second_{kind}")
        if first == second:
            others = [str(n) for n in (1, 2, 3) if n != first]
            raise Mistake(f"--second-{kind}", second,
                          f"the same {kind} as --first-{kind}; choose {' or '.join(others)}")


def check_folders(args):
    if args.workdir is None:
        args.workdir = ROOT / "out"
    workdir = args.workdir
    if workdir.exists() and not workdir.is_dir():
        raise Mistake("--workdir", workdir, "is not a folder")
    if workdir.is_dir() and not (workdir / MARKER).exists() and any(workdir.iterdir()):
        raise Mistake("--workdir", workdir, "holds files the main job did not write; name a new or empty folder")
    if args.page_user_appdata:
        if args.appdata is not None:
            raise Mistake("--page-user-appdata", None, "names the data folder, as --appdata does: give one of them")
        if not os.environ.get("APPDATA"):
            raise Mistake("--page-user-appdata", None, "APPDATA is not set")
        args.appdata = folder(os.environ["APPDATA"])
        args.sources["appdata"] = "APPDATA"
    elif args.appdata is None:
        args.appdata = workdir / "appdata"
    if args.appdata.exists() and not args.appdata.is_dir():
        raise Mistake(args.sources["appdata"], args.appdata, "is not a folder")
    if args.appdata != workdir / "appdata":
        check_makeable(args.sources["appdata"], settings_path(args.appdata).parent)


@dataclasses.dataclass(frozen=True)
class Folders:
    """Where the run writes: the work folder and the host's data folder."""

    workdir: pathlib.Path
    appdata: pathlib.Path

    @property
    def settings_path(self):
        return settings_path(self.appdata)


def settings_path(appdata):
    """The settings page's saved form, in the host's data folder."""
    return appdata / "Wager_Hub" / "form_data.txt"


def folders(args):
    return Folders(args.workdir, args.appdata)


def check_makeable(name, path):
    """Refuses a folder that cannot be made (a plain file where a folder of
    its path would go, or a folder that cannot be written), before anything
    is written or served: the page would otherwise take forms it cannot save."""
    there = path
    while not there.exists() and there.parent != there:
        there = there.parent
    if not there.is_dir():
        raise Mistake(name, path.parent, f"cannot be made or written there ({there} is not a folder)")
    # The folder itself, where it is there already, as much as the one it would be made in.
    if not os.access(there, os.W_OK | os.X_OK):
        raise Mistake(name, path.parent, f"cannot be made or written there ({there} cannot be written)")


def take_workdir(workdir):
    """Creates the workdir, or takes an empty one, marks it as the main job's
    and holds it for this run: a second run there is refused, as is a link
    inside it, since whatever it points at would be written through it.
    Gives the hold, which lets the folder go when closed or left as a `with`."""
    try:
        workdir.mkdir(parents=True, exist_ok=True)
        link = files.find_link(workdir)
        if link is None:
            held = files.Run(workdir, MARKER, "Written by the Twin Tier main job, which writes only "
                                          "into folders that hold this file.\n")
    except files.Busy:
        raise Mistake("--workdir", workdir, "another run of the main job is using it; wait until it ends, or name "
                      "another folder") from None
    except OSError as e:
        raise Mistake("--workdir", workdir, f"cannot be made or written there ({e.strerror or e})") from None
    if link is not None:
        raise Mistake("--workdir", workdir, f"holds a link, {shown(os.path.relpath(link, workdir))}; the main job "
                      "writes nothing outside its folder: remove the link")
    return held


# ---- The form the settings page saved. ----

# The seven strategy settings, in the order process_data gives them.
STRATEGY_FIELDS = ("option_menu_TT_dozen_bet", "TT_first_dozen_bet", "TT_second_dozen_bet",
                   "option_menu_TT_column_bet", "TT_first_column_bet", "TT_second_column_bet", "TT_reset_on_wins")
PAGE_FIELDS = [o for o in OPTIONS if o.field is not None]


def page_defaults():
    """The settings page's fields with the values the form starts with: the
    command line's own defaults, so that the two start alike."""
    return {o.field: o.default for o in PAGE_FIELDS if o.default is not None}


def page_name(field):
    return f"the settings page's {field}"


def read_form(path):
    import Twin_Tier

    try:
        with open(path, "rb") as f:
            bom = f.read(3) == b"\xef\xbb\xbf"
    except FileNotFoundError:
        bom = False
    except OSError as e:
        raise Mistake("--settings-file", path, f"cannot be read ({e.strerror or e})") from None
    if bom:
        # As the host reads it, the file must not start with one; some editors
        # add it when they save "UTF-8".
        raise Mistake("--settings-file", path, "starts with a byte-order mark, which the session's reader does not "
                      'take: save it as UTF-8 without one (not "UTF-8 with BOM")')
    try:
        data = Twin_Tier.read_data_from_file(str(path)) if path.is_file() else None
    except ValueError as e:
        raise Mistake("--settings-file", path, f"holds no form the page saved ({e})") from None
    except RecursionError:
        raise Mistake("--settings-file", path, "holds no form the page saved (nested too deeply)") from None
    if data is None:
        raise Mistake("--settings-file", None, f"no settings are waiting in {path}: save the settings page "
                      "first (--page-wait), or give the settings as options")
    if not isinstance(data, dict):
        raise Mistake("--settings-file", path, "holds no form the page saved (not a JSON object)")
    return data


def apply_form(args):
    """Takes the table, stakes, address and statistics box from the saved
    form, as the host hands them to the session, and checks the seven
    strategy settings the session will read from it. The file is left as it
    is: the session reads and empties it itself."""
    vars(args).update(vars(with_form(args, read_form(settings_path(args.appdata)))))


def with_form(args, data):
    """A copy of `args` with the form `data` over it, checked as the command
    line is; raises Mistake naming the page's field. `args` is left as it is."""
    args = copy.copy(args)
    args.sources = dict(args.sources)
    strategy = data.get("option_menu_strategy")
    from_page = any(o.field in data for o in PAGE_FIELDS if o.kind != "on-off")
    if strategy in (None, "") and from_page:  # the page's menu left at its prompt
        raise Mistake(page_name("option_menu_strategy"), None, "no strategy is chosen; choose Twin Tier on the "
                      "page and save it again")
    if strategy not in (None, "Twin Tier"):
        raise Mistake(page_name("option_menu_strategy"), strategy, "the saved form is for another strategy; "
                      "choose Twin Tier on the page and save it again")
    for o in PAGE_FIELDS:
        raw = data.get(o.field)
        if o.kind == "on-off":
            if from_page:  # the page leaves an unticked box out of its form
                setattr(args, o.dest, raw is not None)
                args.sources[o.dest] = page_name(o.field)
            continue
        if raw is None or raw == "":
            continue  # the command line's value stands
        try:
            value = o.check(str(raw))
        except Refused as e:
            raise Mistake(page_name(o.field), raw, str(e)) from None
        setattr(args, o.dest, value)
        args.sources[o.dest] = page_name(o.field)
    check_table(args)
    check_amounts(args)
    args.form_settings = check_form_strategy(data)
    return args


def form_check(args):
    """What the settings server asks of a posted form before it saves it:
    the refusal, as the main job would print it, or None."""

    def check(fields):
        try:
            with_form(args, fields)
        except Mistake as e:
            return str(e)
        return None

    return check


def check_form_strategy(data):
    """The seven settings as the session converts them, or a Mistake where
    the session's conversion would fail or the table has no such position."""
    import Twin_Tier

    for i, kind in ((0, "Dozen"), (3, "Column")):
        # The session plays anything but the trend-following value as static
        # positions: a misspelt mode would be played without a word.
        raw = data.get(STRATEGY_FIELDS[i])
        if raw not in (f"TT Static {kind}", f"TT FTW {kind}"):
            allowed = (f'must be "TT Static {kind}" (the two {kind.lower()}s given) or "TT FTW {kind}" (follow the '
                       f"table's recent {kind.lower()}s)")
            raise Mistake(page_name(STRATEGY_FIELDS[i]), None if raw is None else raw,
                          allowed if raw is not None else "is missing; " + allowed)
    settings = list(Twin_Tier.process_data(data))
    for i in (1, 2, 4, 5, 6):
        raw = settings[i]
        allowed = "must be a whole number of at least 0" if i == 6 else "must be 1, 2 or 3, or empty"
        if raw is None:
            raise Mistake(page_name(STRATEGY_FIELDS[i]), None, "is missing; " + allowed)
        if i != 6 and raw == "":
            settings[i] = 0
            continue
        try:
            value = int(raw)
        except (TypeError, ValueError):
            raise Mistake(page_name(STRATEGY_FIELDS[i]), raw, allowed) from None
        if value < 0 or (i != 6 and value > 3):
            raise Mistake(page_name(STRATEGY_FIELDS[i]), raw, allowed)
        settings[i] = value
    for first in (1, 4):
        if settings[first] != 0 and settings[first] == settings[first + 1]:
            raise Mistake(page_name(STRATEGY_FIELDS[first + 1]), data.get(STRATEGY_FIELDS[first + 1]),
                          f"the same as {STRATEGY_FIELDS[first]}; choose another")
    return settings
