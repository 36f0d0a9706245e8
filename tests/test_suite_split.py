"""bin/test runs the suite in two parts, all but the serial tests in parallel
and then those alone: together the two parts are the whole suite, each test
in one of them."""

import re
import subprocess
import sys

from conftest import ROOT


def collected(*args):
    proc = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:randomly",
                           "-p", "no:cacheprovider", "tests/test_odds_responsive.py", *args],
                          cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return {line for line in proc.stdout.splitlines() if re.match(r"tests[/\\]\S+::", line)}


def test_the_parallel_and_the_serial_part_are_the_whole_suite_once():
    everything = collected()
    parallel = collected("--serial-tests=skip")
    serial = collected("--serial-tests=only")
    assert parallel and serial and not parallel & serial
    assert parallel | serial == everything
    assert all("test_ctrl_c_stops_a_solver_promptly" in name or "test_other_threads_run" in name for name in serial)
