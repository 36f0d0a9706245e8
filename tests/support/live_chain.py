"""The live session's chain in plain Python, from the session's rules and with
Python's own numbers (an int balance stays an int until a true division),
solved in exact rational arithmetic: the reference that solve_live is held
against where cycles make a session unbounded."""

from fractions import Fraction

import Spin_Pilot

from .rational import LOSS, WIN, eliminate

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


def most_loses(base_unit, table_max):
    """Beyond the first level where base_unit * 2 ** loses exceeds the table
    maximum, no rule of the session tells one count of losses from the next."""
    level = 0
    while not base_unit * 2**level > table_max:
        level += 1
    return max(level, 1)


def transitions(base_unit, initial_balance, goal, max_loss, reset_on_wins, table_max, chip):
    """(start, graph): graph maps every state (balance, bet, peak, recovery,
    loses, succ_wins) that plays to (bet, win state, loss state), and every
    state that ends to its outcome."""
    cap = most_loses(base_unit, table_max)
    base = round(2 * base_unit, 2)
    # The table takes no chip the balance cannot cover: a loss limit beyond
    # the balance acts as the balance.
    floor = max(initial_balance - max_loss, 0)

    def plays(s):
        balance, bet = s[0], s[1]
        return (balance >= floor + bet and balance < initial_balance + goal
                and round(bet / 2, 2) <= table_max)

    def outcome(s):
        balance, bet, loses = s[0], s[1], s[4]
        if balance >= initial_balance + goal:
            return "Won"
        if balance < floor + round(bet, 2) and balance != initial_balance:
            return "Lost"
        if base_unit * 2**loses > table_max:
            return "Table Limit"
        return "Tied"

    def step_back(balance, bet, peak, recovery):
        if balance >= peak:
            return round(2 * base_unit, 2), round(balance, 2), False
        return 2 * round(Spin_Pilot.nearest_upper_multiple(bet / 4, chip), 2), peak, recovery

    def won(s):
        balance, bet, peak, recovery, loses, wins = s
        balance = round(round(balance - bet, 2) + 3 * bet / 2, 2)
        wins += 1
        if wins == 2 and loses > 0:
            bet, peak, recovery = step_back(balance, bet, peak, recovery)
            return balance, bet, peak, recovery, 0, 0
        if wins == 1 and loses > 0:
            bet, peak, recovery = step_back(balance, bet, peak, recovery)
            return balance, bet, peak, recovery, loses, wins
        if loses == 0 and wins <= reset_on_wins and not recovery:
            return balance, bet + base, peak, recovery, loses, wins
        bet, peak, recovery = step_back(balance, bet, peak, recovery)
        return balance, bet, peak, recovery, 0, 0

    def lost(s):
        balance, bet, peak, recovery, loses, wins = s
        return round(balance - bet, 2), round(2 * bet, 2), peak, True, min(loses + 1, cap), 0

    start = (round(initial_balance, 2), base, round(initial_balance, 2), False, 0, 0)
    graph, todo = {}, [start]
    while todo:
        s = todo.pop()
        if s in graph:
            continue
        if not plays(s):
            graph[s] = outcome(s)
            continue
        graph[s] = (s[1], won(s), lost(s))
        todo.extend(graph[s][1:])
    return start, graph


def solve(*session):
    """The exact odds of the session: outcome probabilities, expected spins,
    expected total staked, and the distribution of the final balance, by
    Gauss-Jordan elimination of the expected visits in rationals."""
    start, graph = transitions(*session)
    playing = [s for s, edge in graph.items() if isinstance(edge, tuple)]
    assert len(playing) <= 400, "keep the exact model small"
    index = {s: i for i, s in enumerate(playing)}
    n = len(playing)
    # Visits: v[j] = [j is start] + sum over i -> j of chance * v[i].
    rows = [[Fraction(int(i == j)) for j in range(n)] + [Fraction(int(s == start))] for i, s in enumerate(playing)]
    for s in playing:
        _, win, loss = graph[s]
        for nxt, chance in ((win, WIN), (loss, LOSS)):
            if nxt in index:
                rows[index[nxt]][index[s]] -= chance
    eliminate(rows)
    visits = {s: rows[index[s]][n] for s in playing}
    outcomes = dict.fromkeys(OUTCOMES, Fraction(0))
    balances = {}
    if start not in index:
        outcomes[graph[start]] = Fraction(1)
        balances[start[0]] = Fraction(1)
    for s in playing:
        for nxt, chance in zip(graph[s][1:], (WIN, LOSS)):
            if nxt not in index:
                outcomes[graph[nxt]] += chance * visits[s]
                balances[nxt[0]] = balances.get(nxt[0], 0) + chance * visits[s]
    return {
        "outcomes": outcomes,
        "expected_spins": sum(visits.values(), Fraction(0)),
        "expected_staked": sum((Fraction(graph[s][0]) * v for s, v in visits.items()), Fraction(0)),
        "final_balances": sorted(balances.items()),
        "spins": quantiles(start, graph, (Fraction(1, 2), Fraction(9, 10), Fraction(99, 100))),
    }


def quantiles(start, graph, levels):
    """The least k with P(ended within k spins) >= each level, exactly."""
    now, ended, out, k = {start: Fraction(1)}, Fraction(0), [], 0
    while True:
        ended += sum((p for s, p in now.items() if not isinstance(graph[s], tuple)), Fraction(0))
        while len(out) < len(levels) and ended >= levels[len(out)]:
            out.append(k)
        if len(out) == len(levels):
            return out
        k += 1
        nxt = {}
        for s, p in now.items():
            if isinstance(graph[s], tuple):
                for t, chance in zip(graph[s][1:], (WIN, LOSS)):
                    nxt[t] = nxt.get(t, 0) + p * chance
        now = nxt


def is_bounded(*session):
    """Whether every session ends: no cycle among the playing states."""
    start, graph = transitions(*session)
    state, done = {}, set()
    for root in graph:
        stack = [(root, iter(graph[root][1:] if isinstance(graph[root], tuple) else ()))]
        if root in done:
            continue
        state[root] = "open"
        while stack:
            s, successors = stack[-1]
            for t in successors:
                if state.get(t) == "open":
                    return False
                if t not in done:
                    state[t] = "open"
                    stack.append((t, iter(graph[t][1:] if isinstance(graph[t], tuple) else ())))
                    break
            else:
                stack.pop()
                state[s] = "done"
                done.add(s)
    return True

