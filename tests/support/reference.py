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
    with open(file_path) as file:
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


def simulator(base_unit, initial_balance, goal, max_loss, sheet):
    """One offline session in plain Python, written out step by step, with
    `sheet.spin_wheel` looked up at every spin (the benchmark's plain-Python
    implementation too)."""
    if not base_unit > 0:
        raise ValueError("base_unit must be greater than 0")
    First_twelve = list(range(1, 13))
    Third_twelve = list(range(25, 37))
    balance = round(initial_balance, 2)
    loses = 0
    succ_wins = 0
    while (balance >= (initial_balance - max_loss) + base_unit * 2 ** (loses + 1)
           and balance < initial_balance + goal):
        bet_amount = base_unit * 2 ** (loses + 1)
        balance = balance - bet_amount
        balance = round(balance, 2)
        result = sheet.spin_wheel()
        if result in First_twelve or result in Third_twelve:
            balance = balance + (3 * bet_amount) / 2
            balance = round(balance, 2)
            succ_wins = succ_wins + 1
            if succ_wins == 2 and loses > 0:
                loses = 0
                succ_wins = 0
        else:
            loses = loses + 1
            succ_wins = 0
    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def outcome(fn, *args):
    """(result, None) or (None, (exception type, message)): what a call gives."""
    try:
        return fn(*args), None
    except Exception as e:  # noqa: BLE001 - any exception is an outcome to compare
        return None, (type(e), str(e))


def _convert(i, v):
    if i in (0, 3):
        return v
    if i != 6 and v == "":
        return 0
    return int(v)


def twin_tier_strategy(ns, casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr,
                       version, liveStats):
    """The live session, written from its rules over the module namespace
    `ns` (host modules and the module's own functions looked up on it at
    every use), with the settings in `number` converted like the file's, a
    base unit not greater than 0 refused first and a pause between two reads
    of an empty settings file."""
    if not base_unit > 0:
        raise ValueError("base_unit must be greater than 0")
    if number == 0:
        user_data_path = ns.os.path.join(ns.os.getenv("APPDATA"), "Wager_Hub")
        ns.os.makedirs(user_data_path, exist_ok=True)
        file_path = ns.os.path.join(user_data_path, "form_data.txt")
        data = ns.read_data_from_file(file_path)
        with open(file_path, "w"):
            pass
        while data == None:  # noqa: E711 - the session compares with ==
            ns.time.sleep(0.1)
            data = ns.read_data_from_file(file_path)
        number = [_convert(i, ns.process_data(data)[i]) for i in range(7)]
    else:
        number = [number[i] for i in range(7)]
        number = [_convert(i, number[i]) for i in range(7)]
    dozen_bet, first_dozen, second_dozen, column_bet, first_column, second_column, reset_on_wins = number

    start = ns.time.time()
    balance = round(initial_balance, 2)
    initial_balance_1 = round(initial_balance, 2)
    max_bets = ns.Spin_Pilot.max_bets(casino, table)
    max_dozen = max_bets[5]
    bet_amount = round(2 * base_unit, 2)
    bet_on_dozens, bet_on_columns = True, False
    recovery = False
    loses = succ_losses = succ_wins = 0
    results, dozens, columns = [], [], []
    spin = 1
    spins, balances = [], []
    mute_called = message_told = False

    def step_back():
        nonlocal initial_balance_1, bet_amount, recovery
        if balance >= initial_balance_1:
            initial_balance_1 = round(balance, 2)
            bet_amount = round(2 * base_unit, 2)
            recovery = False
        else:
            bet_amount = 2 * round(ns.Spin_Pilot.nearest_upper_multiple(
                bet_amount / 4, min(ns.Spin_Pilot.get_base_units(casino, table, currency))), 2)

    while ns.Spin_Pilot.is_light(casino, table):
        if not mute_called:
            ns.Spin_Pilot.mute(casino, table)
            mute_called = True
        if not message_told:
            ns.Spin_Pilot.speak_message()
            ns.time.sleep(7)
            ns.Spin_Pilot.speak_message()
            message_told = True
    if liveStats:
        trend_chart = ns.Trend_Chart.TrendChart("Live Stats", "Twin Tier", "assets/Spin_Pilot_logo.ico",
                                                initial_balance)
        trend_chart.update_graph("Twin Tier", [0], [initial_balance], 0)
        trend_chart.keep_alive()

    while (balance >= initial_balance - max_loss + bet_amount and balance < initial_balance + goal
           and round(bet_amount / 2, 2) <= max_dozen):
        if ns.Spin_Pilot.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if liveStats:
                trend_chart.update_graph("Twin Tier", spins, balances, round(bet_amount, 2))
                trend_chart.keep_alive()
            if bet_on_dozens:
                if first_dozen != 0 and second_dozen != 0:
                    dozens = [first_dozen, second_dozen]
                elif casino != "Stake_us":
                    dozens = ns.FTW_Dozens(casino, table)
                else:
                    dozens = ns.first_two_dozens(results[::-1])
            else:
                if first_column != 0 and second_column != 0:
                    columns = [first_column, second_column]
                elif casino != "Stake_us":
                    columns = ns.FTW_Columns(casino, table)
                else:
                    columns = ns.first_two_columns(results[::-1])
            unit_counts_dict = ns.Spin_Pilot.find_best_combination(casino, table, currency,
                                                                   round(bet_amount / 2, 2), version)
            for base_unit_1, count in unit_counts_dict.items():
                ns.Spin_Pilot.click_at_base_unit(casino, table, currency, base_unit_1, balance, initial_balance,
                                                 version)
                for _ in range(count):
                    if bet_on_dozens:
                        ns.Spin_Pilot.click_on_twelve(casino, table, dozens[0])
                        ns.time.sleep(0.01)
                        ns.Spin_Pilot.click_on_twelve(casino, table, dozens[1])
                        ns.time.sleep(0.01)
                    else:
                        ns.Spin_Pilot.click_on_column(casino, table, columns[0])
                        ns.time.sleep(0.01)
                        ns.Spin_Pilot.click_on_column(casino, table, columns[1])
                        ns.time.sleep(0.01)
            balance = balance - bet_amount
            balance = round(balance, 2)
        ns.time.sleep(1)
        if ns.Spin_Pilot.bet_time_closed(casino, table):
            if ns.Spin_Pilot.can_I_bet(casino, table):
                spin = spin + 1
                result = ns.Spin_Pilot.result_check(casino, table, 1)
                if casino == "Stake_us":
                    results.append(result)
                if (ns.get_dozen(result) in dozens and bet_on_dozens) or (
                        ns.get_column(result) in columns and bet_on_columns):
                    succ_losses = 0
                    balance = balance + 3 * bet_amount / 2
                    balance = round(balance, 2)
                    succ_wins = succ_wins + 1
                    if succ_wins == 2 and loses > 0:
                        loses = 0
                        succ_wins = 0
                        step_back()
                        bet_on_dozens, bet_on_columns = not bet_on_dozens, not bet_on_columns
                    elif succ_wins == 1 and loses > 0:
                        step_back()
                    elif succ_wins >= 1 and loses == 0 and succ_wins <= reset_on_wins and not recovery:
                        bet_amount = bet_amount + round(2 * base_unit, 2)
                    else:
                        step_back()
                        succ_wins = 0
                        loses = 0
                        bet_on_dozens, bet_on_columns = not bet_on_dozens, not bet_on_columns
                else:
                    recovery = True
                    succ_losses = succ_losses + 1
                    loses = loses + 1
                    succ_wins = 0
                    bet_amount = round(2 * bet_amount, 2)
                    if succ_losses % 3 == 0:
                        bet_on_dozens, bet_on_columns = not bet_on_dozens, not bet_on_columns

    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        trend_chart.update_graph("Twin Tier", spins, balances, round(bet_amount, 2))
        trend_chart.keep_alive()
    if balance >= initial_balance + goal:
        result = "Won"
    elif balance < initial_balance - max_loss + round(bet_amount, 2) and balance != initial_balance:
        result = "Lost"
    elif base_unit * 2 ** loses > max_dozen:
        result = "Table Limit"
    else:
        result = "Tied"
    end = ns.time.time()
    total_time = ns.Spin_Pilot.format_time(int(end - start))
    formatted_date = ns.datetime.now().date().strftime("%d/%m/%Y")
    ns.Spin_Pilot.save_balance(spins)
    ns.Spin_Pilot.save_balance(balances)
    ns.Spin_Pilot.save_data([formatted_date, casino, "Twin Tier", base_unit, initial_balance, goal, balance, result,
                             total_time])
    from_addr = ns.os.getenv("TWIN_TIER_FROM_ADDR") or "twin-tier@localhost"
    ns.Spin_Pilot.send_email(casino, table, to_addr, result, currency, base_unit, initial_balance, balance, goal,
                             total_time, "Twin Tier", from_addr=from_addr)
    if liveStats:
        trend_chart.run()
    return None
