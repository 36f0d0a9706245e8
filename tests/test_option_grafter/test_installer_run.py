"""Importing Option_Grafter: the module frame and the installer run on the
sample host page.

Every import happens in a child process, on copies of the page, with the
built extension either copied beside the page or found through
sys._MEIPASS, never on files of the source tree or of site-packages.
"""

import html.parser
import os
import shutil

import pytest

from support import subinterpreters
from support.pages import (
    EXTENSION,
    MENU_LINE,
    PAGE,
    PICK_CLOSE,
    PICK_LINE,
    blocks,  # noqa: F401 - a fixture
    child,
    copy_page,
    installed,
    read,
)


class OpenElements(html.parser.HTMLParser):
    """The elements left open, to show that the inserted controls close where the page expects."""

    VOID = {"meta", "link", "input", "br", "img"}

    def __init__(self):
        super().__init__()
        self.stack = []

    def handle_starttag(self, tag, attrs):
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_endtag(self, tag):
        assert self.stack and self.stack[-1] == tag, (tag, self.stack)
        self.stack.pop()


def test_the_run_puts_the_four_blocks_after_their_anchors(tmp_path, blocks):
    page = copy_page(tmp_path / "page")
    source = read(page)
    proc = child(
        "import Option_Grafter as og; print(og.base_path, og.file_path_html, og.file_path_js, sep='\\n')",
        cwd=tmp_path, meipass=page,
    )
    assert proc.stdout.splitlines() == [str(page), str(page / "index.html"), str(page / "scripts.js")]
    after = read(page)
    assert after == installed(source, blocks)
    parser = OpenElements()
    parser.feed(after["index.html"])
    parser.close()
    assert parser.stack == []
    assert after["index.html"].count('id="TT_reset_on_wins_container"') == 1


@pytest.mark.skipif(not hasattr(os, "symlink") or os.name != "posix", reason="symbolic links as POSIX has them")
def test_the_run_leaves_only_the_page_and_follows_no_stray_link_beside_it(tmp_path, blocks):
    # Links where lock files once lay, pointing out of the page folder at
    # nothing: the run creates no file through them and adds none of its own.
    page = copy_page(tmp_path / "page")
    source = read(page)
    for name in ("index.html", "scripts.js"):
        (page / f"{name}.lock").symlink_to(tmp_path / f"outside-{name}")
    child("import Option_Grafter", cwd=tmp_path, meipass=page)
    assert read(page) == installed(source, blocks)
    assert sorted(p.name for p in page.iterdir()) == ["index.html", "index.html.lock", "scripts.js", "scripts.js.lock"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["page"]


@pytest.mark.parametrize("meipass", [True, False], ids=["bundle folder", "module folder"])
def test_the_page_files_are_looked_for_in_one_folder(tmp_path, blocks, meipass):
    # The extension sits beside one copy of the page; sys._MEIPASS, when set,
    # names another copy. Only the chosen copy changes.
    beside = copy_page(tmp_path / "beside", with_extension=True)
    bundle = copy_page(tmp_path / "bundle")
    source = read(beside)
    proc = child("import Option_Grafter as og; print(og.__file__)", cwd=tmp_path, path=[beside],
                 meipass=bundle if meipass else None)
    assert proc.stdout.strip() == str(beside / EXTENSION.name)
    chosen, other = (bundle, beside) if meipass else (beside, bundle)
    assert read(chosen) == installed(source, blocks)
    assert read(other) == source


def test_a_missing_page_file_is_reported_and_a_later_run_completes_it(tmp_path, blocks):
    page = copy_page(tmp_path / "page")
    source = read(page)
    (page / "index.html").unlink()
    proc = child("import Option_Grafter", cwd=tmp_path, meipass=page)
    missing = f"An error occurred: [Errno 2] No such file or directory: {str(page / 'index.html')!r}"
    assert proc.stdout.splitlines() == [missing, missing]
    assert not (page / "index.html").exists()
    assert read(page)["scripts.js"] == installed(source, blocks)["scripts.js"]

    # Once the page is back, a new run adds what is missing and nothing twice.
    shutil.copyfile(PAGE / "index.html", page / "index.html")
    proc = child("import Option_Grafter", cwd=tmp_path, meipass=page)
    assert proc.stdout == ""
    assert read(page) == installed(source, blocks)


def test_a_menu_line_without_its_trailing_blank_is_not_an_anchor(tmp_path, blocks):
    page = copy_page(tmp_path / "page")
    html_text = (page / "index.html").read_text().replace(MENU_LINE, MENU_LINE.replace("</option> ", "</option>"))
    (page / "index.html").write_text(html_text)
    proc = child("import Option_Grafter", cwd=tmp_path, meipass=page)
    assert proc.stdout == (
        "Target line '<option value=\"Grand Cascade\">Grand Cascade</option> ' not found in file. Code not added.\n"
    )
    after = read(page)["index.html"]
    assert "Twin Tier</option>" not in after
    assert after == html_text.replace(PICK_LINE + PICK_CLOSE, PICK_LINE + PICK_CLOSE + blocks[1] + PICK_CLOSE)


def test_importing_again_in_the_same_or_a_new_process_adds_nothing(tmp_path, blocks):
    page = copy_page(tmp_path / "page")
    source = read(page)
    proc = child(
        """
        import importlib, sys
        import Option_Grafter
        first = Option_Grafter
        before = [open(first.file_path_html).read(), open(first.file_path_js).read()]
        del sys.modules["Option_Grafter"]
        import Option_Grafter
        print(Option_Grafter is first, importlib.reload(Option_Grafter) is first)
        print([open(first.file_path_html).read(), open(first.file_path_js).read()] == before)
        """,
        cwd=tmp_path, meipass=page,
    )
    assert proc.stdout.split() == ["True", "True", "True"]
    assert read(page) == installed(source, blocks)
    proc = child("import Option_Grafter", cwd=tmp_path, meipass=page)
    assert proc.stdout == ""
    assert read(page) == installed(source, blocks)


def test_the_module_holds_its_attributes_and_the_three_functions_only(tmp_path):
    page = copy_page(tmp_path / "page")
    proc = child(
        """
        import Option_Grafter as og, os, sys, types
        print(og.__doc__, og.os is os, og.sys is sys)
        public = sorted(n for n in vars(og) if not n.startswith("__"))
        print(*public)
        print(*sorted(n for n in public if callable(getattr(og, n)) and not isinstance(getattr(og, n), types.ModuleType)))
        """,
        cwd=tmp_path, meipass=page,
    )
    lines = proc.stdout.splitlines()
    assert lines[0] == "None True True"
    assert lines[1].split() == [
        "add_code_after_line", "add_code_after_three_lines", "add_code_after_two_lines", "base_path", "code1",
        "code2", "code3", "code4", "file_path_html", "file_path_js", "os", "sys",
    ]
    assert lines[2].split() == ["add_code_after_line", "add_code_after_three_lines", "add_code_after_two_lines"]


def test_create_copies_the_spec_and_refuses_a_second_interpreter(tmp_path):
    page = copy_page(tmp_path / "page", with_extension=True)
    code, expected = subinterpreters.CASES["Option_Grafter"]
    proc = child(subinterpreters.in_both(
        """
        import Option_Grafter as og
        spec = og.__spec__
        print(og.__file__ == spec.origin, og.__loader__ is spec.loader, repr(og.__package__), hasattr(og, "__path__"))
        """, code),
        cwd=tmp_path, path=[page],
    )
    assert proc.stdout.splitlines() == ["True True '' False", *expected]


def test_executing_into_another_module_object_is_refused(tmp_path):
    page = copy_page(tmp_path / "page")
    proc = child(
        """
        import importlib.util
        spec = importlib.util.find_spec("Option_Grafter")
        a = importlib.util.module_from_spec(spec)
        b = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(a)
        try:
            spec.loader.exec_module(b)
        except RuntimeError as e:
            print(e)
        print(importlib.util.module_from_spec(spec) is a, hasattr(b, "code1"))
        """,
        cwd=tmp_path, meipass=page,
    )
    assert proc.stdout.splitlines() == [
        "Module 'Option_Grafter' has already been imported. Re-initialisation is not supported.",
        "True False",
    ]


@pytest.mark.parametrize("nested", ["succeed", "fail"])
def test_a_nested_execution_is_refused_and_the_outer_run_installs_once(tmp_path, blocks, nested):
    # The run's first read of the page executes a second module object made
    # from the same spec; left alone, that run would succeed, or fail on a
    # bundle folder that is not a path.
    page = copy_page(tmp_path / "page")
    source = read(page)
    proc = child(
        f"""
        import builtins, importlib.util, sys
        spec = importlib.util.find_spec("Option_Grafter")
        first = importlib.util.module_from_spec(spec)
        second = importlib.util.module_from_spec(spec)
        real_open = builtins.open

        def open_running_the_second(*args, **kwargs):
            builtins.open = real_open
            bundle = sys._MEIPASS
            if {nested!r} == "fail":
                sys._MEIPASS = 42
            try:
                spec.loader.exec_module(second)
                print("nested: succeeded")
            except ImportError as e:
                print("nested:", type(e).__name__, e)
            finally:
                sys._MEIPASS = bundle
            return real_open(*args, **kwargs)

        builtins.open = open_running_the_second
        spec.loader.exec_module(first)
        print(hasattr(second, "code1"), first.base_path == sys._MEIPASS, first.code4 is not None)
        import Option_Grafter
        print(Option_Grafter is first)
        """,
        cwd=tmp_path, meipass=page,
    )
    assert proc.stdout.splitlines() == [
        "nested: ImportError Module 'Option_Grafter' is being initialised. Nested initialisation is not supported.",
        "False True True",
        "True",
    ]
    assert read(page) == installed(source, blocks)


def test_a_failing_bundle_lookup_fails_the_import_before_any_edit(tmp_path, blocks):
    # Only a missing _MEIPASS selects the module's folder; any other error of
    # the lookup ends the import, and a later import starts afresh.
    page = copy_page(tmp_path / "page")
    source = read(page)
    proc = child(
        f"""
        import sys, traceback, types
        plain = type(sys)
        class Broken(types.ModuleType):
            @property
            def _MEIPASS(self):
                raise PermissionError("bundle folder unreadable")
        sys.__class__ = Broken
        try:
            import Option_Grafter
        except PermissionError as e:
            print(e, "Option_Grafter" in sys.modules)
            print([f.name for f in traceback.extract_tb(e.__traceback__)].count("init Option_Grafter"))
        print(open({str(page / "index.html")!r}).read() == {source["index.html"]!r})
        sys.__class__ = plain
        sys._MEIPASS = {str(page)!r}
        import Option_Grafter
        print(Option_Grafter.base_path)
        """,
        cwd=tmp_path,
    )
    assert proc.stdout.splitlines() == ["bundle folder unreadable False", "1", "True", str(page)]
    assert read(page) == installed(source, blocks)


# ---- The blocks, against the page layout they must keep. ----

def test_menu_entry_and_activation_call(blocks):
    assert blocks[0] == "\n" + " " * 44 + '<option value="Twin Tier">Twin Tier</option>\n'
    assert blocks[2] == "\ntoggleTwinTiersOptions();\n"


# Each control of the settings block, as its tag must read, in page order.
CONTROL_TAGS = [
    '<div id="TT_dozen_container" class="hidden">',
    '<select id="option_menu_TT_dozen_bet" name="option_menu_TT_dozen_bet">',
    '<option value="" disabled selected>Select a Twin Tier dozen option:</option>',
    '<option value="TT Static Dozen">Static Dozens</option>',
    '<option value="TT FTW Dozen">FTW Dozens</option>',
    '<div id="TT_dozens_options" class="input-row hidden">',
    '<div id="TT_first_dozen_bet_container">',
    '<input type="number" id="TT_first_dozen_bet" name="TT_first_dozen_bet" placeholder="Select a dozen" min="1" '
    'max="3">',
    '<div id="TT_second_dozen_bet_container">',
    '<input type="number" id="TT_second_dozen_bet" name="TT_second_dozen_bet" placeholder="Select another dozen" '
    'min="1" max="3">',
    '<div id="TT_column_container" class="hidden">',
    '<select id="option_menu_TT_column_bet" name="option_menu_TT_column_bet">',
    '<option value="" disabled selected>Select a Twin Tier column option:</option>',
    '<option value="TT Static Column">Static Columns</option>',
    '<option value="TT FTW Column">FTW Columns</option>',
    '<div id="TT_columns_options" class="input-row hidden">',
    '<div id="TT_first_column_bet_container">',
    '<input type="number" id="TT_first_column_bet" name="TT_first_column_bet" placeholder="Select a column" min="1" '
    'max="3">',
    '<div id="TT_second_column_bet_container">',
    '<input type="number" id="TT_second_column_bet" name="TT_second_column_bet" placeholder="Select another column" '
    'min="1" max="3">',
    '<div id="TT_reset_on_wins_container" class="hidden">',
    '<input type="number" id="TT_reset_on_wins" name="TT_reset_on_wins" placeholder="Limit of unit adds on wins" '
    'min="1">',
]


def test_settings_controls_layout(blocks):
    code2 = blocks[1]
    assert code2.startswith("\n") and code2.endswith("\n")
    lines = code2[1:].split("\n")[:-1]
    # The last line is 40 blanks: the host's repeated line closes the reset
    # limit's container, so the block does not.
    assert lines[-1] == " " * 40
    lines = lines[:-1]

    depth, outer_seen, tags = 0, 0, []
    for n, line in enumerate(lines):
        if line == "":
            # Empty lines stand between outer containers only.
            assert depth == 0 and lines[n - 1].strip() == "</div>" and lines[n + 1].startswith(" " * 36 + "<div")
            continue
        text = line.lstrip(" ")
        closing = text.startswith("</")
        if closing:
            depth -= 1
        assert len(line) - len(text) == 36 + 4 * depth, line
        if closing:
            continue
        tags.append(text)
        if depth == 0:
            outer_seen += 1
            assert n == 0 or lines[n - 1] == ""
        if text.startswith(("<div", "<select")):
            depth += 1
    assert tags == CONTROL_TAGS
    assert outer_seen == 5
    assert depth == 1  # the reset limit's container, left open


BINDINGS = [
    ("strategyDropdown", "option_menu_strategy"), ("TTDozenOptions", "TT_dozen_container"),
    ("TTColumnOptions", "TT_column_container"), ("TTDozens", "option_menu_TT_dozen_bet"),
    ("TTColumns", "option_menu_TT_column_bet"), ("TTDozensContainer", "TT_dozens_options"),
    ("TTColumnsContainer", "TT_columns_options"), ("TTFirstDozenInput", "TT_first_dozen_bet"),
    ("TTSecondDozenInput", "TT_second_dozen_bet"), ("TTFirstColumnInput", "TT_first_column_bet"),
    ("TTSecondColumnInput", "TT_second_column_bet"), ("resetContainer", "TT_reset_on_wins_container"),
    ("resetInput", "TT_reset_on_wins"),
]


def test_toggle_script_layout(blocks):
    code4 = blocks[3]
    assert code4.startswith("\nfunction toggleTwinTiersOptions() {\n") and code4.endswith("\n")
    lines = code4[1:].split("\n")[:-1]
    assert lines[1:14] == [f'    const {name} = document.getElementById("{id_}");' for name, id_ in BINDINGS]

    # Four blanks per level of braces; the block stops three levels deep,
    # inside the column rule's `if`, after its last statement.
    depth = 0
    for line in lines:
        if line == "":
            continue
        text = line.lstrip(" ")
        if text.startswith("}"):
            depth -= 1
        assert len(line) - len(text) == 4 * depth, line
        depth += text.count("{") - text.count("}") + (1 if text.startswith("}") else 0)
    assert depth == 3
    assert lines[-1] == '            TTSecondColumnInput.setCustomValidity("");'
    assert lines[-2] == '            TTSecondColumnInput.value = "";'

    comments = [line.strip() for line in lines if line.strip().startswith("//")]
    assert comments == ["// VALIDATION", "// MAIN STRATEGY CHANGE", "// Reset state", "// DOZENS SELECTION CHANGE",
                        "// COLUMNS SELECTION CHANGE"]
    # Sections and groups of statements are set apart by lines without text.
    for n, line in enumerate(lines):
        if line.strip().startswith("// ") and line.strip() != "// Reset state":
            assert lines[n - 1] == ""
