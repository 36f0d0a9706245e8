"""How the stand-in host writes its data folder: an append lands whole or
not at all, and a whole file (a report, a chart) takes its name only once
it is written and on the disk, so a full disk leaves neither half a line
nor half a file.

`open_fd` and `publish` are the host's own way to a path; a program that
starts the table (the main job) may hand `Spin_Pilot.configure` and
`Trend_Chart.configure` another object with the same two functions.
"""

import errno
import os
import secrets

_BINARY = getattr(os, "O_BINARY", 0)


def open_fd(path, flags, mode=0o644):
    """A descriptor of the file at `path`; with O_CREAT the folders on the way are made."""
    path = os.fspath(path)
    if flags & os.O_CREAT:
        os.makedirs(os.path.dirname(path) or os.curdir, exist_ok=True)
    return os.open(path, flags | _BINARY, mode)


def append(fd, data, path):
    """Appends `data` in one write to the file open at `fd` (with O_APPEND,
    its writer holding the file's lock); a short or failed write is cut
    back to the size before and raises. The main job's own copy is `append`
    in demo/files.py; tests/test_main_job/test_work_files.py holds both to the same faults."""
    size = os.fstat(fd).st_size
    try:
        written = os.write(fd, data)
    except OSError as e:
        _cut(fd, size)
        raise OSError(e.errno, e.strerror, os.fspath(path)) from None  # naming the file
    if written != len(data):
        _cut(fd, size)
        raise OSError(errno.ENOSPC, f"{os.strerror(errno.ENOSPC)} (wrote {written} of {len(data)} bytes, "
                      "taken back)", os.fspath(path))


def _cut(fd, size):
    try:
        os.ftruncate(fd, size)
    except OSError:
        pass  # the write's own error is the one to tell


def publish(folder, names, data):
    """Writes `data` as a new file in `folder` under the first of `names`
    that is free, and gives its path; the name is taken only once the file
    is whole on the disk."""
    folder = os.fspath(folder)
    names = iter(names)
    first = next(names)
    temp = os.path.join(folder, f".{first}.{secrets.token_hex(4)}.tmp")
    fd = open_fd(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    try:
        try:
            view = memoryview(data)
            while view:
                written = os.write(fd, view)
                if written <= 0:
                    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), temp)
                view = view[written:]
            os.fsync(fd)
        finally:
            os.close(fd)
        for name in (first, *names):
            path = os.path.join(folder, name)
            try:
                if os.name == "nt":
                    os.rename(temp, path)  # never replaces on Windows
                    return path
                os.link(temp, path)
            except FileExistsError:
                continue
            except OSError as e:
                if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP, errno.EMLINK):
                    raise
                # No hard links there: the name is taken by an empty file first.
                try:
                    os.close(open_fd(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL))
                except FileExistsError:
                    continue
                os.replace(temp, path)
                return path
            os.unlink(temp)
            return path
        raise FileExistsError(f"no free name like {first} in {folder}")
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise
