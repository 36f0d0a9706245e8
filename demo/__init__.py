"""The main job's steps. They play against the stand-in host modules in
host/, which are made importable here."""

import pathlib
import sys

_HOST = str(pathlib.Path(__file__).resolve().parent.parent / "host")
if _HOST not in sys.path:
    sys.path.insert(0, _HOST)
