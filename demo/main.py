"""The main job: the installer on the sample page, a live session against the
simulated table, and the offline analysis, one after the other.

One way through: the checked options (demo/options.py) make one frozen run
(demo/game.py); its exact figures are solved once (demo/figures.py) and
handed to the steps that tell them (demo/session.py, demo/analysis.py,
with the text of demo/advice.py and the charts of demo/charts.py). The
work folder's hold and the page's server belong to this module, each for
as long as its `with` lasts.

Every option is checked before anything is written. A refused value or a
folder that cannot be written ends the job with one line on stderr and
exit status 2 or 1, Ctrl+C with one line and 130. A reader that stops
reading (`| head`) ends the job quietly with 141, the status of a tool that
SIGPIPE ended.
"""

import os
import sys

from demo import advice, analysis, figures, game, install, options, page, session, text


def run(argv=None):
    args = options.parse(argv)
    if args.install_page or args.uninstall_page:
        return install.run(args)
    folders = options.folders(args)
    with page.serving(args, folders) as server, options.take_workdir(folders.workdir):
        if "page" in args.steps:
            page.run(args, folders, server)
            if args.settings_file and args.page_wait:
                options.apply_form(args)  # what the page has just saved
        played = game.of(args)
        if played.steps == ("page",):
            return 0
        prefix = f"[{played.advice_step}]"
        solved = figures.for_session(played, prefix)
        if "session" in played.steps:
            session.run(played, solved, folders)
        if "analysis" in played.steps:
            chips = figures.for_chips(played, solved.terms, "[analysis]", solved)
            analysis.run(played, solved, chips, folders.workdir)
        text.say(advice.verdict(played, solved))  # the same line as before the first spin, to end on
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
