"""How the main job writes into its work folder: one run at a time (a lock
held on the folder's marker file for the whole run), every file it writes
new (created exclusively, under the next free name), and no link inside
the folder followed, so that nothing lands outside it.
"""

import os

if os.name == "nt":
    import msvcrt
else:
    import fcntl

# Where a name is taken, the next try is "name-2.ext", then "-3", and so on.
MAX_TRIES = 10000
_BINARY = getattr(os, "O_BINARY", 0)
_NOFOLLOW = getattr(os, "O_NOFOLLOW", 0)


class Busy(Exception):
    """Another process holds the lock."""


def is_link(path):
    return os.path.islink(path) or os.path.isjunction(path)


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


def _names(name):
    stem, dot, ext = name.rpartition(".")
    if not dot or not stem:
        stem, dot, ext = name, "", ""
    yield name
    for n in range(2, MAX_TRIES):
        yield f"{stem}-{n}{dot}{ext}"


def create(folder, name, buffering=-1):
    """A new file in `folder`, opened for binary writing: `name`, or the next
    free name after it. Never opens a file that is there, or a link."""
    for candidate in _names(name):
        path = os.path.join(folder, candidate)
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | _BINARY, 0o644)
        except FileExistsError:
            continue
        return os.fdopen(fd, "wb", buffering=buffering), path
    raise FileExistsError(f"no free name like {name} in {folder}")


def new_folder(parent, name):
    """A new folder in `parent`: `name`, or the next free name after it."""
    for candidate in _names(name):
        path = os.path.join(parent, candidate)
        try:
            os.mkdir(path)
        except FileExistsError:
            continue
        return path
    raise FileExistsError(f"no free name like {name} in {parent}")
