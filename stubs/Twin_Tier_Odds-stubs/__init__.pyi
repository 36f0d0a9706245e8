from typing import TypedDict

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
