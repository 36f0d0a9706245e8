from collections.abc import Iterable, Sequence
from typing import Literal, TypedDict, type_check_only

@type_check_only
class _Solution(TypedDict):
    probability: float
    expected_spins: float
    expected_staked: float
    expected_final_balance: float
    expected_loss: float
    states: int

_Outcome = Literal["Won", "Lost", "Table Limit", "Tied"]

class TooLarge(ValueError):
    bound: int | None
    parameter: Literal["max_states", "max_balances", "max_settings"] | None

@type_check_only
class _LiveSolution(TypedDict):
    outcomes: dict[_Outcome, float]
    expected_spins: float
    expected_staked: float
    expected_final_balance: float
    expected_loss: float
    states: int
    final_balances: list[tuple[float, float]]
    spins_median: int | None
    spins_p90: int | None
    spins_p99: int | None
    playing_after_cap: float

def solve(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int = 1000000
) -> _Solution: ...
def solve_live(
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    reset_on_wins: int,
    table_max: float,
    smallest_chip: float,
    max_states: int = 1000000,
) -> _LiveSolution: ...

_Bet = Literal["straight", "split", "street", "corner", "six line", "dozen", "even chance", "two dozens"]

@type_check_only
class _Ceiling(TypedDict):
    probability: float
    expected_spins: float
    expected_loss: float
    first_bet: tuple[_Bet, float] | None
    plan: list[tuple[float, _Bet, float]]
    states: int

@type_check_only
class _Setting(TypedDict):
    base_unit: float
    reset_on_wins: int
    won: float
    expected_loss: float
    expected_spins: float

@type_check_only
class _BestSettings(TypedDict):
    best: _Setting | None
    frontier: list[_Setting]
    settings: list[_Setting]
    unsolved: list[tuple[float, int]]

def ceiling(
    initial_balance: float,
    goal: float,
    max_loss: float,
    limits: Sequence[float],
    smallest_chip: float,
    bets: Iterable[_Bet] | None = None,
    max_balances: int = 1000000,
) -> _Ceiling: ...
def best_settings(
    initial_balance: float,
    goal: float,
    max_loss: float,
    table_max: float,
    smallest_chip: float,
    max_reset: int = 5,
    max_settings: int = 1000000,
) -> _BestSettings: ...
