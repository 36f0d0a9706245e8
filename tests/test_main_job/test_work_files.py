"""The files the main job and the simulated table write: an append lands
whole or leaves the file as it was, a chart is never left half-written under
its name, even on a full disk, and no link in the work folder is followed,
not even one made while the job runs."""

import errno
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

import _host_files
import Spin_Pilot
from demo import files
from support.democommand import QUICK, demo, post_form, running  # noqa: F401 (a fixture)

from .test_demo_command import PAGE_FORM

WAYS = ["looking"] if os.name == "nt" else ["descriptor", "looking"]
LINE = (json.dumps({"spin": 7, "number": 12, "bets": ["dozen 1", "dozen 3"], "balance": 101.5}) + "\n").encode()


def lines(path):
    """Every line of a JSON-lines file, each parsed: a torn line fails here."""
    data = pathlib.Path(path).read_bytes()
    assert data == b"" or data.endswith(b"\n"), data[-80:]
    return [json.loads(line) for line in data.splitlines()]


# ---- A disk that fills up: in-process, everywhere. ----


@pytest.fixture
def disk(monkeypatch):
    """os.write to a plain file as a disk with `room` bytes left gives it: the
    part that fits, then ENOSPC."""

    class Disk:
        room = None

    real = os.write

    def write(fd, data):
        import stat

        if Disk.room is None or not stat.S_ISREG(os.fstat(fd).st_mode):
            return real(fd, data)
        if Disk.room == 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        fits = bytes(data)[:Disk.room]
        Disk.room -= len(fits)
        return real(fd, fits)

    monkeypatch.setattr(os, "write", write)
    return Disk


@pytest.mark.parametrize("room", [0, 1, len(LINE) // 2, len(LINE) - 1])
@pytest.mark.parametrize("append", [files.append, _host_files.append], ids=["main job", "table"])
def test_an_append_the_disk_cannot_take_leaves_the_file_as_it_was(tmp_path, disk, room, append):
    path = tmp_path / "log.jsonl"
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_APPEND | getattr(os, "O_BINARY", 0))
    try:
        append(fd, LINE, path)
        disk.room = room
        with pytest.raises(OSError) as caught:
            append(fd, LINE, path)
        assert caught.value.errno == errno.ENOSPC
        assert path.read_bytes() == LINE
        disk.room = None  # room again: the next line starts where the last whole one ended
        append(fd, LINE, path)
    finally:
        os.close(fd)
    assert lines(path) == [json.loads(LINE)] * 2


@pytest.mark.parametrize("room", [0, 1000, 20000])
def test_a_chart_the_disk_cannot_take_leaves_no_file_under_its_name(tmp_path, disk, room):
    folder = tmp_path / "analysis"
    data = os.urandom(30000)
    disk.room = room
    with pytest.raises(OSError):
        files.publish(folder, "chart.png", data)
    assert list(folder.iterdir()) == []  # neither the chart nor its temporary file
    disk.room = None
    assert pathlib.Path(files.publish(folder, "chart.png", data)).read_bytes() == data
    assert pathlib.Path(files.publish(folder, "chart.png", b"again")).name == "chart-2.png"
    assert sorted(p.name for p in folder.iterdir()) == ["chart-2.png", "chart.png"]


def test_the_tables_series_keep_whole_lines_through_a_full_disk(tmp_path, disk):
    Spin_Pilot.configure(data_dir=tmp_path, quiet=True)
    try:
        Spin_Pilot.save_balance(range(50))
        disk.room = 100
        with pytest.raises(OSError):
            Spin_Pilot.save_balance(range(50, 100))
        disk.room = None
        Spin_Pilot.save_balance(range(100, 150))
    finally:
        Spin_Pilot.reset()
    assert [line["series"] for line in lines(tmp_path / "balance_series.jsonl")] == [list(range(50)),
                                                                                   list(range(100, 150))]


# ---- A real full disk: a small tmpfs, where this may mount one. ----


@pytest.fixture
def small_disk(tmp_path):
    """A 1 MB tmpfs, mounted for the test; skipped where it cannot be."""
    if sys.platform != "linux" or os.geteuid() != 0:
        pytest.skip("mounts a tmpfs, which takes root on Linux")
    mount = tmp_path / "disk"
    mount.mkdir()
    # Without the sanitizer pass's runtime, which has no business in mount(8).
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    proc = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)], capture_output=True,
                          text=True, env=env)
    if proc.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {proc.stderr.strip()}")
    yield mount
    subprocess.run(["umount", "-l", str(mount)], check=True, env=env)


def fill(disk, leave=0):
    """Fills the disk, but for `leave` bytes (in whole pages)."""
    st = os.statvfs(disk)
    with open(disk / f"filler-{time.monotonic_ns()}", "wb", buffering=0) as f:
        if leave:
            f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - leave))
            return
        try:
            while True:
                f.write(b"\0" * 65536)
        except OSError as e:
            assert e.errno == errno.ENOSPC


def test_a_full_disk_mid_session_leaves_whole_lines_and_one_error_line(small_disk, running):
    work = small_disk / "work"
    job = running("--workdir", work, "--skip", "page", "--skip", "analysis", "--time-scale", "0.005", "--goal",
                  "1000", "--max-loss", "100", "--base-unit", "0.1", "--no-live-stats")
    for _ in range(3):
        job.until(r"^  spin ")
    fill(small_disk)
    status, out, err = job.finish(timeout=120)
    assert status == 1, out + err
    (log,) = (work / "session").iterdir()
    assert err.startswith("bin/demo: error: [Errno 28] No space left on device") and err.count("\n") == 1, err
    assert err.endswith(f": '{log}'\n"), err  # the file it could not append to
    got = lines(log)
    assert "session" in got[0] and len(got) >= 4 and all("spin" in line for line in got[1:])
    assert [line["spin"] for line in got[1:]] == list(range(1, len(got)))


def test_the_table_on_a_full_disk_tears_no_line_and_glues_none(small_disk):
    Spin_Pilot.configure(data_dir=small_disk / "data", quiet=True)
    try:
        Spin_Pilot.save_balance(range(10))
        fill(small_disk)
        # A line longer than what is left of the file's last page.
        with pytest.raises(OSError) as caught:
            Spin_Pilot.save_balance(range(10000, 12000))
        assert caught.value.errno == errno.ENOSPC
        for filler in small_disk.glob("filler-*"):
            filler.unlink()
        Spin_Pilot.save_balance(range(20))
    finally:
        Spin_Pilot.reset()
    assert [line["series"] for line in lines(small_disk / "data" / "balance_series.jsonl")] == [list(range(10)),
                                                                                              list(range(20))]


def test_a_full_disk_leaves_no_half_written_chart(small_disk):
    work = small_disk / "work"
    fill(small_disk, leave=5 * 4096)  # room for the folders and the marker, not for a chart
    proc = demo("--workdir", work, "--skip", "page", "--skip", "session", *QUICK, timeout=300)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert proc.stderr.startswith("bin/demo: error: [Errno 28] No space left on device"), proc.stderr
    assert not (work / "analysis").exists() or list((work / "analysis").iterdir()) == []


# ---- Links: none followed, not even one made while the job runs. ----


def symlink(link, target):
    try:
        os.symlink(target, link, target_is_directory=os.path.isdir(target))
    except (OSError, NotImplementedError) as e:
        pytest.skip(f"cannot make a symbolic link here ({e})")
    if not os.path.islink(link):  # Wine 8.0 answers success and makes none
        pytest.skip("this system makes no symbolic link (it says it did)")


MAKERS = {
    "append": lambda folder: files.open_fd(folder / "log", os.O_WRONLY | os.O_APPEND | os.O_CREAT),
    "new file": lambda folder: files.new_file(folder, "new.jsonl"),
    "chart": lambda folder: files.publish(folder, "chart.png", b"png"),
    "new folder": lambda folder: files.new_folder(folder, "web"),
}


# A folder on the way for each maker, and the file itself for the append, the
# one maker that opens a file that is there.
LINKS = [(linked, maker) for linked in ("a", "a/b") for maker in MAKERS] + [("a/b/log", "append")]


@pytest.mark.parametrize("way", WAYS)
@pytest.mark.parametrize("linked, maker", LINKS)
def test_no_link_on_the_way_to_a_file_is_followed(tmp_path, way, linked, maker):
    work, outside = tmp_path / "work", tmp_path / "outside"
    (work / "a" / "b").mkdir(parents=True)
    (outside / "b").mkdir(parents=True)
    for path in (outside / "log", outside / "b" / "log"):
        path.write_bytes(b"not the main job's\n")
    files.take(work, way)
    try:
        # Made once the folder is held, as a link made while the job runs.
        if linked != "a/b/log":
            shutil.rmtree(work / linked)
        symlink(work / linked, outside if linked == "a" else outside / pathlib.Path(linked).name)
        with pytest.raises(files.LinkFound) as caught:
            MAKERS[maker](work / "a" / "b")
        assert str(caught.value) == f"{work / linked}: is a link; the main job writes nothing outside its folder"
    finally:
        files.release()
    assert sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*")) == ["b", "b/log", "log"]
    assert (outside / "log").read_bytes() == (outside / "b" / "log").read_bytes() == b"not the main job's\n"


@pytest.mark.parametrize("way", WAYS)
def test_files_are_made_under_the_held_folder_and_outside_it_as_given(tmp_path, way):
    work = tmp_path / "work"
    work.mkdir()
    files.take(work, way)
    try:
        fd, path = files.new_file(work / "session", "spins.jsonl", os.O_APPEND)
        files.append(fd, LINE, path)
        os.close(fd)
        fd, path = files.new_file(work / "session", "spins.jsonl")
        os.close(fd)
        assert path == str(work / "session" / "spins-2.jsonl")
        assert files.new_folder(work, "web") == str(work / "web")
        assert files.new_folder(work, "web") == str(work / "web-2")
        elsewhere = tmp_path / "appdata" / "Wager_Hub"
        os.close(files.open_fd(elsewhere / "sessions.csv", os.O_WRONLY | os.O_CREAT))
    finally:
        files.release()
    assert lines(work / "session" / "spins.jsonl") == [json.loads(LINE)]
    assert (tmp_path / "appdata" / "Wager_Hub" / "sessions.csv").is_file()


@pytest.mark.skipif(os.name != "posix", reason="makes symbolic links")
@pytest.mark.parametrize("linked", ["session", "analysis", "appdata/Wager_Hub/outbox"],
                         ids=["the spin log", "the advice chart", "the table's report"])
def test_a_link_made_while_the_page_waits_is_not_followed(tmp_path, running, linked):
    work, outside = tmp_path / "work", tmp_path / "outside"
    outside.mkdir()
    job = running("--workdir", work, "--page-wait", "--skip", "analysis", *QUICK)
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    job.until("waiting for the form")
    (work / linked).parent.mkdir(parents=True, exist_ok=True)
    (work / linked).symlink_to(outside, target_is_directory=True)
    assert post_form(url, PAGE_FORM) == 200
    status, out, err = job.finish()
    assert (status, err) == (1, f"bin/demo: error: {work / linked}: is a link; the main job writes nothing "
                                "outside its folder\n"), out
    assert list(outside.iterdir()) == []


@pytest.mark.skipif(os.name != "posix", reason="makes symbolic links")
def test_a_link_made_while_the_page_waits_does_not_take_the_form_outside(tmp_path, running):
    work, outside = tmp_path / "work", tmp_path / "outside"
    outside.mkdir()
    job = running("--workdir", work, "--page-wait", "--skip", "analysis", *QUICK)
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    job.until("waiting for the form")
    (work / "appdata").mkdir(exist_ok=True)
    (work / "appdata" / "Wager_Hub").symlink_to(outside, target_is_directory=True)
    assert post_form(url, PAGE_FORM) == 500  # not saved, and said so; the page goes on waiting
    job.until(f"could not save the settings: {work / 'appdata' / 'Wager_Hub'}: is a link")
    assert list(outside.iterdir()) == []
