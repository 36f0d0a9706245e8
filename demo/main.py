"""The main job: the installer on the sample page, a live session against the
simulated table, and the offline analysis, one after the other.

Each step is a module of this package with `add_arguments(parser)` and
`run(args, workdir)`; a step that is not there yet is skipped with a notice.
"""

import argparse
import importlib
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
STEPS = ("page", "session", "analysis")


def load_steps():
    steps = []
    for name in STEPS:
        try:
            steps.append((name, importlib.import_module(f"demo.{name}")))
        except ModuleNotFoundError as e:
            if e.name != f"demo.{name}":
                raise
            print(f"[{name}] not available yet, skipped")
    return steps


def main(argv=None):
    sys.path.insert(0, str(ROOT / "host"))
    steps = load_steps()
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--workdir", type=pathlib.Path, default=ROOT / "out",
                        help="folder for the page copy, the data folder and every output (default: out/)")
    for _, module in steps:
        module.add_arguments(parser)
    args = parser.parse_args(argv)
    args.workdir.mkdir(parents=True, exist_ok=True)
    for _, module in steps:
        module.run(args, args.workdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
