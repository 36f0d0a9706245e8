"""Plain-Python models of the building blocks, written from their rules, for
differential tests: the native functions must give the same result or raise
the same exception for any input."""

import json
import os


def get_dozen(result):
    if 1 <= result <= 12:
        return 1
    elif 13 <= result <= 24:
        return 2
    elif 25 <= result <= 36:
        return 3
    return 0


def get_column(result):
    if result not in range(1, 37):
        return 0
    if result % 3 == 1:
        return 1
    elif result % 3 == 2:
        return 2
    return 3


def last_two_hit(lst):
    last_two = []
    for num in reversed(lst):
        if num != 0:
            if len(last_two) == 2:
                break
            if not last_two or num != last_two[-1]:
                last_two.append(num)
    return last_two[::-1]


def _first_two(results, classify):
    all_codes = {1, 2, 3}
    seen = set()
    unique = []
    for item in results:
        code = classify(item)
        if code == 0:
            continue
        if code not in seen:
            seen.add(code)
            unique.append(code)
            if len(unique) == 2:
                break
    if len(unique) == 2:
        return unique
    if len(unique) == 1:
        return [unique[0], min(all_codes - seen)]
    return [1, 3]


def first_two_dozens(results):
    return _first_two(results, get_dozen)


def first_two_columns(results):
    return _first_two(results, get_column)


def read_data_from_file(file_path):
    if os.stat(file_path).st_size == 0:
        return None
    with open(file_path, "r") as file:
        return json.load(file)


def process_data(data):
    dozen_bet = data.get("option_menu_TT_dozen_bet")
    column_bet = data.get("option_menu_TT_column_bet")
    if dozen_bet == "TT FTW Dozen":
        first_dozen = second_dozen = ""
    else:
        first_dozen = data.get("TT_first_dozen_bet")
        second_dozen = data.get("TT_second_dozen_bet")
    if column_bet == "TT FTW Column":
        first_column = second_column = ""
    else:
        first_column = data.get("TT_first_column_bet")
        second_column = data.get("TT_second_column_bet")
    reset_on_wins = data.get("TT_reset_on_wins")
    return (dozen_bet, first_dozen, second_dozen, column_bet, first_column, second_column, reset_on_wins)


def insert(variant, lines, code_to_add, target_line):
    """The content an insertion function writes, or None when the anchor is
    not found. `variant` is 1, 2 or 3: the line, two-lines or three-lines form."""
    new_lines = []
    found = False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if target_line in line and not found:
            if variant == 1:
                if line.endswith("\n"):
                    new_lines[-1] = line.rstrip("\n")
            elif variant == 2:
                if i + 1 < len(lines):
                    new_lines.append(lines[i + 1])
            elif i + 3 < len(lines):
                new_lines.extend(lines[i + 1 : i + 4])
            new_lines.append(code_to_add)
            found = True
    return "".join(new_lines) if found else None


def outcome(fn, *args):
    """(result, None) or (None, (exception type, message)): what a call gives."""
    try:
        return fn(*args), None
    except Exception as e:  # noqa: BLE001 - any exception is an outcome to compare
        return None, (type(e), str(e))
