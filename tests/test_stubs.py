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
