"""Import behaviour, each case in a fresh interpreter."""

import os
import subprocess
import sys
import textwrap

import pytest

from conftest import HOST_DIR
from support import subinterpreters


def run(code, *, host=True, extra_path=()):
    env = dict(os.environ)
    paths = [str(p) for p in extra_path] + ([str(HOST_DIR)] if host else [])
    env["PYTHONPATH"] = os.pathsep.join(paths)
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", textwrap.dedent(code)],
        env=env,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


@pytest.mark.parametrize("module", ["Twin_Tier", "Twin_Tier_Odds"])
def test_a_second_interpreter_in_the_process(module):
    code, expected = subinterpreters.CASES[module]
    out = run(subinterpreters.in_both(f"import {module}\n", code))
    assert out.splitlines() == expected


def test_reimport_gives_the_same_module_and_imports_no_host_module_again():
    out = run(
        """
        import importlib, sys
        import Twin_Tier
        first = Twin_Tier
        for name in ("Spin_Pilot", "Trend_Chart", "Odds_Sheet", "Twin_Tier"):
            del sys.modules[name]
        import Twin_Tier
        print(Twin_Tier is first, "Spin_Pilot" in sys.modules, "Odds_Sheet" in sys.modules)
        print(importlib.reload(Twin_Tier) is first, sys.modules["Twin_Tier"] is first)
        """
    )
    assert out.split() == ["True", "False", "False", "True", "True"]


def test_executing_into_another_module_object_is_refused():
    out = run(
        """
        import importlib.util
        spec = importlib.util.find_spec("Twin_Tier")
        a = importlib.util.module_from_spec(spec)
        b = importlib.util.module_from_spec(spec)
        print(a is not b)
        spec.loader.exec_module(a)
        try:
            spec.loader.exec_module(b)
        except RuntimeError as e:
            print(e)
        print(importlib.util.module_from_spec(spec) is a)
        """
    )
    assert out.splitlines() == [
        "True",
        "Module 'Twin_Tier' has already been imported. Re-initialisation is not supported.",
        "True",
    ]


def test_create_copies_the_spec():
    out = run(
        """
        import Twin_Tier, importlib.util
        spec = Twin_Tier.__spec__
        print(Twin_Tier.__file__ == spec.origin, Twin_Tier.__loader__ is spec.loader)
        print(repr(Twin_Tier.__package__), hasattr(Twin_Tier, "__path__"), Twin_Tier.__name__)
        """
    )
    assert out.split() == ["True", "True", "''", "False", "Twin_Tier"]


@pytest.mark.parametrize("missing", ["Spin_Pilot", "Trend_Chart"])
def test_a_missing_host_module_fails_the_import_and_leaves_nothing(tmp_path, missing):
    # A host folder without one module; the import must fail whole and then
    # succeed whole once the module is there.
    # The stand-ins' shared helper (_host_files) comes along: only the named module is missing.
    for source in HOST_DIR.glob("*.py"):
        if source.stem != missing:
            (tmp_path / source.name).write_text(source.read_text())
    out = run(
        f"""
        import sys, traceback
        try:
            import Twin_Tier
        except ModuleNotFoundError as e:
            print(type(e).__name__, e.name, "Twin_Tier" in sys.modules)
            print([f.name for f in traceback.extract_tb(e.__traceback__)].count("init Twin_Tier"))
        sys.path.insert(0, {str(HOST_DIR)!r})
        import Twin_Tier, Spin_Pilot, Trend_Chart
        print(Twin_Tier.Spin_Pilot is Spin_Pilot, Twin_Tier.Trend_Chart is Trend_Chart)
        print(Twin_Tier.get_dozen(14), callable(Twin_Tier.Twin_Tier_Optimal_Base_Unit))
        """,
        host=False,
        extra_path=[tmp_path],
    )
    assert out.split() == ["ModuleNotFoundError", missing, "False", "1", "True", "True", "2", "True"]


def test_import_runs_warning_free_and_binds_ordinary_imports():
    # The host modules are imported with the namespace as globals, the way
    # an `import` statement in the module would: a module of that name that
    # is already loaded is taken as it is.
    out = run(
        """
        import sys, types
        fake = types.ModuleType("Spin_Pilot")
        sys.modules["Spin_Pilot"] = fake
        import Twin_Tier
        print(Twin_Tier.Spin_Pilot is fake)
        """
    )
    assert out.split() == ["True"]


# A host module whose import runs a second module object made from the same
# spec: `nested` says whether that run, left alone, would succeed or fail
# (at Odds_Sheet), and whether its error is kept or passed on.
REENTRANT_SPIN_PILOT = """
import builtins, sys
second, nested = builtins.SECOND, builtins.NESTED
builtins.SECOND = None
if second is not None:
    if nested.startswith("fail"):
        sys.modules["Odds_Sheet"] = None
    try:
        second.__spec__.loader.exec_module(second)
        print("nested: succeeded")
    except ImportError as e:
        print("nested:", type(e).__name__, e)
        if nested.endswith("pass on"):
            raise
    finally:
        if nested.startswith("fail"):
            del sys.modules["Odds_Sheet"]
"""

NESTED_REFUSED = (
    "nested: ImportError Module 'Twin_Tier' is being initialised. Nested initialisation is not supported."
)


@pytest.mark.parametrize("nested", ["succeed", "fail", "fail, pass on"])
def test_a_nested_execution_is_refused_and_the_outer_one_ends_cleanly(tmp_path, nested):
    (tmp_path / "Spin_Pilot.py").write_text(REENTRANT_SPIN_PILOT)
    out = run(
        f"""
        import builtins, importlib.util, sys, traceback
        spec = importlib.util.find_spec("Twin_Tier")
        first = importlib.util.module_from_spec(spec)
        builtins.SECOND = importlib.util.module_from_spec(spec)
        builtins.NESTED = {nested!r}
        second = builtins.SECOND
        try:
            spec.loader.exec_module(first)
            print("outer: succeeded")
        except ImportError as e:
            print("outer:", type(e).__name__, e)
            print([f.name for f in traceback.extract_tb(e.__traceback__)].count("init Twin_Tier"))
        print(sorted(n for n in vars(second) if not n.startswith("__")))
        import Twin_Tier
        print(Twin_Tier is first, sys.modules["Twin_Tier"] is Twin_Tier, Twin_Tier.get_dozen(14))
        own = [n for n in vars(Twin_Tier) if not n.startswith("__")]
        print(own[:7], len(own), Twin_Tier.Spin_Pilot is sys.modules["Spin_Pilot"])
        """,
        extra_path=[tmp_path],
    )
    bindings = "['Spin_Pilot', 'time', 'datetime', 'os', 'Odds_Sheet', 'json', 'Trend_Chart'] 20 True"
    if nested.endswith("pass on"):
        # The outer run fails whole; a plain import afterwards starts afresh.
        expected = [NESTED_REFUSED, "outer: ImportError " + NESTED_REFUSED.removeprefix("nested: ImportError "), "1",
                    "[]", "False True 2", bindings]
    else:
        expected = [NESTED_REFUSED, "outer: succeeded", "[]", "True True 2", bindings]
    assert out.splitlines() == expected
