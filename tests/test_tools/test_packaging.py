"""The source distribution as `python -m build` makes it in a project folder
where the README's quickstart has been followed: the project's own files,
and none of what the quickstart and the commands leave beside them. The
win_amd64 wheel bin/dist makes: the same bytes from the same commit
wherever it is checked out, and never the tests' probe module."""

import email.parser
import hashlib
import importlib.util
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

from conftest import ROOT
from support.passes import plain_pass_only

pytestmark = plain_pass_only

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


def load_pack_wheel():
    spec = importlib.util.spec_from_file_location("pack_wheel", ROOT / "cmake" / "windows" / "pack_wheel.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture
def cross_build(tmp_path):
    """Stand-ins for the three .pyd files and one stub package, in a folder
    of their own."""
    build = tmp_path / "build"
    (build / "stubs" / "Twin_Tier-stubs").mkdir(parents=True)
    (build / "stubs" / "Twin_Tier-stubs" / "__init__.pyi").write_text("def get_dozen(number: int) -> int: ...\n")
    modules = []
    for name in ("Twin_Tier", "Option_Grafter", "Twin_Tier_Odds"):
        modules.append(build / f"{name}.pyd")
        modules[-1].write_bytes(f"MZ {name}".encode())
    return build, modules


def test_the_windows_wheel_is_the_same_bytes_from_the_same_inputs(cross_build, tmp_path, monkeypatch):
    pack_wheel = load_pack_wheel()
    build, modules = cross_build
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1767225600")  # 2026-01-01 00:00:00 UTC
    first = pack_wheel.pack(tmp_path / "one", ROOT, modules, build / "stubs").read_bytes()
    # Other file times and permissions, the modules named in another order.
    for path in [*modules, build / "stubs" / "Twin_Tier-stubs" / "__init__.pyi"]:
        os.utime(path, (1_000_000_000, 1_000_000_000))
        path.chmod(0o600)
    second = pack_wheel.pack(tmp_path / "two", ROOT, modules[::-1], build / "stubs")
    assert second.read_bytes() == first
    assert second.name == "twin_tier-0.1.0-cp312-cp312-win_amd64.whl"
    with zipfile.ZipFile(second) as wheel:
        entries = wheel.infolist()
        names = [e.filename for e in entries]
        assert names[:4] == ["Option_Grafter.pyd", "Twin_Tier.pyd", "Twin_Tier_Odds.pyd",
                             "Twin_Tier-stubs/__init__.pyi"]
        assert names[-1] == "twin_tier-0.1.0.dist-info/RECORD"
        assert {e.date_time for e in entries} == {(2026, 1, 1, 0, 0, 0)}
        assert {e.external_attr >> 16 for e in entries} == {0o644}
        metadata = email.parser.Parser().parsestr(wheel.read("twin_tier-0.1.0.dist-info/METADATA").decode())
        assert metadata["Name"] == "twin-tier" and metadata["Requires-Python"] == ">=3.12,<3.13"
        assert 'matplotlib>=3.8; extra == "plot"' in metadata.get_all("Requires-Dist")
        assert "Tag: cp312-cp312-win_amd64" in wheel.read("twin_tier-0.1.0.dist-info/WHEEL").decode()


def test_the_tests_probe_module_is_never_packed(cross_build, tmp_path):
    build, modules = cross_build
    probe = build / "_twin_tier_probe.pyd"
    probe.write_bytes(b"MZ probe")
    with pytest.raises(SystemExit, match="probe module is never shipped"):
        load_pack_wheel().pack(tmp_path / "out", ROOT, [*modules, probe], build / "stubs")
    assert not (tmp_path / "out").exists() or not list((tmp_path / "out").iterdir())


def clean_env():
    # bin/dist builds with its own toolchain: the sanitizer pass's runtimes
    # preloaded into it would only get in the way.
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS",
                                                            "UBSAN_OPTIONS", "PYTHONPATH")}


@pytest.mark.skipif(os.name != "posix", reason="runs the bash command, which cross-compiles on Linux")
@pytest.mark.skipif(shutil.which("git") is None, reason="git is not installed")
def test_two_checkouts_of_one_commit_build_the_same_windows_wheel(tmp_path):
    """Clones of the same commit at two paths of different lengths: the
    build folder must reach neither the .pyd files nor the archive."""
    head = subprocess.run(["git", "rev-parse", "HEAD"], cwd=ROOT, env=clean_env(), capture_output=True, text=True,
                          timeout=60)
    if head.returncode != 0:
        pytest.skip("not a git checkout")
    def dist(clone):
        proc = subprocess.run(["bin/dist", "--windows"], cwd=clone, env=clean_env(), capture_output=True,
                              text=True, timeout=1200)
        assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
        (wheel,) = (clone / "dist").glob("twin_tier-*-cp312-cp312-win_amd64.whl")
        digest = hashlib.sha256(wheel.read_bytes()).hexdigest()
        assert f"{wheel.relative_to(clone)} {wheel.stat().st_size} bytes sha256 {digest}" in proc.stdout
        return proc.stdout, wheel, digest

    kept = "build/dist/windows: built from these very sources before; not compiled again"
    digests = []
    for clone in (tmp_path / "a", tmp_path / "a much" / "longer path" / "b"):
        subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(clone)], env=clean_env(),
                       check=True, timeout=300)
        subprocess.run(["git", "checkout", "--quiet", head.stdout.strip()], cwd=clone, env=clean_env(), check=True,
                       timeout=60)
        out, wheel, digest = dist(clone)
        assert kept not in out
        with zipfile.ZipFile(wheel) as archive:
            names = archive.namelist()
        assert {"Twin_Tier.pyd", "Option_Grafter.pyd", "Twin_Tier_Odds.pyd"} <= set(names)
        assert not any("probe" in name for name in names)
        digests.append(digest)
    assert digests[0] == digests[1]
    # Run again, the build folder is kept and the wheel is the same bytes;
    # after an edit to a source, it is compiled again.
    out, _, digest = dist(clone)
    assert kept in out and digest == digests[0]
    with open(clone / "strategy" / "module.cpp", "a", encoding="utf-8") as source:
        source.write("// edited\n")
    out, _, _ = dist(clone)
    assert kept not in out and "compiled with" in out
