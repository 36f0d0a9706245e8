"""The advice the main job leads with: for the session's table, balance, goal
and loss limit, the player's own settings beside the strategy's best ones
(every base unit of whole smallest chips the table takes, every reset limit
from 0 to 5, solved exactly as the session plays them), the best staking of
the strategy's own bet (two dozens or two columns) and of any bet on the
table, each with its chance of "Won", expected loss and expected spins; one
plain sentence; and a chart of every setting against the frontier.

Everything is solved once per run (`advise`); the session step shows it
before the first spin, the analysis leads with its exact best, and the chart
is drawn by whichever of them comes first.
"""

import dataclasses
import pathlib

from demo import live_odds

MAX_RESET = 5
CHART = "settings_frontier.png"
# Beyond this many balances of the smallest chip between the loss limit and
# the goal the advice is not solved, and no setting's chain beyond this many
# states. The work grows faster than the balances (the ceiling's passes
# weigh every stake at every balance, and take more passes on a longer
# lattice): a tenth of the bound takes about a second, the bound itself some
# tens of seconds on a busy machine. So past ANNOUNCE_FROM balances a line
# says what is being solved before the work starts.
MOST_BALANCES = 20_000
MOST_STATES = 200_000
ANNOUNCE_FROM = 2_000


class Unsolved(Exception):
    """The advice is beyond its bounds; the message says why."""


@dataclasses.dataclass(frozen=True)
class Line:
    label: str
    won: float  # probability
    expected_loss: float
    expected_spins: float


@dataclasses.dataclass(frozen=True)
class Advice:
    table: str
    reset_on_wins: int  # the one the session plays
    yours: Line | None  # None: the session's chain is beyond the solver's bound
    yours_reason: str | None
    best: dict | None  # best_settings' best
    settings: list
    frontier: list
    unsolved: list
    own_bet: dict  # ceiling of two dozens
    any_bet: dict  # ceiling of every bet
    bound: float  # max_loss / (goal + max_loss): no plan passes it


def _key(args):
    return (args.casino, args.table, args.currency, args.base_unit, args.balance, args.goal, args.max_loss,
            live_odds.terms(args, _pilot()))


def _pilot():
    import Twin_Tier

    return Twin_Tier.Spin_Pilot


def advise(args, prefix=None):
    """The advice for the session on `args`; raises Unsolved. Solved once a
    run; where that takes a while, the first call says first, under
    `prefix`, what it is solving."""
    key = _key(args)
    if key not in _solved:
        balances = _balances(args.balance, args.goal, args.max_loss, key[-1].smallest_chip)
        if prefix is not None and ANNOUNCE_FROM < balances <= MOST_BALANCES:
            print(f"{prefix} solving the best settings and the ceiling over {balances:,.0f} balances of the "
                  f"smallest chip {key[-1].smallest_chip:g}: this takes some seconds", flush=True)
        # A refusal is kept too: each step that asks is told at once.
        try:
            _solved[key] = _advise(*key)
        except Unsolved as e:
            _solved[key] = e
    found = _solved[key]
    if isinstance(found, Unsolved):
        raise found
    return found


_solved = {}  # the advice by its key, once a run


def _balances(balance, goal, max_loss, chip):
    """The balances of the smallest chip between the loss limit and the goal."""
    return (min(max_loss, balance) + max(goal, 0)) / chip


def _advise(casino, table, currency, base_unit, balance, goal, max_loss, terms):
    import Twin_Tier_Odds

    pilot = _pilot()
    limits = pilot.max_bets(casino, table)
    chip = terms.smallest_chip
    balances = _balances(balance, goal, max_loss, chip)
    if balances > MOST_BALANCES:
        raise Unsolved(f"the session spans {balances:,.0f} balances of the smallest chip {chip}, beyond the "
                       f"advice's bound of {MOST_BALANCES:,}")
    try:
        own = live_odds.solve(base_unit, balance, goal, max_loss, terms)
        yours, reason = Line(f"your settings (base unit {base_unit:g}, reset limit {terms.reset_on_wins})",
                             own["outcomes"]["Won"], own["expected_loss"], own["expected_spins"]), None
    except ValueError as e:
        yours, reason = None, str(e)
    try:
        found = Twin_Tier_Odds.best_settings(balance, goal, max_loss, terms.table_max, chip, MAX_RESET, MOST_STATES)
        own_bet = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, chip, ["two dozens"], MOST_BALANCES)
        any_bet = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, chip, None, MOST_BALANCES)
    except ValueError as e:
        raise Unsolved(str(e)) from None
    room = min(max_loss, balance)
    bound = room / (goal + room) if goal > 0 and room > 0 else float(goal <= 0)
    return Advice(f"{casino} / {table} in {currency}", terms.reset_on_wins, yours, reason, found["best"],
                  found["settings"], found["frontier"], found["unsolved"], own_bet, any_bet, bound)


def percent(p):
    return f"{100 * p:.2f}%"


def setting_name(s):
    return f"base unit {s['base_unit']:g}, reset limit {s['reset_on_wins']}"


def lines(advice):
    out = [advice.yours] if advice.yours is not None else []
    if advice.best is not None:
        b = advice.best
        out.append(Line(f"the strategy's best ({setting_name(b)})", b["won"], b["expected_loss"], b["expected_spins"]))
    for label, c in (("best staking of two dozens", advice.own_bet), ("best staking of any bet", advice.any_bet)):
        out.append(Line(label, c["probability"], c["expected_loss"], c["expected_spins"]))
    return out


def share(part, whole):
    """How `part` compares with `whole`, in words a player reads at once."""
    if whole <= 0 or part >= whole:
        return None
    for fraction, words in ((1 / 10, "a tenth"), (1 / 4, "a quarter"), (1 / 3, "a third"), (1 / 2, "half")):
        if part < fraction * whole:
            return f"under {words} of the expected loss"
    return "less expected loss"


def sentence(advice, base_unit):
    """The advice in one plain sentence."""
    ceiling = f"no staking plan can pass {percent(advice.any_bet['probability'])} here"
    best, yours = advice.best, advice.yours
    if yours is None:
        start = f"the exact odds of base unit {base_unit} are not solved here"
    else:
        start = f"at base unit {base_unit:g} this session reaches the goal {percent(yours.won)} of the time"
    if best is None:
        return f"{start}; {ceiling}"
    if yours is not None and best["won"] <= yours.won:
        return f"{start}, the best of the strategy's settings for this goal and loss limit; {ceiling}"
    # The reset limit is named only where the player's own would not do as well.
    same = [s for s in advice.settings if s["base_unit"] == best["base_unit"]
            and s["reset_on_wins"] == advice.reset_on_wins]
    if not same or (same[0]["won"], same[0]["expected_loss"]) != (best["won"], best["expected_loss"]):
        who = f"base unit {best['base_unit']:g} with reset limit {best['reset_on_wins']}"
    else:
        who = f"base unit {best['base_unit']:g}"
    how = share(best["expected_loss"], yours.expected_loss) if yours is not None else None
    tail = f" with {how}" if how else f" at an expected loss of {best['expected_loss']:.2f}"
    it = "it" if yours is not None else "the goal"
    return f"{start}; {who} would reach {it} {percent(best['won'])}{tail}; {ceiling}"


def show(args, workdir, prefix="[session]"):
    """The advice table and sentence, then the chart; or one line saying
    why there is none."""
    try:
        advice = advise(args, prefix)
    except Unsolved as e:
        print(f"{prefix} best settings and ceiling not solved: {e}")
        return
    print(f"{prefix} how good can it get: {advice.table}, balance {args.balance}, goal {args.goal}, "
          f"loss limit {args.max_loss} (exact, fair single-zero wheel, one bet per spin)")
    width = max(len(line.label) for line in lines(advice))
    print(f"{prefix}   {'':<{width}}  {'Won':>7}  {'exp. loss':>9}  {'exp. spins':>10}")
    for line in lines(advice):
        print(f"{prefix}   {line.label:<{width}}  {percent(line.won):>7}  {line.expected_loss:9.2f}  "
              f"{line.expected_spins:10.1f}")
    print(f"{prefix}   no plan at all passes {percent(advice.bound)} (loss limit / (goal + loss limit))")
    if advice.yours is None:
        print(f"{prefix}   your settings: not solved ({advice.yours_reason})")
    if advice.unsolved:
        print(f"{prefix}   {len(advice.unsolved)} settings not solved (beyond {MOST_STATES:,} states, or a "
              "session that never ends)")
    print(f"{prefix} {sentence(advice, args.base_unit)}")
    chart(args, workdir, prefix)


def headline(args, prefix="[analysis]"):
    """The analysis's headline: the exact live best, not a noisy draw."""
    try:
        advice = advise(args, prefix)
    except Unsolved as e:
        print(f"{prefix} the strategy's best settings: not solved ({e})")
        return
    if advice.best is None:
        print(f"{prefix} the strategy's best settings: none solved")
        return
    b = advice.best
    print(f"{prefix} exact live best for this goal and loss limit: {setting_name(b)} reaches the goal "
          f"{percent(b['won'])} (expected loss {b['expected_loss']:.2f}, {b['expected_spins']:.1f} spins); "
          f"no staking plan passes {percent(advice.any_bet['probability'])}")


_drawn = {}  # workdir -> the chart's path, drawn once per run


def chart(args, workdir, prefix):
    key = str(pathlib.Path(workdir).resolve())
    if key not in _drawn:
        try:
            advise(args)
        except Unsolved:
            return  # said where the advice was shown
        _drawn[key] = draw(args, pathlib.Path(workdir) / "analysis", prefix)
        if _drawn[key] is not None:
            print(f"{prefix} frontier chart: {_drawn[key]}")


def draw(args, folder, prefix):
    """Every setting as a point (chance of "Won" against expected loss), the
    frontier, the player's and the best setting marked, the two ceilings as
    horizontal lines."""
    try:
        from matplotlib.figure import Figure
    except ImportError:
        print(f"{prefix} no frontier chart: matplotlib is not installed (pip install '.[plot]')")
        return None
    advice = advise(args)
    figure = Figure(figsize=(9, 5.5), dpi=100)
    axes = figure.subplots()
    by_reset = {}
    for s in advice.settings:
        by_reset.setdefault(s["reset_on_wins"], []).append(s)
    for reset, points in sorted(by_reset.items()):
        axes.scatter([s["expected_loss"] for s in points], [100 * s["won"] for s in points], s=8, alpha=0.5,
                     label=f"reset limit {reset}")
    front = advice.frontier
    axes.step([s["expected_loss"] for s in front], [100 * s["won"] for s in front], where="post", color="black",
              linewidth=1.2, label="frontier: no setting better on both")
    if advice.yours is not None:
        axes.scatter([advice.yours.expected_loss], [100 * advice.yours.won], marker="*", s=220, color="tab:red",
                     edgecolor="black", zorder=5, label=f"yours: base unit {args.base_unit:g}")
    if advice.best is not None:
        b = advice.best
        axes.scatter([b["expected_loss"]], [100 * b["won"]], marker="D", s=90, color="gold", edgecolor="black",
                     zorder=5, label=f"best: {setting_name(b)}")
    for c, text, style in ((advice.own_bet, "ceiling, two dozens", "--"), (advice.any_bet, "ceiling, any bet", "-")):
        axes.axhline(100 * c["probability"], color="tab:purple", linestyle=style, linewidth=1,
                     label=f"{text}: {percent(c['probability'])}")
    axes.axhline(100 * advice.bound, color="grey", linestyle=":", linewidth=1,
                 label=f"no plan passes: {percent(advice.bound)}")
    axes.set_xlabel(f"expected loss ({args.currency})")
    axes.set_ylabel('chance of "Won" (%)')
    axes.set_xlim(left=0)
    axes.set_ylim(0, 100 * max(advice.bound, advice.any_bet["probability"]) + 5)
    axes.set_title(f"Every setting of the strategy: {advice.table}, balance {args.balance}, goal {args.goal}, "
                   f"loss limit {args.max_loss}\nexact odds of the session as played, fair single-zero wheel",
                   fontsize=10)
    axes.grid(True, alpha=0.3)
    axes.legend(fontsize=7, loc="lower right", ncol=2)
    figure.tight_layout()
    from demo import analysis  # the other charts' exclusive save; imported late, analysis imports us
    return analysis.save(figure, folder, CHART)
