"""The warning each module gives when the running interpreter is not the one
it was built for (a bundler may copy a cp312 build under a bare .pyd name,
which any version loads). The probe module hands the warnings any version
number; where a newer CPython is at hand, each module is loaded by it too."""

import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import warnings

import pytest

probe = pytest.importorskip(
    "_twin_tier_probe", reason="the probe module is built only with TT_TEST_PROBES=ON (bin/test sets it)"
)


def hexversion(major, minor):
    return (major << 24) | (minor << 16) | (1 << 8) | 0xF0


def test_the_running_interpreter_is_the_build_target_so_nothing_is_said():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        probe.version_warnings("Twin_Tier", sys.hexversion)


@pytest.mark.parametrize("major, minor", [(3, 13), (3, 11), (4, 12), (3, 120)])
def test_another_interpreter_is_warned_in_each_modules_words(major, minor):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        probe.version_warnings("Twin_Tier", hexversion(major, minor))
    assert [(w.category, str(w.message)) for w in caught] == [
        (RuntimeWarning, f"compiletime version 3.12 of module 'Twin_Tier' does not match runtime version {major}.{minor}"),
        (RuntimeWarning,
         f"compile time Python version 3.12 of module 'Twin_Tier' does not match runtime version {major}.{minor}"),
    ]


def test_where_warnings_are_errors_the_warning_fails_the_load():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="runtime version 3.13"):
            probe.version_warnings("Option_Grafter", hexversion(3, 13))


def newer_pythons():
    """CPython interpreters on this machine newer than 3.12 (an older one
    lacks C API calls the modules link against, so refuses them before any
    warning): on PATH or in pyenv's versions."""
    found = {}
    candidates = [shutil.which(f"python3.{minor}") for minor in range(13, 20)]
    # pyenv's layout is POSIX's: under Wine its folder holds the host's Linux
    # interpreters, which are no Windows Pythons.
    if os.name == "posix":
        pyenv_root = pathlib.Path(os.environ.get("PYENV_ROOT", pathlib.Path.home() / ".pyenv"))
        candidates += sorted(str(p) for p in pyenv_root.glob("versions/3.*/bin/python3.*") if p.name[8:].isdigit())
    for exe in filter(None, candidates):
        try:
            out = subprocess.run([exe, "-c", "import sys; print(*sys.version_info[:2])"], capture_output=True,
                                 text=True, timeout=30)
        except OSError:
            continue
        version = tuple(map(int, out.stdout.split())) if out.returncode == 0 else ()
        if version[:1] == (3,) and version > (3, 12):
            found.setdefault(version, exe)
    return found


@pytest.fixture(scope="module")
def newer():
    # Looked for when a test needs them, never at collection.
    found = newer_pythons()
    if not found:
        pytest.skip("no CPython newer than 3.12 on this machine")
    return found


WORDING = {
    "Twin_Tier": "compiletime version 3.12 of module 'Twin_Tier' does not match runtime version {}.{}",
    "Option_Grafter": "compile time Python version 3.12 of module 'Option_Grafter' does not match runtime version {}.{}",
    "Twin_Tier_Odds": "compiletime version 3.12 of module 'Twin_Tier_Odds' does not match runtime version {}.{}",
}


@pytest.mark.parametrize("module", sorted(WORDING))
def test_each_module_copied_under_a_bare_name_warns_another_python(module, tmp_path, newer):
    # Warnings as errors: the load stops at the warning, before the module
    # imports the host or edits a page under an interpreter it was not built for.
    suffix = ".pyd" if sys.platform == "win32" else ".so"
    shutil.copy(importlib.util.find_spec(module).origin, tmp_path / (module + suffix))
    program = f"try:\n    import {module}\nexcept RuntimeWarning as e:\n    print(e)\nelse:\n    print('no warning')\n"
    for version, exe in newer.items():
        run = subprocess.run([exe, "-W", "error::RuntimeWarning", "-c", program], cwd=tmp_path, capture_output=True,
                             text=True, timeout=60, env={**os.environ, "PYTHONPATH": str(tmp_path)})
        assert (run.returncode, run.stdout.strip()) == (0, WORDING[module].format(*version)), run.stderr


@pytest.mark.skipif(os.name != "posix", reason="the stand-in interpreter is a shell script")
def test_collecting_the_file_starts_no_interpreter(tmp_path):
    # Each xdist worker collects the file: an interpreter that answers late
    # in one of them made the workers' collections differ, and ended the pass.
    fake = tmp_path / "python3.13"
    fake.write_text("#!/bin/sh\nsleep 120\n")
    fake.chmod(0o755)
    env = {**os.environ, "PATH": f"{tmp_path}{os.pathsep}{os.environ['PATH']}", "PYENV_ROOT": str(tmp_path)}
    proc = subprocess.run([sys.executable, "-m", "pytest", "--collect-only", "-q", "-p", "no:randomly",
                           "-p", "no:cacheprovider", __file__], capture_output=True, text=True, timeout=25, env=env)
    assert proc.returncode == 0, proc.stdout + proc.stderr
