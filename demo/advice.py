"""The advice the main job leads with, as text: for the session's table,
balance, goal and loss limit, the player's own settings beside the
strategy's best ones (every base unit of whole smallest chips the table
takes, every reset limit from 0 to 5, solved exactly as the session plays
them), the best staking of the strategy's own bet (two dozens or two
columns) and of any bet on the table, each with its chance of "Won",
expected loss and expected spins; and one plain sentence. The figures come
solved (demo/figures.py); the chart is demo/charts.py's.
"""

import dataclasses

from demo import figures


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


def yours(game, solved):
    if solved.solution is None:
        return None
    s = solved.solution
    return Line(f"your settings (base unit {game.base_unit:g}, reset limit {solved.terms.reset_on_wins})",
                s["outcomes"]["Won"], s["expected_loss"], s["expected_spins"])


def bound(game):
    """max_loss / (goal + max_loss): no plan passes it."""
    room = min(game.max_loss, game.balance)
    return room / (game.goal + room) if game.goal > 0 and room > 0 else float(game.goal <= 0)


def best_of(advice):
    return advice.best


def lines(game, solved):
    advice = solved.advice
    own = yours(game, solved)
    out = [own] if own is not None else []
    b = best_of(advice)
    if b is not None:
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


def sentence(advice, own, base_unit, reset_on_wins):
    """The advice in one plain sentence."""
    ceiling = f"no staking plan can pass {percent(advice.any_bet['probability'])} here"
    best = best_of(advice)
    if own is None:
        start = f"the exact odds of base unit {base_unit} are not solved here"
    else:
        start = f"at base unit {base_unit:g} this session reaches the goal {percent(own.won)} of the time"
    if best is None:
        return f"{start}; {ceiling}"
    if own is not None and best["won"] <= own.won:
        return f"{start}, the best of the strategy's settings for this goal and loss limit; {ceiling}"
    # The reset limit is named only where the player's own would not do as well.
    same = [s for s in advice.settings if s["base_unit"] == best["base_unit"] and s["reset_on_wins"] == reset_on_wins]
    if not same or (same[0]["won"], same[0]["expected_loss"]) != (best["won"], best["expected_loss"]):
        who = f"base unit {best['base_unit']:g} with reset limit {best['reset_on_wins']}"
    else:
        who = f"base unit {best['base_unit']:g}"
    how = share(best["expected_loss"], own.expected_loss) if own is not None else None
    tail = f" with {how}" if how else f" at an expected loss of {best['expected_loss']:.2f}"
    it = "it" if own is not None else "the goal"
    return f"{start}; {who} would reach {it} {percent(best['won'])}{tail}; {ceiling}"


def show(game, solved, prefix="[session]"):
    """The advice table and sentence; or one line saying why there is none.
    Whether there is a chart to draw."""
    advice = solved.advice
    if advice is None:
        print(f"{prefix} best settings and ceiling not solved: {solved.advice_reason}")
        return False
    print(f"{prefix} how good can it get: {game.table}, balance {game.balance}, goal {game.goal}, "
          f"loss limit {game.max_loss} (exact, fair single-zero wheel, one bet per spin)")
    rows = lines(game, solved)
    width = max(len(line.label) for line in rows)
    print(f"{prefix}   {'':<{width}}  {'Won':>7}  {'exp. loss':>9}  {'exp. spins':>10}")
    for line in rows:
        print(f"{prefix}   {line.label:<{width}}  {percent(line.won):>7}  {line.expected_loss:9.2f}  "
              f"{line.expected_spins:10.1f}")
    print(f"{prefix}   no plan at all passes {percent(bound(game))} (loss limit / (goal + loss limit))")
    if solved.solution is None:
        print(f"{prefix}   your settings: not solved ({solved.reason})")
    if advice.unsolved:
        print(f"{prefix}   {len(advice.unsolved)} settings not solved (beyond {figures.MOST_STATES:,} states, or a "
              "session that never ends)")
    print(f"{prefix} {sentence(advice, yours(game, solved), game.base_unit, solved.terms.reset_on_wins)}")
    return True


def headline(solved, prefix="[analysis]"):
    """The analysis's headline: the exact live best, not a noisy draw."""
    advice = solved.advice
    if advice is None:
        print(f"{prefix} the strategy's best settings: not solved ({solved.advice_reason})")
        return
    b = best_of(advice)
    if b is None:
        print(f"{prefix} the strategy's best settings: none solved")
        return
    print(f"{prefix} exact live best for this goal and loss limit: {setting_name(b)} reaches the goal "
          f"{percent(b['won'])} (expected loss {b['expected_loss']:.2f}, {b['expected_spins']:.1f} spins); "
          f"no staking plan passes {percent(advice.any_bet['probability'])}")
