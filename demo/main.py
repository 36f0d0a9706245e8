"""The main job: the installer on the sample page, a live session against the
simulated table, and the offline analysis, one after the other.

Every option is checked before anything is written (demo/options.py); each
step is a module of this package with `run(args, workdir)`, and may have a
`prepare(args)` for what it needs before the first write. A refused value
or a folder that cannot be written ends the job with one line on stderr and
exit status 2 or 1, Ctrl+C with one line and 130.
"""

import importlib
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
    for name, module in steps:
        module.run(args, args.workdir)
        if name == "page" and args.settings_file and args.page_wait:
            options.apply_form(args)  # what the page has just saved
    return 0


def main(argv=None):
    try:
        return run(argv)
    except options.Mistake as e:
        print(f"{options.PROG}: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"{options.PROG}: interrupted", file=sys.stderr)
        return 130
    except OSError as e:
        print(f"{options.PROG}: error: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
