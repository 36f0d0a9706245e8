"""bin/test runs the suite in two parts, all but the serial tests in parallel
and then those alone: together the two parts are the whole suite, each test
in one of them. The Windows pass splits its parallel part into shards, which
again are the whole of it once."""

import re
import subprocess
import sys

import pytest

from conftest import ROOT
from support.passes import not_under_sanitizers

pytestmark = not_under_sanitizers


def collected(*args, files=("tests/test_twin_tier_odds/test_odds_responsive.py",)):
    proc = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:randomly",
                           "-p", "no:cacheprovider", *files, *args],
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


def test_the_serial_part_alone_reads_only_the_files_that_mark_some_and_misses_none():
    # The files are picked by their text before import: the markers decide.
    assert collected("--serial-tests=only", files=("tests",)) == collected("-m", "serial", files=("tests",))


def test_the_shards_are_the_part_once_whatever_the_order_and_a_group_stays_whole():
    # test_faults.py is one xdist group: its tests share a worker, so a shard.
    files = ("tests/test_twin_tier_odds/test_odds_responsive.py", "tests/test_twin_tier/test_faults.py")
    part = collected("--serial-tests=skip", files=files)
    shards = [collected("--serial-tests=skip", f"--shard={i}/2", files=files) for i in range(2)]
    assert all(shards) and not shards[0] & shards[1]
    assert shards[0] | shards[1] == part
    faults = {name for name in part if "test_faults.py" in name}
    assert faults and any(faults <= shard for shard in shards)
    # Collected in another order, the deal is the same.
    assert collected("--serial-tests=skip", "--shard=1/2", files=files[::-1]) == shards[1]


@pytest.mark.parametrize("bad", ["2/2", "1", "-1/2", "a/b", "0/0"])
def test_a_shard_out_of_range_is_refused(bad):
    proc = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:randomly",
                           "-p", "no:cacheprovider", f"--shard={bad}",
                           "tests/test_twin_tier_odds/test_odds_responsive.py"],
                          cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert proc.returncode == 4 and "--shard" in proc.stderr
