"""The installed type stubs agree with the built modules."""

import os
import subprocess
import sys

import pytest

from conftest import HOST_DIR


@pytest.mark.parametrize("module", ["Twin_Tier", "Twin_Tier_Odds"])
def test_stubtest_agrees_with_the_built_module(tmp_path, module):
    env = dict(os.environ, PYTHONPATH=str(HOST_DIR))
    config = tmp_path / "mypy.ini"  # an empty one, not the project's: a real file on every system
    config.write_text("[mypy]\n")
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", str(config), module],
        cwd=tmp_path,  # the installed module and its installed stub package, not the source tree
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "Success" in proc.stdout


GOOD = '''\
import Twin_Tier
import Twin_Tier_Odds

dozen: int = Twin_Tier.get_dozen(25) + Twin_Tier.get_dozen(12.5)
column: int = Twin_Tier.get_column("3")  # anything goes: a string gives 0
pair: list[int] = Twin_Tier.first_two_columns(["x", 3, 6])
last: list[str] = Twin_Tier.last_two_hit(["a", "b"])
settings = Twin_Tier.process_data({"TT_reset_on_wins": "2"})
reveal_type(settings)
unit, chance = Twin_Tier.Twin_Tier_Optimal_Base_Unit("Lucky Harbor", "Penny", "EUR", 100, 20, 50)
reveal_type(unit)
reveal_type(chance)
odds = Twin_Tier_Odds.solve(1, 100, 20, 50)
probability: float = odds["probability"]
states: int = odds["states"]
top = Twin_Tier_Odds.ceiling(100, 20, 50, [5, 10, 15, 20, 30, 50, 100], 0.1, bets=["two dozens"])
first = top["first_bet"]
bet: str = first[0] if first is not None else ""
balance: float = top["plan"][0][0]
best = Twin_Tier_Odds.best_settings(100, 20, 50, 50, 0.1)["best"]
won: float = best["won"] if best is not None else 0.0
'''

BAD = '''\
import Twin_Tier
import Twin_Tier_Odds

Twin_Tier.get_dozen("5")
Twin_Tier.first_two_dozens([1, None])
Twin_Tier.process_data([1, 2])
text: str = Twin_Tier.get_column(3)
Twin_Tier_Odds.ceiling(100, 20, 50, [5, 10, 15, 20, 30, 50, 100], 0.1, bets=["dozens"])
'''


def test_mypy_strict_passes_a_correct_script_and_catches_a_string_given_to_get_dozen(tmp_path):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text(BAD)
    proc = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--config-file", os.devnull, "--no-incremental",
         "--hide-error-context", "--no-error-summary", "good.py", "bad.py"],
        cwd=tmp_path,  # the installed stub packages, not the source tree
        env=dict(os.environ, PYTHONPATH=str(HOST_DIR)), capture_output=True, text=True, timeout=300,
    )
    lines = proc.stdout.splitlines()
    notes = [line.split("Revealed type is ", 1)[1] for line in lines if line.startswith("good.py") and "note" in line]
    assert notes == ['"tuple[' + ", ".join(["str | None"] * 7) + ']"', '"float"', '"float"'], proc.stdout
    assert not [line for line in lines if line.startswith("good.py") and "error" in line], proc.stdout
    errors = sorted({int(line.split(":")[1]) for line in lines if line.startswith("bad.py") and "error" in line})
    assert errors == [4, 5, 6, 7, 8], proc.stdout
    assert '"get_dozen" has incompatible type "str"' in proc.stdout
