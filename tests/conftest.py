import collections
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


@pytest.fixture(autouse=True)
def _twin_tier_namespace_in_its_order():
    """A name a test deletes and monkeypatch puts back goes to the end of the
    module's namespace; the order is the module's own (tests/test_twin_tier/test_frame.py
    checks it), so it is put back too, whichever test ran before."""
    namespace = vars(Twin_Tier)
    order = list(namespace)
    yield
    if list(namespace) != order and set(namespace) == set(order):
        for name in order:
            namespace[name] = namespace.pop(name)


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


def pytest_addoption(parser):
    parser.addoption(
        "--serial-tests", choices=("include", "skip", "only"), default="include",
        help="tests marked serial (they time how promptly something answers): run them with the rest (include), "
        "leave them out of a parallel run (skip) or run only them, on a machine the suite does not load (only)",
    )
    parser.addoption(
        "--shard", metavar="I/N", default=None, type=_shard_option,
        help="run only the I-th of N shares of the tests (I from 0), for N runs side by side",
    )


def _shard_option(text):
    index, _, count = text.partition("/")
    if not (index.isdigit() and count.isdigit() and 0 <= int(index) < int(count)):
        raise ValueError(f"--shard wants I/N with 0 <= I < N, not {text!r}")
    return int(index), int(count)


def _shard_unit(item):
    # Tests that share one worker (an xdist group, one Chromium) stay together.
    if item.get_closest_marker("browser") is not None:
        return "group browser"
    group = item.get_closest_marker("xdist_group")
    if group is not None:
        return "group " + (group.args[0] if group.args else group.kwargs.get("name", "default"))
    return item.nodeid


def _keep(config, items, kept):
    if len(kept) != len(items):
        kept_ids = {id(item) for item in kept}
        config.hook.pytest_deselected(items=[item for item in items if id(item) not in kept_ids])
        items[:] = kept


def pytest_configure(config):
    config.pluginmanager.register(_Shards(), "twin-tier-shards")


def pytest_ignore_collect(collection_path, config):
    # The serial tests alone: only the files that mark some are imported,
    # since importing the whole suite took most of that run.
    if config.getoption("--serial-tests") != "only" or not collection_path.name.startswith("test_") \
            or collection_path.suffix != ".py" or not collection_path.is_file():
        return None
    try:
        return b"mark.serial" not in collection_path.read_bytes() or None
    except OSError:
        return None


def pytest_collection_modifyitems(config, items):
    mode = config.getoption("--serial-tests")
    if mode != "include":
        wanted = mode == "only"
        _keep(config, items, [item for item in items if (item.get_closest_marker("serial") is not None) == wanted])
    # The long tests first, so that none starts near the end and runs on
    # alone (one of the main job's takes 73 s, and more under Wine).
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)
    # One Chromium at a time: the browser tests share one worker.
    if config.pluginmanager.hasplugin("xdist"):
        for item in items:
            if item.get_closest_marker("browser") is not None:
                item.add_marker(pytest.mark.xdist_group("browser"))


class _Shards:
    # Last, after -m and -k have deselected theirs: the shards deal only what
    # runs (xdist reads the groups before, from the markers set above).
    @pytest.hookimpl(trylast=True)
    def pytest_collection_modifyitems(self, config, items):
        shard = config.getoption("--shard")
        if shard is None:
            return
        # The groups spread over the shards first; then the tests dealt out in
        # turn in name order, a shard that holds a group getting the share of
        # half a worker less. The same deal whatever the order of collection
        # (-p randomly), and each shard gets its share of every file, slow
        # tests and quick alike. Under Wine, 12 workers in 3 shards: whole
        # files dealt gave 115, 187 and 289 s; the same share to each, the
        # faults group's shard 341 against 249 and 261 s; a whole worker
        # less to the group's shard, 214 and 204 against 314 s.
        index, count = shard
        sizes = collections.Counter(_shard_unit(item) for item in items)
        groups = sorted((unit for unit in sizes if unit.startswith("group ")), key=lambda g: (-sizes[g], g))
        held = [0] * count
        mine = set()
        for group in groups:
            least = held.index(min(held))
            held[least] += 1
            if least == index:
                mine.add(group)
        # What each worker of an xdist run is told; 1 in a run without xdist.
        workers = int(os.environ.get("PYTEST_XDIST_WORKER_COUNT", "1"))
        free = [max(1.0, workers - n / 2) if workers > 1 else 1.0 for n in held]
        credit = [0] * count
        for unit in sorted(unit for unit in sizes if not unit.startswith("group ")):
            credit = [c + f for c, f in zip(credit, free, strict=True)]
            best = max(range(count), key=lambda i: (credit[i], -i))
            credit[best] -= sum(free)
            if best == index:
                mine.add(unit)
        _keep(config, items, [item for item in items if _shard_unit(item) in mine])
