"""The advice the main job leads with, as text, from figures solved already
(demo/figures.py): for the session's table, balance, goal and loss limit,
the player's settings beside the one setting advised (from best_settings'
candidates: every base unit of whole smallest chips the table takes, every
reset limit from 0 to 5, solved exactly as the session plays them) and the
two ceilings, each with its chance of "Won", expected loss and expected
spins; then the verdict in one line, which the main job says again at the
end. The chart is demo/charts.py's.
"""

import dataclasses

from demo import ceiling_plan, figures, text

VERDICT = "[verdict]"
UNSAVEABLE = "the host's page cannot save a reset limit of 0"


@dataclasses.dataclass(frozen=True)
class Line:
    parts: tuple  # the label, in parts a line may break between
    won: float  # probability
    expected_loss: float
    expected_spins: float


def percent(p):
    return f"{100 * p:.2f}%"


def setting_name(s):
    return f"base unit {s['base_unit']:g}, reset limit {s['reset_on_wins']}"


def saveable(reset_on_wins):
    return reset_on_wins >= figures.PAGE_SMALLEST_RESET


def yours(game, solved):
    if solved.solution is None:
        return None
    s, reset = solved.solution, solved.terms.reset_on_wins
    return Line((f"yours: base unit {game.base_unit:g}", f"reset limit {reset}"), s["outcomes"]["Won"],
                s["expected_loss"], s["expected_spins"])


def line_of(parts, s):
    return Line(parts, s["won"], s["expected_loss"], s["expected_spins"])


def setting_parts(s):
    return f"base unit {s['base_unit']:g}", f"reset limit {s['reset_on_wins']}"


CEILINGS = (("own_bet", "ceiling, two dozens only"), ("any_bet", "ceiling, any bet"))


def lines(game, solved):
    advice = solved.advice
    own = yours(game, solved)
    out = [own] if own is not None else []
    v = advice.verdict
    if v.best is not None and 100 * v.best["won"] >= figures.SHOWN:
        unit, reset = setting_parts(v.best)
        single = ("a single bet",) if figures.single_bet(v.best) else ()
        out.append(line_of((f"advised: {unit}", reset, *single), v.best))
    if v.progression is not None:
        unit, reset = setting_parts(v.progression)
        out.append(line_of((f"the progression: {unit}", reset), v.progression))
    if v.unsaveable is not None:
        unit, reset = setting_parts(v.unsaveable)
        out.append(line_of((unit, f"{reset}: the page cannot save it"), v.unsaveable))
    for field, label in CEILINGS:
        c = getattr(advice, field)
        out.append(Line((label,), c["probability"], c["expected_loss"], c["expected_spins"]))
    return out


def verdict(game, solved):
    """The one setting advised, in one line."""
    if solved.advice is None:
        return f"{VERDICT} no setting is advised: the strategy's settings are not solved ({solved.advice_reason})"
    v = solved.advice.verdict
    own = solved.solution
    if v.best is None:
        return f"{VERDICT} no setting is advised: none of the strategy's settings the host's page can save is solved"
    best = v.best
    if 100 * best["won"] < figures.SHOWN:
        text = "no setting the host's page can save reaches the goal here"
        if own is not None:
            text += f": {out_of_reach(own, game.base_unit, solved.terms, solved.advice)}"
        elif v.unsaveable is None:
            text += ": the goal is too far for this balance and loss limit"
        return f"{VERDICT} {text}" + (unsaveable_note(v) if v.unsaveable is not None and own is None else "")
    if own is not None and saveable(solved.terms.reset_on_wins) and \
            (own["outcomes"]["Won"], -own["expected_loss"]) >= figures.ranked(best):
        text = (f"keep your settings (base unit {game.base_unit:g}, reset limit {solved.terms.reset_on_wins}): "
                f"{percent(own['outcomes']['Won'])} to reach the goal, expected loss {own['expected_loss']:.2f}; no "
                "setting the host's page can save does better")
    else:
        text = (f"play {setting_name(best)}: {percent(best['won'])} to reach the goal, expected loss "
                f"{best['expected_loss']:.2f}")
        if own is not None:
            text += f" (your settings: {percent(own['outcomes']['Won'])})"
    if figures.single_bet(best):
        text += (f"; it is a single bet, one stake of {2 * best['base_unit']:g} on two dozens or columns, and the "
                 "session ends after the first spin")
        if v.progression is not None:
            p = v.progression
            text += (f"; the best that plays the progression: {setting_name(p)}, {percent(p['won'])}, expected "
                     f"loss {p['expected_loss']:.2f}")
        else:
            text += "; no setting that plays the progression is solved"
    return f"{VERDICT} {text}{unsaveable_note(v)}"


def unsaveable_note(v):
    if v.unsaveable is None:
        return ""
    u = v.unsaveable
    return f"; {setting_name(u)} would reach it {percent(u['won'])}, but {UNSAVEABLE}"


TABLE_FIGURES = f"  {'Won':>7}  {'exp. loss':>9}  {'spins':>6}"


def table_rows(prefix, rows, width=text.WIDTH):
    """The table's lines: a label too long for its column goes on below,
    broken between its parts, the figures on its first line."""
    room = width - len(prefix) - 3 - len(TABLE_FIGURES)
    column = min(max(len(", ".join(line.parts)) for line in rows), room)
    wrapped_rows = []
    for line in rows:
        labels = [line.parts[0]]
        for part in line.parts[1:]:
            if len(labels[-1]) + 2 + len(part) <= column:
                labels[-1] += ", " + part
            else:
                labels[-1] += ","
                labels.append("  " + part)
        wrapped_rows.append((line, labels))
    column = max(len(labels[0]) for _, labels in wrapped_rows)
    out = [f"{prefix}   {'':<{column}}{TABLE_FIGURES}"]
    for line, labels in wrapped_rows:
        figures_ = f"  {percent(line.won):>7}  {line.expected_loss:9.2f}  {line.expected_spins:6.1f}"
        out.append(f"{prefix}   {labels[0]:<{column}}{figures_}")
        out += [f"{prefix}   {label}" for label in labels[1:]]
    return out


def plan_words(game, any_bet, prefix):
    """The plan behind the ceiling of any bet, in at most three lines."""
    t = game.table
    indent = f"{prefix}     "
    words = ceiling_plan.summary(any_bet["plan"], game.balance, game.goal, game.max_loss, t.smallest_chip,
                                 list(t.limits), width=text.WIDTH - len(indent))
    return [f"{prefix}   the plan of the ceiling of any bet, by balance:", *(indent + w for w in words)]


def show(game, solved, prefix="[session]"):
    """The advice table and the verdict, or one line saying why there is
    none; whether there is a chart to draw."""
    advice = solved.advice
    if advice is None:
        text.say(verdict(game, solved))
        return False
    text.say(f"{prefix} how good can it get: {game.table}, balance {game.balance}, goal {game.goal}, "
             f"loss limit {game.max_loss} (exact, fair single-zero wheel, one bet per spin)")
    for line in table_rows(prefix, lines(game, solved)):
        print(line)
    if solved.solution is not None and not saveable(solved.terms.reset_on_wins):
        text.say(f"{prefix}   your reset limit: {UNSAVEABLE}")
    text.say(f"{prefix}   the ceilings: no way of staking two dozens (or two columns), the strategy's own bet, "
             "passes the first here, and no way of staking any bet on this table the second")
    for line in plan_words(game, advice.any_bet, prefix):
        print(line)
    if solved.solution is None:
        text.say(f"{prefix}   your settings: not solved ({solved.reason})")
    if advice.unsolved:
        text.say(f"{prefix}   {len(advice.unsolved)} settings not solved (beyond {figures.MOST_STATES:,} states, "
                 "or a session that never ends)")
    text.say(verdict(game, solved))
    return True


def out_of_reach(solution, base_unit, terms, advice):
    """Why the session played with `base_unit` (almost) never reaches the goal."""
    if solution["expected_spins"] == 0:
        return "the first stake, two base units, does not fit above the loss limit"
    if figures.table_limit_stops_most(solution):
        return (f"the table's limit of {terms.table_max} on one dozen or column stops "
                f"{100 * figures.table_stops(solution):.2f}% of the sessions before the goal or the loss limit")
    others = [s for s in (advice.settings if advice else []) if s["base_unit"] == base_unit
              and s["reset_on_wins"] != terms.reset_on_wins and s.get("won") is not None
              and 100 * s["won"] >= figures.SHOWN]
    if others:
        s = max(others, key=figures.ranked)
        note = "" if saveable(s["reset_on_wins"]) else f", but {UNSAVEABLE}"
        return (f"the reset limit: with reset limit {terms.reset_on_wins} the stake after a win grows past what the "
                f"loss limit allows; reset limit {s['reset_on_wins']} reaches the goal {percent(s['won'])}{note}")
    return "the goal is too far for this balance and loss limit"
