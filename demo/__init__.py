"""The main job's steps. They play against the stand-in host modules in
host/, which are made importable here."""

import os
import sys


def program_name():
    """The name the main job goes by in its messages: bin/demo names itself
    (TT_DEMO_PROG), otherwise how the interpreter was asked to run it."""
    named = os.environ.get("TT_DEMO_PROG")
    if named:
        return named
    argv = sys.orig_argv
    module = argv[argv.index("-m") + 1] if "-m" in argv[:-1] else "demo"
    python = os.path.basename(sys.executable or "python") or "python"
    return f"{python} -m {module}"


def _interrupted(kind, value, traceback, _default=sys.excepthook):
    # Ctrl+C while the modules are still being imported, before main() can
    # catch it: the same one line and status as later on.
    if not issubclass(kind, KeyboardInterrupt):
        return _default(kind, value, traceback)
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass
    sys.stderr.write(f"{program_name()}: interrupted\n")
    sys.stderr.flush()
    os._exit(130)


# Only while this package is the program being started with -m.
if sys.argv[:1] == ["-m"] and sys.excepthook is sys.__excepthook__:
    sys.excepthook = _interrupted

_HOST = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "host")
if _HOST not in sys.path:
    sys.path.insert(0, _HOST)
