from typing import TypedDict, type_check_only

@type_check_only
class _Solution(TypedDict):
    probability: float
    expected_spins: float
    expected_staked: float
    expected_final_balance: float
    expected_loss: float
    states: int

def solve(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, max_states: int = 1000000
) -> _Solution: ...
