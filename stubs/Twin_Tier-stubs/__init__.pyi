import datetime as _datetime
import json as json
import os as os
import time as time
from _typeshed import StrOrBytesPath
from collections.abc import Iterable, Sequence
from types import ModuleType
from typing import Any, Literal, Protocol, TypeVar, type_check_only

Spin_Pilot: ModuleType
Odds_Sheet: ModuleType
Trend_Chart: ModuleType
datetime: type[_datetime.datetime]

_T = TypeVar("_T")
_V_co = TypeVar("_V_co", covariant=True)

# What get_dozen compares with the bounds of the dozens: a number. A string
# cannot be compared with an int, so it is refused here as at run time.
@type_check_only
class _ComparesWithInt(Protocol):
    def __le__(self, other: int, /) -> object: ...
    def __ge__(self, other: int, /) -> object: ...

# What process_data reads the settings from: a dict, or anything with get(key).
@type_check_only
class _SupportsGet(Protocol[_V_co]):
    def get(self, key: str, /) -> _V_co | None: ...

def read_data_from_file(file_path: StrOrBytesPath, /) -> Any: ...

# A mode and the reset limit as the file holds them (None when missing); a
# dozen or column number may also be "" (not read in the trend-following mode).
def process_data(
    data: _SupportsGet[_T], /
) -> tuple[_T | None, _T | str | None, _T | str | None, _T | None, _T | str | None, _T | str | None, _T | None]: ...
def get_dozen(result: _ComparesWithInt, /) -> int: ...
def get_column(result: object, /) -> int: ...
def last_two_hit(lst: Sequence[_T], /) -> list[_T]: ...
def first_two_dozens(results: Iterable[_ComparesWithInt], /) -> list[int]: ...
def first_two_columns(results: Iterable[object], /) -> list[int]: ...
def FTW_Dozens(casino: object, table: object) -> list[int]: ...
def FTW_Columns(casino: object, table: object) -> list[int]: ...
def Twin_Tier_Strategy(
    casino: object,
    table: object,
    currency: object,
    base_unit: float,
    initial_balance: float,
    goal: float,
    max_loss: float,
    number: float | Sequence[object],
    to_addr: object,
    version: object,
    liveStats: object,
) -> None: ...
def Twin_Tier_Simulator(base_unit: float, initial_balance: float, goal: float, max_loss: float) -> Literal["yes", "no"]: ...
def Twin_Tier_Percentage(
    base_unit: float, initial_balance: float, goal: float, max_loss: float, quiet: object = False
) -> float: ...

# The chip is the very element of the host's list of base units.
def Twin_Tier_Optimal_Base_Unit(
    casino: object, table: object, currency: object, initial_balance: float, goal: float, max_loss: float
) -> tuple[float, float]: ...
