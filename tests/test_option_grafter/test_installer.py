"""The three insertion functions of Option_Grafter, on small files.

Importing the module edits the page files in its base folder, so every case
runs in a child process that points sys._MEIPASS at an empty folder first:
that import edits nothing, and what it prints is dropped.
"""

import os
import subprocess
import sys
import textwrap

import pytest

PRELUDE = """\
import contextlib, io, sys
sys._MEIPASS = sys.argv[1]
with contextlib.redirect_stdout(io.StringIO()):
    import Option_Grafter as og
"""


def child(code, tmp_path):
    """Runs `code` after the prelude, in tmp_path; returns what it printed."""
    empty = tmp_path / "no-page"
    empty.mkdir(exist_ok=True)
    env = dict(os.environ, PYTHONUTF8="1")  # the default encoding the cases below expect
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", PRELUDE + textwrap.dedent(code), str(empty)],
        cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def on_disk(text):
    """What a text-mode write of `text` leaves on disk."""
    return text.replace("\n", os.linesep).encode()


LINE, TWO, THREE = "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"
UNCHANGED = object()

# (function, file content, block, anchor, file afterwards, printed)
CASES = {
    "empty anchor matches the first line": (LINE, b"a\nb\n", "X", "", "aXb\n", ""),
    "empty anchor, empty file": (LINE, b"", "X", "", UNCHANGED, "Target line '' not found in file. Code not added.\n"),
    "first of several matching lines": (TWO, b"T1\nx\nT2\ny\n", "B\n", "T", "T1\nx\nB\nx\nT2\ny\n", ""),
    "leading blanks must be in the line": (LINE, b"x\n  x\n", "\nB\n", "  x", "x\n  x\nB\n", ""),
    "trailing blank skips a line that ends there": (LINE, b"ab\nab c\n", "\nB\n", "ab ", "ab\nab c\nB\n", ""),
    "trailing blank, no line has it": (
        LINE, b"ab\n", "\nB\n", "ab ", UNCHANGED, "Target line 'ab ' not found in file. Code not added.\n"),
    "anchor on a last line without newline, block starting with one": (LINE, b"a\nT", "\nB", "T", "a\nT\nB", ""),
    "anchor on a last line without newline, block joined": (LINE, b"a\nT", "B", "T", "a\nTB", ""),
    "substring of a longer line": (LINE, b"<p>Tail</p>\nz\n", "\nB", "Tail", "<p>Tail</p>\nBz\n", ""),
    "CRLF read as LF": (LINE, b"a\r\nT\r\nb\r\n", "\nX\n", "T", "a\nT\nX\nb\n", ""),
    "two lines: the next line before and after the block": (TWO, b"T\nc\nd\n", "B\n", "T", "T\nc\nB\nc\nd\n", ""),
    "two lines: anchor on the last line": (TWO, b"a\nT\n", "B\n", "T", "a\nT\nB\n", ""),
    "three lines: copied before and after the block": (
        THREE, b"T\n1\n2\n3\nz\n", "B\n", "T", "T\n1\n2\n3\nB\n1\n2\n3\nz\n", ""),
    "three lines: exactly three after the anchor": (THREE, b"T\n1\n2\n3", "B\n", "T", "T\n1\n2\n3B\n1\n2\n3", ""),
    "three lines: fewer than three after the anchor": (THREE, b"T\n1\n2\n", "B\n", "T", "T\nB\n1\n2\n", ""),
    "anchor that is not text": (
        LINE, b"a\n", "B", 5, UNCHANGED, "An error occurred: 'in <string>' requires string as left operand, not int\n"),
    "file not decodable": (
        TWO, b"\xffT\n", "B", "T", UNCHANGED,
        "An error occurred: 'utf-8' codec can't decode byte 0xff in position 0: invalid start byte\n"),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_insertion(tmp_path, case):
    function, content, block, anchor, expected, printed = case
    path = tmp_path / "page.txt"
    path.write_bytes(content)
    out = child(f"print(repr(og.{function}({str(path)!r}, {block!r}, {anchor!r})))", tmp_path)
    assert out == printed + "None\n"
    assert path.read_bytes() == (content if expected is UNCHANGED else on_disk(expected))


@pytest.mark.parametrize(
    "block, message",
    [
        (123, "write() argument must be str, not int"),
        ("\udc80", "'utf-8' codec can't encode character '\\udc80' in position 0: surrogates not allowed"),
    ],
    ids=["not text", "not encodable"],
)
def test_a_failure_while_writing_leaves_the_old_file(tmp_path, block, message):
    # The block is the last piece written: a file rewritten in place would
    # already be cut short when the write fails.
    path = tmp_path / "page.txt"
    content = b"head\nT\n" + b"tail\n" * 1000
    path.write_bytes(content)
    out = child(f"og.add_code_after_line({str(path)!r}, {block!r}, 'T')", tmp_path)
    assert out == f"An error occurred: {message}\n"
    assert path.read_bytes() == content
    assert sorted(p.name for p in tmp_path.iterdir()) == ["no-page", "page.txt"]


def test_a_missing_file_is_reported_and_not_created(tmp_path):
    path = tmp_path / "missing.html"
    out = child(f"og.add_code_after_three_lines({str(path)!r}, 'B', 'T')", tmp_path)
    assert out == f"An error occurred: [Errno 2] No such file or directory: {str(path)!r}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["no-page"]


def test_each_call_inserts_again_and_takes_keywords(tmp_path):
    path = tmp_path / "page.txt"
    path.write_bytes(b"T\nz\n")
    out = child(
        f"""
        og.add_code_after_line({str(path)!r}, "\\nB\\n", "T")
        og.add_code_after_line(target_line="T", code_to_add="\\nB\\n", file_path={str(path)!r})
        """,
        tmp_path,
    )
    assert out == ""
    assert path.read_bytes() == on_disk("T\nB\nB\nz\n")


def test_every_parameter_the_signature_shows_binds_by_keyword(tmp_path):
    path = tmp_path / "page.txt"
    path.write_bytes(b"T\nu\nv\nw\nz\n")
    out = child(
        f"""
        import inspect
        for fn in (og.add_code_after_line, og.add_code_after_two_lines, og.add_code_after_three_lines):
            names = list(inspect.signature(fn).parameters)
            assert names == ["file_path", "code_to_add", "target_line"], names
            fn(**dict(reversed(list(zip(names, [{str(path)!r}, "B\\n", "T"])))))
        """,
        tmp_path,
    )
    assert out == ""
    # Each block after its anchor line, and the two- and three-line forms write the lines after it again.
    assert path.read_bytes() == on_disk("TB\nu\nB\nu\nB\nu\nB\nu\nv\nw\nz\n")


# CPython's own messages: a surplus keyword or one given twice is counted
# before it is named.
@pytest.mark.parametrize(
    "call, message",
    [
        ("og.add_code_after_line(p, 'B')", "add_code_after_line() missing required argument 'target_line' (pos 3)"),
        ("og.add_code_after_two_lines(p, 'B', 'T', 'x')", "add_code_after_two_lines() takes at most 3 arguments (4 given)"),
        ("og.add_code_after_three_lines(p, 'B', target_line='T', anchor='T')",
         "add_code_after_three_lines() takes at most 3 arguments (4 given)"),
        ("og.add_code_after_line(p, 'B', 'T', file_path=p)", "add_code_after_line() takes at most 3 arguments (4 given)"),
    ],
)
def test_argument_errors_are_raised_before_the_body_runs(tmp_path, call, message):
    path = tmp_path / "page.txt"
    path.write_bytes(b"T\n")
    out = child(
        f"""
        p = {str(path)!r}
        try:
            {call}
        except TypeError as e:
            print(e)
        """,
        tmp_path,
    )
    assert out == message + "\n"
    assert path.read_bytes() == b"T\n"


def test_only_exception_subclasses_are_caught(tmp_path):
    # `open` is looked up in the module's namespace at each call, as a
    # module-level `open(...)` would be.
    path = tmp_path / "page.txt"
    path.write_bytes(b"T\n")
    out = child(
        f"""
        import traceback
        def failing_open(*args):
            raise failure
        og.open = failing_open
        for failure in (LookupError("no such page"), KeyboardInterrupt()):
            try:
                og.add_code_after_line({str(path)!r}, "B", "T")
            except KeyboardInterrupt as e:
                print(type(e).__name__, traceback.extract_tb(e.__traceback__)[1].name)
        """,
        tmp_path,
    )
    assert out == "An error occurred: no such page\nKeyboardInterrupt Option_Grafter.add_code_after_line\n"
    assert path.read_bytes() == b"T\n"


def test_the_caught_error_is_handled_as_in_an_except_block(tmp_path):
    # While the report is printed, the caught error is the one being handled:
    # a failing print chains to it, and the caller's own is back afterwards.
    out = child(
        """
        import sys
        try:
            raise KeyError("outer")
        except KeyError:
            og.add_code_after_line("missing.txt", "B", "T")
            print(repr(sys.exception()))
            def failing_print(*args):
                raise RuntimeError("no console")
            og.print = failing_print
            try:
                og.add_code_after_line("missing.txt", "B", "T")
            except RuntimeError as e:
                print(type(e.__context__).__name__, type(e.__context__.__context__).__name__)
            print(repr(sys.exception()))
        """,
        tmp_path,
    )
    assert out == (
        "An error occurred: [Errno 2] No such file or directory: 'missing.txt'\n"
        "KeyError('outer')\n"
        "FileNotFoundError KeyError\n"
        "KeyError('outer')\n"
    )


@pytest.mark.skipif(os.name != "posix", reason="permission bits and symbolic links as POSIX has them")
def test_the_rewrite_keeps_permissions_and_writes_through_a_link(tmp_path):
    real = tmp_path / "real" / "page.txt"
    real.parent.mkdir()
    real.write_bytes(b"T\nz\n")
    real.chmod(0o640)
    link = tmp_path / "page.txt"
    link.symlink_to(real)
    out = child(f"og.add_code_after_two_lines({str(link)!r}, 'B\\n', 'T')", tmp_path)
    assert out == ""
    assert link.is_symlink()
    assert real.read_bytes() == b"T\nz\nB\nz\n"
    assert real.stat().st_mode & 0o777 == 0o640
    assert sorted(p.name for p in real.parent.iterdir()) == ["page.txt"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["no-page", "page.txt", "real"]
