"""The benchmark scripts still run against the current host stand-ins, and
their plain-Python implementation agrees with the module (no timing here)."""

import argparse
import contextlib
import importlib.util
import io
import os

import pytest

import Spin_Pilot
from conftest import ROOT


def load(name):
    spec = importlib.util.spec_from_file_location(f"bench_{name}", ROOT / "bench" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_offline_benchmark_cases_agree():
    bench = load("offline")
    for wheel in (bench.StandInWheel(), bench.CLevelWheel()):
        spins, best, results = bench.measure_case(wheel, (5, 100, 20, 50), 1)
        assert spins > 0 and set(best) == {"a", "b", "c"}
        (native, plain), = results
        assert native == plain
    assert Spin_Pilot.get_base_units(*bench.SEARCH[:3])


def test_exact_benchmark_runs():
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        load("exact").main(["--repeat", "1"])
    lines = out.getvalue().splitlines()
    assert len(lines) == 2 + 5 + 1  # header, column titles, a chip per line from 0.1 to 5, the total
    assert lines[-1].split()[0] == "all"


@pytest.mark.skipif(os.name != "posix", reason="runs the bash command")
def test_warm_start_benchmark_runs(monkeypatch):
    for name in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS"):  # it times the plain build's command
        monkeypatch.delenv(name, raising=False)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        load("warm_start").main(["--repeat", "1", "--no-rebuild"])
    lines = out.getvalue().splitlines()
    assert [line.split()[0] for line in lines] == ["best", "bin/demo", "python"]
    assert "warm start / bare:" in lines[2]


def test_live_benchmark_runs(monkeypatch):
    bench = load("live")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.main(["--sessions", "20", "--repeat", "1", "--no-offline"])
    lines = out.getvalue().splitlines()
    chips = Spin_Pilot.get_base_units(bench.CASINO, bench.TABLE, bench.CURRENCY)
    assert len(lines) == 3 + len(chips)  # versions, the settings, column titles, a chip per line
    assert [float(line.split()[0]) for line in lines[3:]] == chips
    # The offline part on a chain that the plain sweeps finish quickly.
    monkeypatch.setattr(bench, "LARGE", [(0.01, 100, 10, 50)])
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.offline_part(argparse.Namespace(repeat=1, reference_budget=60.0))
    row = out.getvalue().splitlines()[-1].split()
    assert row[0].startswith("solve(0.01,") and "unfinished" not in row


def test_ceiling_benchmark_runs_and_its_plain_python_value_iteration_agrees():
    import Twin_Tier_Odds

    bench = load("ceiling")
    for case in [(10, 5, 7, [1] * 7, 1, None), (20, 6, 9, [2, 2, 2, 3, 3, 4, 5], 1, ["split", "two dozens"])]:
        assert bench.reference_ceiling(case) == pytest.approx(Twin_Tier_Odds.ceiling(*case)["probability"], abs=1e-12)
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.main(["--repeat", "1", "--no-reference"])
    lines = out.getvalue().splitlines()
    assert len(lines) == 1 + 2 + len(bench.CASES) + 4  # version, ceiling header and titles, a row per case, advice
    assert lines[-3].split()[:2] == ["advice", "step"]


def test_analysis_step_benchmark_times_like_with_like():
    bench = load("analysis_step")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.main(["--repeat", "1", "--sessions", "1"])  # each way's figures must agree, or it raises
    lines = out.getvalue().splitlines()
    assert len(lines) == 3 and lines[2].split()[-2:][0].endswith("x") and lines[2].endswith("x")


def test_threads_benchmark_runs():
    bench = load("threads")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        bench.main(["--rounds", "1", "--repeat", "1", "--least", "0", "--no-load", "--no-large"])
    lines = out.getvalue().splitlines()
    assert len(lines) == 2 + 3  # versions, column titles, a row per case; the figures of the two agreed
    assert [line.split()[0] for line in lines[2:]] == ["ceiling", "best_settings", "heat"]
