"""The source distribution as `python -m build` makes it in a project folder
where the README's quickstart has been followed: the project's own files,
and none of what the quickstart and the commands leave beside them."""

import email.parser
import shutil
import subprocess
import sys
import tarfile

import pytest

from conftest import ROOT

# Tracked, but only for the project's CI, not for building it.
NOT_SHIPPED = (".ci/", ".github/")


def project_files():
    try:
        proc = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                              capture_output=True, text=True, timeout=60)
    except FileNotFoundError:
        pytest.skip("git is not installed")
    if proc.returncode != 0:
        pytest.skip("not a git checkout")
    return {name for name in proc.stdout.splitlines() if (ROOT / name).is_file()}


def test_the_sdist_holds_the_project_and_nothing_the_quickstart_left(tmp_path):
    files = project_files()
    source = tmp_path / "project"
    for name in files:
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(ROOT / name, source / name)
    # What the quickstart and the commands leave in the folder: a venv (its
    # interpreter an absolute link), the wheel folder, build trees, run output.
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", str(source / "tt")], check=True, timeout=120)
    for leftover in ("dist/twin_tier-0.1.0-cp312-cp312-linux_x86_64.whl", "build/cp312/CMakeCache.txt",
                     "out/.twin-tier-demo", "test-artifacts/page.png"):
        (source / leftover).parent.mkdir(parents=True, exist_ok=True)
        (source / leftover).write_text("")

    proc = subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir",
                           str(tmp_path / "out"), str(source)], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-2000:]
    (sdist,) = (tmp_path / "out").glob("twin_tier-*.tar.gz")
    with tarfile.open(sdist) as tar:
        members = {m.name.split("/", 1)[1]: m for m in tar.getmembers() if m.isfile()}
        info = email.parser.Parser().parsestr(tar.extractfile(next(m for n, m in members.items()
                                                                   if n == "PKG-INFO")).read().decode())
    assert set(members) - {"PKG-INFO"} == {name for name in files if not name.startswith(NOT_SHIPPED)}
    classifiers = info.get_all("Classifier")
    assert {"Programming Language :: Python :: 3.12", "Programming Language :: C++",
            "Operating System :: Microsoft :: Windows", "Private :: Do Not Upload"} <= set(classifiers)
