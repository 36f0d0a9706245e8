"""The main job: the installer on the sample page, a live session against the
simulated table, and the offline analysis, one after the other.

Every option is checked before anything is written (demo/options.py); each
step is a module of this package with `run(args, workdir)`, and may have a
`prepare(args)` for what it needs before the first write. A refused value
or a folder that cannot be written ends the job with one line on stderr and
exit status 2 or 1, Ctrl+C with one line and 130. A reader that stops
reading (`| head`) ends the job quietly with 141, the status of a tool that
SIGPIPE ended.
"""

import importlib
import os
import sys

from demo import options


def run(argv=None):
    args = options.parse(argv)
    if args.install_page or args.uninstall_page:
        from demo import uninstall

        return uninstall.run(args)
    steps = [(name, importlib.import_module(f"demo.{name}")) for name in args.steps]
    for _, module in steps:
        if hasattr(module, "prepare"):
            module.prepare(args)  # what a step must have before the first write
    options.take_workdir(args)
    try:
        for name, module in steps:
            module.run(args, args.workdir)
            if name == "page" and args.settings_file and args.page_wait:
                options.apply_form(args)  # what the page has just saved
    finally:
        args.workdir_lock.close()  # the folder is free for the next run
    return 0


def main(argv=None):
    readable_anywhere()
    try:
        status = run(argv)
        sys.stdout.flush()  # where a closed pipe shows, when the output was buffered
        return status
    except BrokenPipeError as e:
        if not reader_gone():
            return failed(e)  # another pipe, a mail server's say: a failure like any other
        # Nothing more can reach the reader; the interpreter's last flush
        # must not complain about it either.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 141
    except options.Mistake as e:
        print(f"{options.PROG}: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{options.PROG}: interrupted", file=sys.stderr)
        return 130
    except OSError as e:
        return failed(e)


def readable_anywhere():
    """Output that any terminal's encoding can take: a letter it lacks (a
    folder's name in another script, under cp1252 or ascii) is written as
    its escape rather than ending the run after its files are written."""
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")


def failed(error):
    print(f"{options.PROG}: error: {error}", file=sys.stderr)
    return 1


def reader_gone():
    """Whether the reader of our standard output has closed it."""
    try:
        import select

        poller = select.poll()
    except (ImportError, AttributeError):
        return True  # no poll (Windows): a broken pipe there can only be ours
    try:
        poller.register(sys.stdout.fileno(), select.POLLOUT)
    except (OSError, ValueError):
        return True
    return any(events & select.POLLERR for _, events in poller.poll(0))


if __name__ == "__main__":
    sys.exit(main())
