"""The shipped Windows build against the MinGW-w64 build, under Wine.

Runs bench/offline.py and bench/live.py on python.org's Windows CPython 3.12
under Wine, with the modules of the shipped win_amd64 wheel (dist/, from
bin/dist, with its toolchain's probe module from `bin/dist --windows
--test-probe`) and with the MinGW-w64 build (build/windows/gcc, from
`TT_TEST_PROBES=ON bin/check-windows`), one after the other in each of
--rounds rounds, and prints side by side each figure (the best of the rounds)
and the ratio shipped / MinGW. A figure of the modules is met when the
shipped build is within 10% of the MinGW build or faster; the figures of
plain Python code show what the interpreter alone varies. Prints each
.pyd's size.

    .venv/bin/python bench/windows.py [--rounds N]

Needs the Windows Python that bin/test-windows unpacked (build/windows-run/
python, the test tools installed in it) and its Wine prefix ($WINEPREFIX, else
the one bin/test-windows keeps under ${XDG_CACHE_HOME:-~/.cache}).
"""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
WINDOWS_PYTHON = ROOT / "build" / "windows-run" / "python" / "python.exe"
WORK = ROOT / "build" / "bench-windows"
MODULES = ("Twin_Tier", "Option_Grafter", "Twin_Tier_Odds")
PROBE = "_twin_tier_probe"
SCRIPTS = {
    "offline.py": ["--repeat", "1"],
    "live.py": ["--sessions", "2000", "--repeat", "3", "--reference-budget", "5"],
}
# A time printed: "1.234 s", "0.567 ms"; a bound ("after 20 s", ">    20 s")
# is not one.
FIGURE = re.compile(r"(?<![\d.])(\d+(?:\.\d+)?) (ms|s)\b")
BOUND = re.compile(r"(after|>)\s*\d+(?:\.\d+)? (ms|s)\b")
# Figures of plain Python code: the interpreter's, the same in both runs.
NOT_THE_MODULES = ("plain-Python implementation", "spin_wheel calls alone")
TARGET = 1.10


def stage_shipped(folder):
    wheels = sorted((ROOT / "dist").glob("twin_tier-*-cp312-cp312-win_amd64.whl"))
    probe = ROOT / "build" / "dist" / "windows-probe" / f"{PROBE}.pyd"
    if len(wheels) != 1 or not probe.is_file():
        sys.exit("bench/windows.py: needs dist/'s win_amd64 wheel and its probe module: "
                 "run bin/dist --windows --test-probe")
    with zipfile.ZipFile(wheels[0]) as wheel:
        for name in MODULES:
            (folder / f"{name}.pyd").write_bytes(wheel.read(f"{name}.pyd"))
    shutil.copy(probe, folder)
    return wheels[0].name


def stage_mingw(folder):
    build = ROOT / "build" / "windows" / "gcc"
    for name in (*MODULES, PROBE):
        if not (build / f"{name}.pyd").is_file():
            sys.exit(f"bench/windows.py: no {build / name}.pyd: run TT_TEST_PROBES=ON bin/check-windows")
        shutil.copy(build / f"{name}.pyd", folder)
    return "build/windows/gcc"


def winpath(path):
    return "Z:" + str(path.resolve()).replace("/", "\\")


def wine_env(modules):
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env.pop(name, None)
    cache = pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache")
    env.setdefault("WINEPREFIX", str(cache / "twin-tier" / "windows" / "prefix"))
    env.update(WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d",
               PYTHONPATH=winpath(modules))
    return env


def run(script, modules):
    """The lines of one benchmark run under Wine; stdout must be a pipe there."""
    proc = subprocess.run(["wine", str(WINDOWS_PYTHON), winpath(ROOT / "bench" / script), *SCRIPTS[script]],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, env=wine_env(modules),
                          timeout=1800)
    if proc.returncode != 0:
        sys.exit(f"bench/windows.py: {script} failed under Wine ({proc.returncode}):\n"
                 f"{proc.stdout[-2000:]}{proc.stderr[-2000:]}")
    return proc.stdout.splitlines()


def figures(lines):
    """(key, context, label, seconds) of each time printed, keyed by its place."""
    context = ""
    found = []
    for index, line in enumerate(lines):
        matches = list(FIGURE.finditer(BOUND.sub(lambda bound: " " * len(bound.group()), line)))
        if not matches:
            if line.strip():
                context = line.strip()
            continue
        label = line[:matches[0].start()].strip() or context
        for k, match in enumerate(matches):
            value = float(match.group(1)) / (1000 if match.group(2) == "ms" else 1)
            found.append(((index, k), context, label if len(matches) == 1 else f"{label} [{k + 1}]", value))
    return found


def as_time(seconds):
    return f"{seconds * 1e3:9.3f} ms" if seconds < 1 else f"{seconds:9.3f} s "


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3, help="runs of each build, best kept (default 3)")
    args = parser.parse_args(argv)
    if not WINDOWS_PYTHON.is_file() or shutil.which("wine") is None:
        sys.exit(f"bench/windows.py: needs Wine and {WINDOWS_PYTHON.relative_to(ROOT)}: run bin/test-windows first")
    builds = {}
    for name, stage in (("shipped", stage_shipped), ("MinGW", stage_mingw)):
        folder = WORK / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        builds[name] = (folder, stage(folder))
    for name, (folder, source) in builds.items():
        sizes = ", ".join(f"{m}.pyd {(folder / f'{m}.pyd').stat().st_size:,} bytes" for m in MODULES)
        print(f"{name}: {source}: {sizes}")
    print(f"under {subprocess.run(['wine', '--version'], capture_output=True, text=True).stdout.strip()}, "
          f"best of {args.rounds} rounds, the builds one after the other in each round")

    worst = 0.0
    for script in SCRIPTS:
        best = {}
        layout = None
        started = time.perf_counter()
        for _ in range(args.rounds):
            for name, (folder, _source) in builds.items():
                found = figures(run(script, folder))
                layout = layout or found
                if [f[0] for f in found] != [f[0] for f in layout]:
                    sys.exit(f"bench/windows.py: {script} printed other figures for the {name} build")
                for key, _context, _label, value in found:
                    best[name, key] = min(best.get((name, key), float("inf")), value)
        print(f"\nbench/{script} {' '.join(SCRIPTS[script])} ({time.perf_counter() - started:.0f} s)")
        print(f"  {'':54} {'shipped':>12} {'MinGW':>12} {'ratio':>6}")
        shown = None
        for key, context, label, _value in layout:
            if context != shown:
                print(f"  {context[:90]}")
                shown = context
            shipped, mingw = best["shipped", key], best["MinGW", key]
            ratio = shipped / mingw if mingw else float("nan")
            if any(part in label for part in NOT_THE_MODULES):
                note = "(plain Python)"
            elif mingw < 0.001:
                note = "(under 1 ms: too short to tell)"
            else:
                note = "met" if ratio <= TARGET else "MISSED"
                worst = max(worst, ratio)
            print(f"    {label[:52]:52} {as_time(shipped)} {as_time(mingw)} {ratio:6.2f} {note}")
    print(f"\nworst ratio shipped/MinGW over the modules' figures: {worst:.2f} "
          f"(target <= {TARGET:.2f}: {'met' if worst <= TARGET else 'missed'})")


if __name__ == "__main__":
    main()
