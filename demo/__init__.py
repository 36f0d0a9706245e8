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
    # catch it: the same one line and status as later on. Where the
    # interpreter met it inside a message of its own (a failed optional
    # import's), what comes out is another error: after Ctrl+C, that too.
    if not (issubclass(kind, KeyboardInterrupt) or _pressed):
        return _default(kind, value, traceback)
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        pass
    sys.stderr.write(f"{program_name()}: interrupted\n")
    sys.stderr.flush()
    os._exit(130)


class Interrupted(KeyboardInterrupt):
    """Ctrl+C in the main job. A KeyboardInterrupt itself that leaves a
    string of code run by exec or eval (as each dataclass and named tuple is
    made) marks itself unhandled, and the interpreter then ends by the
    signal even after main() has handled it; its subclass does not."""


_pressed = []  # a Ctrl+C the job's handler took


def _ctrl_c(signum, frame):
    _pressed.append(signum)
    raise Interrupted


def _dropped(unraisable, _default=sys.unraisablehook):
    # Ctrl+C that landed in a finalizer or a weak reference's callback
    # (importlib's module locks have them), where no exception can be
    # raised: the interpreter would print it and go on. It is pressed again
    # for the main thread from another thread, so that it is raised once
    # this hook has returned, into the code that runs then.
    if not issubclass(unraisable.exc_type, KeyboardInterrupt):
        return _default(unraisable)
    try:
        _thread.start_new_thread(_press_again, ())
    except RuntimeError:
        pass  # the interpreter is shutting down: the job is ending anyway


def _press_again():
    if hasattr(signal, "pthread_kill"):
        # A signal of its own: it also ends a wait the main thread is in by then.
        signal.pthread_kill(_MAIN_THREAD, signal.SIGINT)
    else:
        _thread.interrupt_main()  # Windows: which ends a wait there too


# Only while this package is the program being started with -m.
if sys.argv[:1] == ["-m"] and sys.excepthook is sys.__excepthook__:
    sys.excepthook = _interrupted  # first: importing signal takes a few milliseconds
    import _thread
    import signal

    _MAIN_THREAD = _thread.get_ident()
    sys.unraisablehook = _dropped
    # Unless Ctrl+C is ignored (as in a background job), the job's own
    # handler takes it over.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, _ctrl_c)

_HOST = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "host")
if _HOST not in sys.path:
    sys.path.insert(0, _HOST)
