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
