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

from demo import figures

VERDICT = "[verdict]"
UNSAVEABLE = "the host's page cannot save a reset limit of 0"


@dataclasses.dataclass(frozen=True)
class Line:
    label: str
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
    note = "" if saveable(reset) else f"; {UNSAVEABLE}"
    return Line(f"your settings (base unit {game.base_unit:g}, reset limit {reset}{note})", s["outcomes"]["Won"],
                s["expected_loss"], s["expected_spins"])


def line_of(label, s):
    return Line(label, s["won"], s["expected_loss"], s["expected_spins"])


CEILINGS = (("own_bet", "ceiling, two dozens only"), ("any_bet", "ceiling, any bet"))


def lines(game, solved):
    advice = solved.advice
    own = yours(game, solved)
    out = [own] if own is not None else []
    v = advice.verdict
    if v.best is not None and 100 * v.best["won"] >= figures.SHOWN:
        single = ", a single bet" if figures.single_bet(v.best) else ""
        out.append(line_of(f"advised: {setting_name(v.best)}{single}", v.best))
    if v.progression is not None:
        out.append(line_of(f"the progression: {setting_name(v.progression)}", v.progression))
    if v.unsaveable is not None:
        out.append(line_of(f"{setting_name(v.unsaveable)}: the page cannot save it", v.unsaveable))
    for field, label in CEILINGS:
        c = getattr(advice, field)
        out.append(Line(label, c["probability"], c["expected_loss"], c["expected_spins"]))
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


def show(game, solved, prefix="[session]"):
    """The advice table and the verdict, or one line saying why there is
    none; whether there is a chart to draw."""
    advice = solved.advice
    if advice is None:
        print(verdict(game, solved))
        return False
    print(f"{prefix} how good can it get: {game.table}, balance {game.balance}, goal {game.goal}, "
          f"loss limit {game.max_loss} (exact, fair single-zero wheel, one bet per spin)")
    rows = lines(game, solved)
    width = max(len(line.label) for line in rows)
    print(f"{prefix}   {'':<{width}}  {'Won':>7}  {'exp. loss':>9}  {'exp. spins':>10}")
    for line in rows:
        print(f"{prefix}   {line.label:<{width}}  {percent(line.won):>7}  {line.expected_loss:9.2f}  "
              f"{line.expected_spins:10.1f}")
    print(f"{prefix}   the ceilings: no way of staking two dozens (or two columns), the strategy's own bet, passes "
          "the first here, and no way of staking any bet on this table the second")
    if solved.solution is None:
        print(f"{prefix}   your settings: not solved ({solved.reason})")
    if advice.unsolved:
        print(f"{prefix}   {len(advice.unsolved)} settings not solved (beyond {figures.MOST_STATES:,} states, or a "
              "session that never ends)")
    print(verdict(game, solved))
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
