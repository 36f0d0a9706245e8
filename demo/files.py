"""How the main job writes into its work folder: one run at a time (a lock
held on the folder's marker file for the whole run), every file it writes
new (created exclusively, under the next free name), no link inside the
folder followed, so that nothing lands outside it, and no file left torn.

The folder is looked at for links when the run starts (`find_link`), and
every file is made so that no link on its path is followed even when one
is made while the run goes on: `take(workdir)` holds the folder for the
run, and each file and folder under it is opened one component at a time
from there. On POSIX that is a descriptor of each folder on the way, each
opened relative to the last with O_NOFOLLOW; Windows has no such opening,
so each component is looked at (a link or any reparse point refused) just
before the file is opened, and the opened file and the folders on its way
are checked afterwards to be the ones looked at.

An append either lands whole or leaves the file as it was (`append`); a
whole file, a chart say, goes to a temporary file beside it and takes its
name only once it is written and on the disk (`publish`), so a full disk
leaves no half-written file under its final name.
"""

import errno
import os
import secrets
import stat
import time

if os.name == "nt":
    import msvcrt
else:
    import fcntl

# Where a name is taken, the next try is "name-2.ext", then "-3", and so on.
MAX_TRIES = 10000
REPLACE_WAITS = (0.05, 0.1, 0.2, 0.3, 0.35)  # about a second
_BINARY = getattr(os, "O_BINARY", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)
_DIRECTORY = getattr(os, "O_DIRECTORY", 0)
_NONBLOCK = getattr(os, "O_NONBLOCK", 0)
_REPARSE_POINT = getattr(stat, "FILE_ATTRIBUTE_REPARSE_POINT", 0x400)


class Busy(Exception):
    """Another process holds the lock."""


class LinkFound(OSError):
    """A link (or another reparse point) on the way to a file in the work folder."""

    def __init__(self, path):
        super().__init__(errno.ELOOP, "is a link", path)

    def __str__(self):
        return f"{self.filename}: is a link; the main job writes nothing outside its folder"


def is_link(path):
    return os.path.islink(path) or os.path.isjunction(path)


def _is_link_stat(st):
    return stat.S_ISLNK(st.st_mode) or bool(getattr(st, "st_file_attributes", 0) & _REPARSE_POINT)


def _identity(st):
    return st.st_dev, st.st_ino


def _same_plain_file(opened, named, path):
    """What a descriptor was opened on (`opened`, its fstat) must be a plain
    file and still the one under its name (`named`, a stat of the name that
    follows no link)."""
    if not stat.S_ISREG(opened.st_mode):
        raise OSError(errno.EINVAL, "is not a plain file", path)
    if _identity(opened) != _identity(named):
        raise OSError(errno.EAGAIN, "was replaced while it was being opened", path)


def hold(path, text):
    """Opens (creating it with `text` when it is missing) and locks the file
    at `path` until the returned file object is closed or the process ends;
    Busy when another process holds it."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT | _BINARY | _NOFOLLOW, 0o644)
    held = os.fdopen(fd, "r+b")
    try:
        if os.name == "nt":
            held.seek(0)
            try:
                msvcrt.locking(held.fileno(), msvcrt.LK_NBLCK, 1)
            except OSError:
                raise Busy(path) from None
        else:
            try:
                fcntl.flock(held.fileno(), fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                raise Busy(path) from None
        if os.fstat(held.fileno()).st_size == 0:
            # Windows' lock covers the first byte: write through the same handle.
            held.write(text.encode())
            held.flush()
    except BaseException:
        held.close()
        raise
    return held


def find_link(folder):
    """The first link (or junction) found inside `folder`, without following
    any; None when there is none."""
    for top, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(top, name)
            if is_link(path):
                return path
    return None


# ---- The folder held for the run, and paths opened under it. ----


class _ByDescriptor:
    """POSIX: every folder on the way opened relative to the one before it,
    none of them through a link."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | _DIRECTORY)

    def close(self):
        os.close(self.fd)

    def folder(self, root, parts, make):
        here = os.open(".", os.O_RDONLY | _DIRECTORY, dir_fd=self.fd)
        try:
            for n, part in enumerate(parts):
                try:
                    there = self._open_folder(part, here)
                except FileNotFoundError:
                    if not make:
                        raise
                    try:
                        os.mkdir(part, 0o777, dir_fd=here)
                    except FileExistsError:
                        pass  # made meanwhile: opened below like any other
                    there = self._open_folder(part, here)
                except OSError as e:
                    if e.errno in (errno.ELOOP, errno.ENOTDIR, errno.EMLINK) and self._link(part, here):
                        raise LinkFound(os.path.join(root, *parts[:n + 1])) from None
                    raise
                os.close(here)
                here = there
        except BaseException:
            os.close(here)
            raise
        return here

    @staticmethod
    def _open_folder(name, at):
        return os.open(name, os.O_RDONLY | _DIRECTORY | _NOFOLLOW, dir_fd=at)

    @staticmethod
    def _link(name, at):
        try:
            return stat.S_ISLNK(os.stat(name, dir_fd=at, follow_symlinks=False).st_mode)
        except OSError:
            return False

    def open(self, where, path, name, flags, mode):
        try:
            # Non-blocking, so that a FIFO put there cannot hold the job for ever.
            fd = os.open(name, flags | _NOFOLLOW | _NONBLOCK, mode, dir_fd=where)
        except OSError as e:
            if e.errno in (errno.ELOOP, errno.EMLINK) and self._link(name, where):
                raise LinkFound(path) from None
            raise
        try:
            _same_plain_file(os.fstat(fd), os.stat(name, dir_fd=where, follow_symlinks=False), path)
            os.set_blocking(fd, True)
        except BaseException:
            os.close(fd)
            raise
        return fd

    def mkdir(self, where, path, name):
        os.mkdir(name, 0o777, dir_fd=where)

    def link(self, where, temp, name):
        os.link(temp, name, src_dir_fd=where, dst_dir_fd=where)

    def replace(self, where, temp, name):
        os.replace(temp, name, src_dir_fd=where, dst_dir_fd=where)

    def unlink(self, where, name):
        os.unlink(name, dir_fd=where)

    def sync(self, where):
        try:
            os.fsync(where)  # the new name on the disk too
        except OSError:
            pass  # a file system that cannot sync a folder still has the file

    def done(self, where):
        os.close(where)


class _ByLooking:
    """Windows: each component looked at, without following it, just before
    it is used, and checked again once the file is open. Also usable on
    POSIX, where the tests run it."""

    def __init__(self, path):
        self.path = path
        self.id = _identity(os.stat(path))

    def close(self):
        pass

    def folder(self, root, parts, make):
        seen = [(self.path, self.id)]
        path = self.path
        for part in parts:
            path = os.path.join(path, part)
            try:
                st = os.lstat(path)
            except FileNotFoundError:
                if not make:
                    raise
                try:
                    os.mkdir(path)
                except FileExistsError:
                    pass
                st = os.lstat(path)
            if _is_link_stat(st):
                raise LinkFound(path)
            if not stat.S_ISDIR(st.st_mode):
                raise NotADirectoryError(errno.ENOTDIR, "is not a folder", path)
            seen.append((path, _identity(st)))
        return path, seen

    def _still(self, where):
        path, seen = where
        if _identity(os.stat(self.path)) != self.id:
            raise OSError(errno.EAGAIN, "was replaced while the job ran", self.path)
        for folder, identity in seen[1:]:
            st = os.lstat(folder)
            if _is_link_stat(st):
                raise LinkFound(folder)
            if _identity(st) != identity:
                raise OSError(errno.EAGAIN, "was replaced while a file was being made in it", folder)

    def open(self, where, path, name, flags, mode):
        full = os.path.join(where[0], name)
        try:
            if _is_link_stat(os.lstat(full)):
                raise LinkFound(path)
        except FileNotFoundError:
            pass
        fd = os.open(full, flags | _NOFOLLOW | _NONBLOCK, mode)
        try:
            st = os.fstat(fd)
            after = os.lstat(full)
            if _is_link_stat(after):
                raise LinkFound(path)
            _same_plain_file(st, after, path)
            self._still(where)
            if _NONBLOCK:
                os.set_blocking(fd, True)
        except BaseException:
            os.close(fd)
            raise
        return fd

    def mkdir(self, where, path, name):
        os.mkdir(os.path.join(where[0], name))
        self._still(where)

    def link(self, where, temp, name):
        self._still(where)
        if os.name == "nt":
            # Windows' rename never replaces: the name is taken or it is ours.
            os.rename(os.path.join(where[0], temp), os.path.join(where[0], name))
        else:
            os.link(os.path.join(where[0], temp), os.path.join(where[0], name))

    def replace(self, where, temp, name):
        self._still(where)
        source, target = os.path.join(where[0], temp), os.path.join(where[0], name)
        # Windows refuses to replace a file another process holds open (the
        # session reading the form); such holds are brief.
        # The page server's replace_retrying does the same for its own saves.
        for wait in REPLACE_WAITS if os.name == "nt" else ():
            try:
                os.replace(source, target)
                return
            except PermissionError:
                time.sleep(wait)
        os.replace(source, target)

    def unlink(self, where, name):
        try:
            os.unlink(os.path.join(where[0], name))
        except FileNotFoundError:
            if os.name != "nt":  # renamed away on Windows
                raise

    def sync(self, where):
        pass

    def done(self, where):
        pass


_WAYS = {"descriptor": _ByDescriptor, "looking": _ByLooking}
DEFAULT_WAY = "looking" if os.name == "nt" else "descriptor"


class Root:
    """A folder whose files are made without following a link under it."""

    def __init__(self, path, way=DEFAULT_WAY):
        self.path = os.path.abspath(path)
        self.way = _WAYS[way](self.path)

    def close(self):
        self.way.close()

    def parts(self, path):
        """`path`'s components below the folder, or None when it is not under it."""
        path = os.path.abspath(path)
        if os.path.normcase(path) == os.path.normcase(self.path):
            return []
        try:
            rel = os.path.relpath(path, self.path)
        except ValueError:  # another drive
            return None
        if rel == os.pardir or rel.startswith(os.pardir + os.sep) or os.path.isabs(rel):
            return None
        return [p for p in rel.split(os.sep) if p not in ("", os.curdir)]


_held = []  # the work folder of the run, once taken


def take(path, way=DEFAULT_WAY):
    """Holds `path` as the run's work folder until `release()`: every file
    made under it from then on is made without following a link."""
    release()
    _held.append(Root(path, way))
    return _held[0]


def release():
    while _held:
        _held.pop().close()


class Run:
    """The work folder taken for a run: its marker's lock (see `hold`) and
    the folder held for the files made in it, both let go by `close()`."""

    def __init__(self, folder, marker, text):
        self.lock = hold(os.path.join(folder, marker), text)
        try:
            take(folder)
        except BaseException:
            self.lock.close()
            raise

    def close(self):
        release()
        self.lock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _under(path):
    for root in _held:
        parts = root.parts(path)
        if parts is not None:
            return root, parts
    return None


def open_fd(path, flags, mode=0o644):
    """A descriptor of the file at `path`; with O_CREAT the folders on the way
    are made. Under the work folder no link on the way is followed (LinkFound);
    elsewhere the path is taken as it is, as any program takes a path it is given."""
    path = os.fspath(path)
    flags |= _BINARY
    held = _under(path)
    if held is None:
        if flags & os.O_CREAT:
            os.makedirs(os.path.dirname(path) or os.curdir, exist_ok=True)
        return os.open(path, flags, mode)
    root, parts = held
    if not parts:
        raise IsADirectoryError(errno.EISDIR, "is the work folder", path)
    where = root.way.folder(root.path, parts[:-1], make=bool(flags & os.O_CREAT))
    try:
        return root.way.open(where, path, parts[-1], flags, mode)
    finally:
        root.way.done(where)


def _names(name):
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        stem, dot, ext = name, "", ""
    yield name
    for n in range(2, MAX_TRIES):
        yield f"{stem}-{n}{dot}{ext}"


def new_file(folder, name, flags=0):
    """A descriptor of a new file in `folder`, open for writing, and its path:
    `name`, or the next free name after it. Never opens a file that is
    there, or a link. `flags`: more flags to open it with (O_APPEND)."""
    for candidate in _names(name):
        path = os.path.join(folder, candidate)
        try:
            return open_fd(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | flags), path
        except FileExistsError:
            continue
    raise FileExistsError(f"no free name like {name} in {folder}")


def create(folder, name, buffering=-1):
    """A new file in `folder`, opened for binary writing: `name`, or the next
    free name after it. Never opens a file that is there, or a link."""
    fd, path = new_file(folder, name)
    return os.fdopen(fd, "wb", buffering=buffering), path


def new_folder(parent, name):
    """A new folder in `parent`: `name`, or the next free name after it."""
    parent = os.fspath(parent)
    held = _under(parent)
    if held is None:
        os.makedirs(parent, exist_ok=True)
    for candidate in _names(name):
        path = os.path.join(parent, candidate)
        try:
            if held is None:
                os.mkdir(path)
            else:
                root, parts = held
                where = root.way.folder(root.path, parts, make=True)
                try:
                    root.way.mkdir(where, path, candidate)
                finally:
                    root.way.done(where)
        except FileExistsError:
            continue
        return path
    raise FileExistsError(f"no free name like {name} in {parent}")


# ---- Writes that land whole or not at all. ----


def append(fd, data, path):
    """Appends `data` to the file open at `fd` (opened with O_APPEND) in one
    write; a short or failed write is undone, the file cut back to its size
    before, and raises, so the file never holds part of `data`. The caller
    is the file's only writer meanwhile (or holds a lock on it).

    The stand-in table has its own copy (`append` in host/_host_files.py),
    since the host's modules are not the main job's to import from;
    tests/test_main_job/test_work_files.py holds both to the same faults."""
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


def _write_all(fd, data, path):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        if written <= 0:
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), path)
        view = view[written:]


def publish(folder, name, data, replace=False):
    """Writes `data` as a whole file in `folder` and gives its path: written to
    a temporary file there first, flushed to the disk, and only then named
    `name` (or the next free name after it; with `replace`, `name` whatever
    is there), so that a failure leaves no part of it under that name.
    `name` may also be the names to try, in order."""
    folder = os.fspath(folder)
    names = _names(name) if isinstance(name, str) else iter(name)
    name = next(names)
    held = _under(folder)
    if held is None:
        os.makedirs(folder, exist_ok=True)
        root = Root(folder)
        parts = []
    else:
        root, parts = held
    temp = f".{name}.{secrets.token_hex(4)}.tmp"
    where = root.way.folder(root.path, parts, make=True)
    try:
        fd = root.way.open(where, os.path.join(folder, temp), temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _BINARY,
                           0o644)
        try:
            try:
                _write_all(fd, data, os.path.join(folder, temp))
                os.fsync(fd)
            finally:
                os.close(fd)
            final = _name_it(root, where, temp, name, names, replace)
            root.way.sync(where)
        except BaseException:
            try:
                root.way.unlink(where, temp)
            except OSError:
                pass
            raise
    finally:
        root.way.done(where)
        if held is None:
            root.close()
    return os.path.join(folder, final)


def _name_it(root, where, temp, name, names, replace):
    if replace:
        root.way.replace(where, temp, name)
        return name
    names = [name, *names]
    for n, candidate in enumerate(names):
        try:
            root.way.link(where, temp, candidate)
        except FileExistsError:
            continue
        except OSError as e:
            if e.errno not in (errno.EPERM, errno.EOPNOTSUPP, errno.ENOTSUP, errno.EXDEV, errno.EMLINK):
                raise
            return _reserved(root, where, temp, names[n:])  # a file system without hard links
        root.way.unlink(where, temp)
        return candidate
    raise FileExistsError(f"no free name like {names[0]} in {root.path}")


def _reserved(root, where, temp, names):
    """Without hard links: the name is taken first by an empty file, then the
    written one replaces it."""
    for candidate in names:
        try:
            os.close(root.way.open(where, candidate, candidate, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _BINARY,
                                   0o644))
        except FileExistsError:
            continue
        root.way.replace(where, temp, candidate)
        return candidate
    raise FileExistsError(f"no free name like {names[0]} in {root.path}")
