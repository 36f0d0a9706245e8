"""bin/lint on a small tree of its own: what it reports, its exit status,
and what --fix leaves behind. The tools are the ones bin/test installed."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import ROOT

TOOLS = ROOT / ".venv-tools"

pytestmark = [
    pytest.mark.skipif(os.name != "posix", reason="runs the bash command"),
    pytest.mark.skipif(not (TOOLS / "pins").is_file(), reason="bin/lint has not installed its tools here"),
]

LAID_OUT = "namespace x {\n\nint f(int a) { return a + 1; }\n\n}  // namespace x\n"
OUT_OF_LAYOUT = "namespace x {\nint  g( int a )\n{\n  return a;\n}\n}\n"


def tree(tmp_path):
    for name in ("bin/lint", "bin/_env.sh", ".clang-format", "pyproject.toml"):
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, tmp_path / name)
    (tmp_path / ".venv-tools").symlink_to(TOOLS)
    (tmp_path / "common").mkdir()
    (tmp_path / "common/good.hpp").write_text(LAID_OUT)
    (tmp_path / "odds").mkdir()
    (tmp_path / "odds/bad.inc").write_text(OUT_OF_LAYOUT)
    (tmp_path / "tool.py").write_text("import sys\nimport os\n\nprint(os.sep)\n")
    return tmp_path


def lint(root, *args):
    # The tools are no part of a sanitizer build: they run without its runtimes.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([str(root / "bin" / "lint"), *args], env=env, capture_output=True, text=True, timeout=120)


def test_each_finding_is_one_line_and_fails_the_run_until_fix_repairs_it(tmp_path):
    root = tree(tmp_path)
    proc = lint(root)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    lines = proc.stdout.splitlines()
    assert lines[-1] == "bin/lint: failed"
    # One line for the file, however many places clang-format counts in it.
    (layout,) = [line for line in lines if "layout" in line]
    assert re.fullmatch(r"bin/lint: odds/bad\.inc: out of the \.clang-format layout in \d+ places "
                        r"\(bin/lint --fix rewrites it\)", layout), layout
    # ruff names the unused import and the unsorted pair, each on a line.
    assert any(line.startswith("tool.py:1:1: I001") for line in lines), lines
    assert any(line.startswith("tool.py:1:8: F401") for line in lines), lines
    assert (root / "odds/bad.inc").read_text() == OUT_OF_LAYOUT  # checking writes nothing

    proc = lint(root, "--fix")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.splitlines() == ["bin/lint: ruff and clang-format: 2 C++ files and the Python code pass"]
    assert (root / "odds/bad.inc").read_text() == "namespace x {\nint g(int a) { return a; }\n}  // namespace x\n"
    assert (root / "common/good.hpp").read_text() == LAID_OUT
    assert (root / "tool.py").read_text() == "import os\n\nprint(os.sep)\n"


def test_a_finding_that_fix_cannot_mend_still_fails_it(tmp_path):
    root = tree(tmp_path)
    (root / "odds/bad.inc").write_text(LAID_OUT)
    (root / "tool.py").write_text("for l in range(2):\n    print(l)\n")  # E741: no fix for a name
    for args in ((), ("--fix",)):
        proc = lint(root, *args)
        assert proc.returncode == 1, proc.stdout + proc.stderr
        assert proc.stdout.splitlines()[-2:] == ["tool.py:1:5: E741 Ambiguous variable name: `l`", "bin/lint: failed"]


def test_an_unknown_argument_is_refused(tmp_path):
    proc = lint(tree(tmp_path), "--fixx")
    assert (proc.returncode, proc.stdout, proc.stderr) == (2, "", "usage: bin/lint [--fix]\n")
