"""The stamp that lets a warm start skip the install: it must see every
change to what the build reads and to the build's switches, and nothing
else, so that the tests always run against what is in the tree."""

import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT
from support.passes import plain_pass_only

pytestmark = plain_pass_only

spec = importlib.util.spec_from_file_location("build_stamp", ROOT / "bin" / "_build_stamp.py")
stamp = importlib.util.module_from_spec(spec)
spec.loader.exec_module(stamp)

SWITCHES = stamp.ADDING_SWITCHES + stamp.EXACT_SWITCHES + stamp.EXACT_ENVIRONMENT


def run(tree, command, venv, *rest, base=None, **env):
    if base is None:
        base = {k: v for k, v in os.environ.items() if k not in SWITCHES}
    return subprocess.run([sys.executable, str(tree / "bin" / "_build_stamp.py"), command, str(venv), *rest],
                          env=base | env, capture_output=True, text=True, timeout=60).returncode


@pytest.fixture(params=["git", "no git"])
def tree(request, tmp_path):
    """A copy of the project's files, listed by git or walked."""
    if request.param == "git" and shutil.which("git") is None:
        pytest.skip("no git on PATH")
    copy = tmp_path / "tree"
    for path in stamp.tree_files(ROOT):
        if (ROOT / path).is_file():
            (copy / path).parent.mkdir(parents=True, exist_ok=True)
            try:
                shutil.copyfile(ROOT / path, copy / path)
            except FileNotFoundError:
                pass  # gone since it was listed: a compiled file another process was replacing
    if request.param == "git":
        subprocess.run(["git", "init", "-q"], cwd=copy, check=True)
    venv = tmp_path / "venv"
    venv.mkdir()
    # The install the test command makes.
    switches = {"TT_TEST_PROBES": "ON", "TT_WARNINGS_AS_ERRORS": "ON"}
    assert run(copy, "status", venv, "test", **switches) == stamp.STALE  # nothing installed yet
    assert run(copy, "begin", venv, "test", **switches) == 0
    assert run(copy, "status", venv, "test", **switches) == stamp.STALE  # an install under way is not current
    assert run(copy, "commit", venv) == 0
    return copy, venv


ASKED = [
    ("test", {"TT_TEST_PROBES": "ON", "TT_WARNINGS_AS_ERRORS": "ON"}, 0),
    ("plot", {}, 0),  # the main job's: less than what is installed
    ("", {"TT_TEST_PROBES": "1"}, 0),
    ("test", {"TT_SANITIZE": "ON"}, stamp.STALE),
    ("plot", {"PIP_BUILD_ARGS": "-Cbuild-dir=build/asan"}, stamp.STALE),
    ("plot", {"CXX": "clang++"}, stamp.STALE),
    ("test,other", {}, 0),  # an extra without requirements adds nothing
]


@pytest.mark.parametrize("extras, env, expected", ASKED)
def test_an_install_serves_every_request_for_no_more_than_it_holds(tree, extras, env, expected):
    copy, venv = tree
    assert run(copy, "status", venv, extras, **env) == expected


def test_an_install_without_the_probes_does_not_serve_the_tests(tmp_path):
    copy = tmp_path / "tree"
    (copy / "bin").mkdir(parents=True)
    shutil.copyfile(ROOT / "bin" / "_build_stamp.py", copy / "bin" / "_build_stamp.py")
    shutil.copyfile(ROOT / "pyproject.toml", copy / "pyproject.toml")
    venv = tmp_path / "venv"
    venv.mkdir()
    assert run(copy, "begin", venv, "plot") == 0 and run(copy, "commit", venv) == 0
    assert run(copy, "status", venv, "plot") == 0
    assert run(copy, "status", venv, "test") == stamp.STALE
    assert run(copy, "status", venv, "plot", TT_TEST_PROBES="ON") == stamp.STALE
    assert run(copy, "status", venv, "plot", TT_WARNINGS_AS_ERRORS="ON") == stamp.STALE


def append(path):
    with open(path, "a") as f:
        f.write("\n# changed\n" if path.suffix in {".toml", ".sh", ".py", ""} else "\n// changed\n")


CHANGES = [
    ("strategy/module.cpp", append, stamp.STALE),
    ("common/pyglue.hpp", append, stamp.STALE),
    ("odds/chain.hpp", append, stamp.STALE),
    ("tests/probe/probe.cpp", append, stamp.STALE),
    ("stubs/Twin_Tier-stubs/__init__.pyi", append, stamp.STALE),
    ("CMakeLists.txt", append, stamp.STALE),
    ("pyproject.toml", append, stamp.STALE),
    ("bin/_env.sh", append, stamp.STALE),
    ("strategy/live/new_rule.cpp", lambda p: p.write_text("// new\n"), stamp.STALE),
    ("installer/blocks.cpp", lambda p: p.unlink(), stamp.STALE),
    ("tests/test_twin_tier/test_frame.py", append, 0),
    ("demo/main.py", append, 0),
    ("host/Spin_Pilot.py", append, 0),
    ("bench/exact.py", append, 0),
    ("bin/demo", append, 0),
    ("out/web/index.html", lambda p: (p.parent.mkdir(parents=True), p.write_text("x")), 0),  # ignored output
    # the lint tools' own folders, which bin/test makes before the build
    (".venv-tools/bin/ruff", lambda p: (p.parent.mkdir(parents=True), p.write_text("x")), 0),
    (".ruff_cache/0.17.8/cache", lambda p: (p.parent.mkdir(parents=True), p.write_text("x")), 0),
]


@pytest.mark.parametrize("path, change, expected", CHANGES, ids=[c[0] for c in CHANGES])
def test_only_a_change_to_what_the_build_reads_asks_for_an_install(tree, path, change, expected):
    copy, venv = tree
    change(copy / path)
    assert run(copy, "status", venv, "plot") == expected


@pytest.mark.skipif(os.name != "posix", reason="runs the bash command")
def test_a_warm_start_of_the_main_job_installs_nothing():
    import fcntl  # POSIX only, as the test is

    venv = ROOT / ".venv"
    # The plain build is run here, whichever build the tests run against.
    env = {k: v for k, v in os.environ.items() if k not in {"LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS"}}
    if run(ROOT, "status", venv, "plot", base=env) != 0:
        pytest.fail(".venv is older than the tree: run bin/test, which installs it afresh")
    installed = sorted((venv / "lib").glob("python3.12/site-packages/Twin_Tier*")) + [venv / stamp.STAMP]
    before = [p.stat().st_mtime_ns for p in installed]
    # Another warm start holds the install lock meanwhile, as the other tests'
    # runs do: a warm start neither waits for it nor says it does.
    with open(ROOT / ".venv.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        proc = subprocess.run([str(ROOT / "bin" / "demo"), "--help"], env=env, capture_output=True, text=True,
                              timeout=120)
    assert (proc.returncode, proc.stderr) == (0, "")
    assert proc.stdout.startswith(f"usage: {ROOT / 'bin' / 'demo'} ")  # named as it was started
    assert len(installed) > 1 and [p.stat().st_mtime_ns for p in installed] == before


FAKE_PIP = """#!/bin/sh
# The venv's python, but an install that only takes its time and notes
# whether another was under way meanwhile.
if [ "$1 $2" = "-m pip" ]; then
    echo start >> "$TT_FAKE_LOG"
    [ -e "$TT_FAKE_LOG.busy" ] && echo overlap >> "$TT_FAKE_LOG"
    touch "$TT_FAKE_LOG.busy"
    sleep 3
    rm -f "$TT_FAKE_LOG.busy"
    echo end >> "$TT_FAKE_LOG"
    exit 0
fi
exec "{python}" "$@"
"""


@pytest.mark.skipif(os.name != "posix", reason="runs the bash command")
def test_two_runs_at_once_while_an_install_is_due_install_once(tmp_path):
    copy = tmp_path / "tree"
    for folder in ("bin", "demo", "host"):
        shutil.copytree(ROOT / folder, copy / folder, ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copyfile(ROOT / "pyproject.toml", copy / "pyproject.toml")
    python = copy / ".venv" / "bin" / "python"
    python.parent.mkdir(parents=True)
    python.write_text(FAKE_PIP.replace("{python}", str(ROOT / ".venv" / "bin" / "python")))
    python.chmod(0o755)
    log = tmp_path / "installs"
    env = {k: v for k, v in os.environ.items() if k not in {"LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS"}}
    env["TT_FAKE_LOG"] = str(log)
    runs = [subprocess.Popen([copy / "bin" / "demo", "--version"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True) for _ in range(2)]
    ended = [(run.wait(120), run.stdout.read(), run.stderr.read()) for run in runs]
    for run in runs:
        run.stdout.close()
        run.stderr.close()
    assert [status for status, _, _ in ended] == [0, 0], ended
    assert all(out.startswith(f"{copy / 'bin' / 'demo'} (Twin Tier) ") for _, out, _ in ended), ended
    assert log.read_text().split() == ["start", "end"]  # one install, and the other run waited for it
    # The run that builds says so, since it takes half a minute; the other says why it waits.
    assert sorted(err for _, _, err in ended) == [
        "building the project into .venv (about half a minute; again only when its sources change)\n",
        "waiting for another run's install of .venv to end\n"]
