"""Stand-in for the host's table automation module.

A table driven by a list of results: `load_results` queues the numbers the
wheel will produce, `spin` plays the next one. Every operation the strategy
calls is here with the host's argument lists.
"""

import collections

_queued = collections.deque()
_history = []  # winning numbers, oldest first
_chips = [0.1, 0.5, 1, 5, 25, 100]
_table_max = [100, 100, 200, 200, 500, 1000]


def load_results(numbers):
    """Queue the winning numbers of the next spins."""
    _queued.extend(numbers)


def spin():
    """Play the next queued number onto the table's history."""
    _history.append(_queued.popleft())


def max_bets(casino, table):
    return list(_table_max)


def is_light(casino, table):
    return False


def mute(casino, table):
    return None


def speak_message():
    return None


def can_I_bet(casino, table):
    return True


def bet_time_closed(casino, table):
    return True


def find_best_combination(casino, table, currency, amount, version):
    counts = {}
    cents = round(amount * 100)
    for chip in sorted(_chips, reverse=True):
        n, cents = divmod(cents, round(chip * 100))
        if n:
            counts[chip] = n
    return counts


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    return None


def click_on_twelve(casino, table, dozen):
    return None


def click_on_column(casino, table, column):
    return None


def result_check(casino, table, position):
    return _history[-position] if position <= len(_history) else 0


def get_base_units(casino, table, currency):
    return list(_chips)


def nearest_upper_multiple(amount, step):
    multiple = -(-amount // step) * step
    return round(multiple, 2)


def format_time(seconds):
    hours, rest = divmod(int(seconds), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{secs:02d}"


def save_balance(series):
    return None


def save_data(record):
    return None


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
               total_time, strategy, from_addr=None):
    return None
