"""Whether a venv's install of the project is current: a stamp in the venv
records what the last install was built from (a hash of every file the build
reads), the build switches and the extras, and is compared with what is
asked for now.

    python bin/_build_stamp.py status VENV EXTRAS   exit 0: current, 10: an install is needed
    python bin/_build_stamp.py begin VENV EXTRAS    before an install: drops the stamp, keeps the new one aside
    python bin/_build_stamp.py commit VENV          after a successful install: the new stamp stands
    python bin/_build_stamp.py sources              prints the hash of what the build reads (bin/dist's key)

An install that already holds more than is asked (the test probes, a build
that treated warnings as errors, more extras) is current for a request of
less, so the test command's install also serves the main job.
"""

import hashlib
import json
import os
import pathlib
import subprocess
import sys
import tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent
STAMP = ".twin-tier-build.json"
PENDING = ".twin-tier-build.pending"
STALE = 10

# What the build does not read: the steps, tests, host stand-ins and scripts
# run from the tree. Everything else counts, so a new build input needs no edit here.
NOT_BUILT = ("demo/", "host/", "bench/", ".ci/", "bin/", "tests/")
BUILT_ANYWAY = ("tests/probe/", "bin/_env.sh")
# Folders never walked when there is no git to list the files.
SKIPPED_DIRS = {".git", ".venv", ".venv-asan", ".venv-tools", "build", "out", "__pycache__", ".pytest_cache",
                ".hypothesis", ".mypy_cache", ".ruff_cache", "test-artifacts", "dist"}
# Build switches read from the environment: those that only add to what is
# built may be ON in the install when OFF is asked for.
ADDING_SWITCHES = ("TT_TEST_PROBES", "TT_WARNINGS_AS_ERRORS")
EXACT_SWITCHES = ("TT_SANITIZE",)
EXACT_ENVIRONMENT = ("PIP_BUILD_ARGS", "CC", "CXX", "CFLAGS", "CXXFLAGS", "LDFLAGS", "CMAKE_ARGS", "CMAKE_GENERATOR")


def counts(path):
    return not path.startswith(NOT_BUILT) or path.startswith(BUILT_ANYWAY)


def tree_files(root):
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], capture_output=True, check=True).stdout
        return sorted({p for p in listed.decode("utf-8", "surrogateescape").split("\0") if p})
    except (OSError, subprocess.CalledProcessError):
        pass
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not d.endswith(".egg-info")]
        for name in files:
            if folder == str(root) and name.startswith(".venv") and name.endswith(".lock"):
                continue  # a venv's install lock (bin/_env.sh)
            found.append(pathlib.Path(folder, name).relative_to(root).as_posix())
    return sorted(found)


def sources_hash(root):
    digest = hashlib.sha256()
    for path in filter(counts, tree_files(root)):
        try:
            content = (root / path).read_bytes()
        except (FileNotFoundError, IsADirectoryError):
            content = None  # listed but gone: deleted in the work tree
        digest.update(path.encode("utf-8", "surrogateescape") + b"\0")
        digest.update(b"-" if content is None else hashlib.sha256(content).digest())
    return digest.hexdigest()


def switch(name):
    return "ON" if os.environ.get(name, "").strip().upper() in {"ON", "1", "TRUE", "YES", "Y"} else "OFF"


def requirements(root, extras):
    project = tomllib.loads((root / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    table = project.get("optional-dependencies", {})
    return sorted({req for extra in extras for req in table.get(extra, [])})


def wanted(root, extras_text):
    extras = sorted({e for e in extras_text.split(",") if e})
    return {
        "sources": sources_hash(root),
        "switches": {name: switch(name) for name in ADDING_SWITCHES + EXACT_SWITCHES},
        "environment": {name: os.environ.get(name, "") for name in EXACT_ENVIRONMENT},
        "extras": extras,
        "requirements": requirements(root, extras),
    }


def satisfies(installed, asked):
    if installed is None:
        return False
    same = ("sources", "environment")
    if any(installed.get(key) != asked[key] for key in same):
        return False
    have = installed.get("switches", {})
    if any(have.get(name) != asked["switches"][name] for name in EXACT_SWITCHES):
        return False
    if any(asked["switches"][name] == "ON" and have.get(name) != "ON" for name in ADDING_SWITCHES):
        return False
    return set(asked["requirements"]) <= set(installed.get("requirements", []))


def read(path):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (FileNotFoundError, ValueError):
        return None


def main(argv):
    if argv[:1] == ["sources"]:
        print(sources_hash(ROOT))
        return 0
    command, venv = argv[0], pathlib.Path(argv[1])
    if command == "status":
        return 0 if satisfies(read(venv / STAMP), wanted(ROOT, argv[2])) else STALE
    if command == "begin":
        (venv / STAMP).unlink(missing_ok=True)
        (venv / PENDING).write_text(json.dumps(wanted(ROOT, argv[2]), indent=1) + "\n", encoding="utf-8")
        return 0
    if command == "commit":
        os.replace(venv / PENDING, venv / STAMP)
        return 0
    print(f"{sys.argv[0]}: unknown command {command!r}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
