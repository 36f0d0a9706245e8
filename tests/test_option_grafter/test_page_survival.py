"""Page files that must survive the insertion functions: whatever goes
wrong, the printed line says so, the old content stays and no temporary
file is left behind."""

import contextlib
import io
import locale
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap

import pytest

from support.pages import held_open

ANCHOR = "toggleQuadsOptions();"
BLOCK = "\ntoggleTwinTiersOptions();\n"


def call(fn, *args):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        assert fn(*args) is None
    return out.getvalue()


# Opening a directory as a file: POSIX says what it is, Windows only refuses.
DIRECTORY_ERROR = "[Errno 13] Permission denied" if os.name == "nt" else "[Errno 21] Is a directory"


def test_a_directory_where_the_file_should_be(grafter, tmp_path):
    page = tmp_path / "scripts.js"
    page.mkdir()
    out = call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR)
    assert out == f"An error occurred: {DIRECTORY_ERROR}: {str(page)!r}\n"
    assert page.is_dir() and list(tmp_path.iterdir()) == [page]


def undecodable():
    """Bytes the default text encoding cannot decode, and the start of its
    error: UTF-8 refuses 0xff, the Windows code page 1252 leaves 0x81 unmapped."""
    for candidate in (b"\xff\xfe", b"\x81", b"\x8d"):
        try:
            candidate.decode(locale.getencoding())
        except UnicodeDecodeError as e:
            return candidate, f"'{e.encoding}' codec can't decode byte 0x{candidate[0]:02x}"
    pytest.skip(f"the default encoding {locale.getencoding()} decodes every byte")


def test_bytes_the_default_encoding_cannot_decode(grafter, tmp_path):
    page = tmp_path / "scripts.js"
    broken, error = undecodable()
    content = ANCHOR.encode() + b"\n" + broken + b" broken\n"
    page.write_bytes(content)
    out = call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR)
    assert out.startswith("An error occurred: " + error)
    assert page.read_bytes() == content and sorted(tmp_path.iterdir()) == [page]


@pytest.fixture
def big_page(tmp_path):
    page = tmp_path / "scripts.js"
    filler = "// " + "x" * 76 + "\n"
    content = filler * 400_000 + ANCHOR + "\n" + "tail();\n"  # about 32 MB, the anchor at the end
    page.write_text(content)
    return page, content


def test_a_file_of_tens_of_megabytes(grafter, big_page):
    page, content = big_page
    assert call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR) == ""
    expected = content.replace(ANCHOR + "\n", ANCHOR + BLOCK)
    assert page.read_text() == expected
    assert sorted(page.parent.iterdir()) == [page]


def encoder_name():
    """The codec that names itself in an encoding error of the default text
    encoding: 'utf-8' under UTF-8, 'charmap' under a Windows code page."""
    try:
        "\ud800".encode(locale.getpreferredencoding(False))
    except UnicodeEncodeError as e:
        return e.encoding
    raise AssertionError("a lone surrogate was encoded")


def test_a_large_file_whose_rewrite_fails_is_left_whole(grafter, big_page):
    page, content = big_page
    before = page.read_bytes()
    out = call(grafter.add_code_after_line, str(page), "\n\ud800 unencodable\n", ANCHOR)
    assert out.startswith(f"An error occurred: '{encoder_name()}' codec can't encode character '\\ud800'")
    assert page.read_bytes() == before
    assert sorted(page.parent.iterdir()) == [page]


def test_a_read_only_folder(tmp_path):
    # Root writes anywhere: its child gives up the capabilities that let it.
    if os.name != "posix":
        pytest.skip("POSIX permissions")
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv")
        prefix = [setpriv, "--bounding-set=-dac_override,-dac_read_search,-fowner"]
    folder = tempfile.mkdtemp(prefix="tt-readonly-")
    try:
        os.chmod(folder, 0o755)
        page = os.path.join(folder, "scripts.js")
        with open(page, "w") as f:
            f.write(ANCHOR + "\nrest();\n")
        os.chmod(page, 0o644)
        os.chmod(folder, 0o555)
        code = textwrap.dedent(f"""
            import contextlib, io, sys
            sys._MEIPASS = {folder!r} + "/no-such-folder"
            with contextlib.redirect_stdout(io.StringIO()):
                import Option_Grafter
            Option_Grafter.add_code_after_line({page!r}, {BLOCK!r}, {ANCHOR!r})
        """)
        proc = subprocess.run(prefix + [sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                              cwd="/")
        assert proc.returncode == 0, proc.stderr
        assert proc.stdout.startswith("An error occurred: [Errno 13] Permission denied")
        with open(page) as f:
            assert f.read() == ANCHOR + "\nrest();\n"
        assert os.listdir(folder) == ["scripts.js"]
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)


class HeldOpen:
    """`os.replace` as Windows answers it while another process holds the
    target open: PermissionError for the first `refusals` calls, then the
    real replace."""

    def __init__(self, refusals, error=None):
        self.refusals = refusals
        self.error = error or PermissionError(13, "Access is denied")
        self.calls = 0
        self.real = os.replace

    def __call__(self, src, dst):
        self.calls += 1
        if self.calls <= self.refusals:
            raise self.error
        return self.real(src, dst)


@pytest.mark.skipif(os.name != "nt", reason="POSIX replaces a file that another process holds open")
@pytest.mark.parametrize("held_for, done", [(0.3, True), (10, False)], ids=["for a moment", "throughout"])
def test_a_page_another_process_holds_open(grafter, tmp_path, held_for, done):
    # Windows refuses to replace the page until the holder lets go.
    page = tmp_path / "scripts.js"
    content = ANCHOR.encode() + b"\r\nrest();\r\n"
    page.write_bytes(content)
    with held_open(page, held_for):
        out = call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR)
    if done:
        assert out == ""
        assert page.read_text() == ANCHOR + BLOCK + "rest();\n"
    else:
        assert out.startswith("An error occurred: [WinError ")
        assert page.read_bytes() == content
    assert sorted(tmp_path.iterdir()) == [page]


@pytest.mark.parametrize("refusals", [1, 3], ids=["once", "three times"])
def test_a_page_held_open_for_a_moment_is_replaced_once_it_is_let_go(grafter, tmp_path, monkeypatch, refusals):
    page = tmp_path / "scripts.js"
    page.write_bytes(ANCHOR.encode() + b"\nrest();\n")
    held = HeldOpen(refusals)
    monkeypatch.setattr(os, "replace", held)
    assert call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR) == ""
    assert held.calls == refusals + 1
    assert page.read_text() == ANCHOR + BLOCK + "rest();\n"
    assert sorted(tmp_path.iterdir()) == [page]


@pytest.mark.parametrize(
    "error, calls",
    [(PermissionError(13, "Access is denied"), 6), (OSError(28, "No space left on device"), 1)],
    ids=["held open throughout", "another failure: no second try"],
)
def test_a_replace_that_keeps_failing_is_reported_and_leaves_the_old_page(grafter, tmp_path, monkeypatch, error,
                                                                          calls):
    page = tmp_path / "scripts.js"
    content = ANCHOR.encode() + b"\nrest();\n"
    page.write_bytes(content)
    held = HeldOpen(refusals=100, error=error)
    monkeypatch.setattr(os, "replace", held)
    out = call(grafter.add_code_after_line, str(page), BLOCK, ANCHOR)
    assert out == f"An error occurred: {error}\n"
    assert held.calls == calls
    assert page.read_bytes() == content
    assert sorted(tmp_path.iterdir()) == [page]
