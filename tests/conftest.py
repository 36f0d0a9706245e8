import contextlib
import importlib
import io
import os
import pathlib
import signal
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Started in the background (bin/test &), the suite inherits an ignored
# SIGINT, and so would every child it starts: the Ctrl+C tests need it
# handled, here and, reset to the default at exec, in the children.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
HOST_DIR = ROOT / "host"

# The stand-in host modules are what `import Twin_Tier` binds.
sys.path.insert(0, str(HOST_DIR))
os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(HOST_DIR), os.environ.get("PYTHONPATH")]))

import Twin_Tier  # noqa: E402
from support.fakehost import HOST_NAMES, FakeHost  # noqa: E402


@pytest.fixture
def host(monkeypatch):
    """Rebinds the host and standard modules in Twin_Tier's namespace with one recorder."""
    fake = FakeHost()
    for name in HOST_NAMES:
        monkeypatch.setattr(Twin_Tier, name, fake.module(name))
    return fake


@pytest.fixture(scope="session")
def grafter(tmp_path_factory):
    """Option_Grafter imported in this process with its base folder pointed
    at an empty one, so the import itself edits nothing."""
    if "Option_Grafter" in sys.modules:
        return sys.modules["Option_Grafter"]
    sys._MEIPASS = str(tmp_path_factory.mktemp("no-page"))
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            return importlib.import_module("Option_Grafter")
    finally:
        del sys._MEIPASS
