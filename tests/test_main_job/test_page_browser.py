"""The sample page after the installer ran, in a real Chromium, and the main
job playing what a user saved on it.

Playwright drives Debian's chromium (found on PATH, or named by TT_CHROMIUM);
it never downloads a browser of its own. The page is served by the sample
host's settings server, so a submitted form ends up in the settings file the
strategy reads.
"""

import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

import pytest

import Spin_Pilot
import Twin_Tier
from support.democommand import QUICK, played, running  # noqa: F401 (a fixture)

ROOT = pathlib.Path(__file__).resolve().parents[2]
ARTIFACTS = ROOT / "test-artifacts"
sys.path.insert(0, str(ROOT / "host" / "web"))
import settings_server  # noqa: E402
from demo import options  # noqa: E402

pytestmark = pytest.mark.browser

MESSAGE = "The second choice must be different from the first one!"
OUTER = ["TT_dozen_container", "TT_column_container", "TT_reset_on_wins_container"]
ROWS = ["TT_dozens_options", "TT_columns_options"]
INPUTS = ["TT_first_dozen_bet", "TT_second_dozen_bet", "TT_first_column_bet", "TT_second_column_bet"]
SIDES = {
    "dozen": ("option_menu_TT_dozen_bet", "TT Static Dozen", "TT FTW Dozen", "TT_dozens_options",
              "TT_first_dozen_bet", "TT_second_dozen_bet"),
    "column": ("option_menu_TT_column_bet", "TT Static Column", "TT FTW Column", "TT_columns_options",
               "TT_first_column_bet", "TT_second_column_bet"),
}


def chromium_path():
    found = os.environ.get("TT_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not found:
        pytest.fail("Debian's chromium is needed for the browser tests: apt-get install chromium, or set TT_CHROMIUM")
    return found


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    """The sample page with the blocks installed, served with its data folder."""
    root = tmp_path_factory.mktemp("site")
    web = root / "web"
    web.mkdir()
    for name in ("index.html", "scripts.js", "style.css"):
        shutil.copyfile(ROOT / "host" / "web" / name, web / name)
    proc = subprocess.run(
        [sys.executable, "-W", "error", "-c", "import sys; sys._MEIPASS = sys.argv[1]; import Option_Grafter",
         str(web)],
        cwd=root, capture_output=True, text=True, timeout=60,
    )
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
    server = settings_server.serve_in_background(web, root / "appdata")
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def browser():
    from playwright.sync_api import sync_playwright

    with sync_playwright() as p:
        chromium = p.chromium.launch(executable_path=chromium_path(), headless=True)
        yield chromium
        chromium.close()


@pytest.fixture
def page(browser, site):
    context = browser.new_context(viewport={"width": 900, "height": 1400})
    tab = context.new_page()
    errors = []
    tab.on("pageerror", errors.append)
    tab.on("console", lambda m: m.type == "error" and errors.append(m.text))
    tab.goto(site.url)
    yield tab
    context.close()
    assert errors == []


def state(page):
    """What the table of events speaks of: hidden, required, values, menus, messages."""
    return page.evaluate(
        """([containers, inputs]) => {
            const el = (id) => document.getElementById(id);
            const out = {hidden: {}, required: {}, value: {}, custom: {}};
            for (const id of containers) out.hidden[id] = el(id).classList.contains("hidden");
            for (const id of inputs) {
                out.required[id] = el(id).required;
                out.value[id] = el(id).value;
                out.custom[id] = el(id).validity.customError ? el(id).validationMessage : "";
            }
            out.menus = [el("option_menu_TT_dozen_bet").selectedIndex, el("option_menu_TT_column_bet").selectedIndex];
            return out;
        }""",
        [OUTER + ROWS, INPUTS + ["TT_reset_on_wins"]],
    )


def enter(page, element_id, value):
    """Types a value and leaves the field, as a user does; that commits it with a "change"."""
    page.fill(f"#{element_id}", value)
    page.locator(f"#{element_id}").blur()


def strategy(page, value):
    page.select_option("#option_menu_strategy", value)


def test_on_insertion_everything_is_hidden_and_nothing_required(page):
    s = state(page)
    assert all(s["hidden"].values())
    assert not any(s["required"].values())
    assert s["menus"] == [0, 0]
    limits = page.evaluate(
        """(ids) => ids.map((id) => [document.getElementById(id).min, document.getElementById(id).max])""",
        INPUTS + ["TT_reset_on_wins"],
    )
    assert limits == [["1", "3"]] * 4 + [["1", ""]]


def test_choosing_twin_tier_shows_its_menus_and_requires_the_limit(page):
    strategy(page, "Twin Tier")
    s = state(page)
    assert s["hidden"] == {**dict.fromkeys(OUTER, False), **dict.fromkeys(ROWS, True)}
    assert s["required"] == {**dict.fromkeys(INPUTS, False), "TT_reset_on_wins": True}
    assert page.is_visible("#option_menu_TT_dozen_bet") and not page.is_visible("#TT_first_dozen_bet")


def test_choosing_another_strategy_resets_everything(page):
    strategy(page, "Twin Tier")
    for side in SIDES.values():
        page.select_option(f"#{side[0]}", side[1])
        enter(page, side[4], "2")
        enter(page, side[5], "2")
    enter(page, "TT_reset_on_wins", "4")
    s = state(page)
    assert s["custom"]["TT_second_dozen_bet"] == s["custom"]["TT_second_column_bet"] == MESSAGE
    assert not any(s["hidden"].values())

    strategy(page, "Quads")
    s = state(page)
    assert all(s["hidden"].values())
    assert not any(s["required"].values())
    assert set(s["value"].values()) == {""}
    assert set(s["custom"].values()) == {""}
    assert s["menus"] == [0, 0]
    assert page.evaluate("document.getElementById('TT_first_dozen_bet').hasAttribute('required')") is False

    # Back on Twin Tier, the mode menus show their prompt and the rows wait for a mode.
    strategy(page, "Twin Tier")
    s = state(page)
    assert s["hidden"] == {**dict.fromkeys(OUTER, False), **dict.fromkeys(ROWS, True)}


@pytest.mark.parametrize("side, other", [("dozen", "column"), ("column", "dozen")])
def test_the_mode_menu_shows_requires_and_clears_its_row(page, side, other):
    menu, static, ftw, row, first, second = SIDES[side]
    o_menu, o_static, _, o_row, o_first, o_second = SIDES[other]
    strategy(page, "Twin Tier")
    page.select_option(f"#{o_menu}", o_static)
    enter(page, o_first, "1")
    enter(page, o_second, "2")

    page.select_option(f"#{menu}", static)
    s = state(page)
    assert not s["hidden"][row]
    assert s["required"][first] and s["required"][second]

    enter(page, first, "3")
    enter(page, second, "3")
    assert state(page)["custom"][second] == MESSAGE

    page.select_option(f"#{menu}", ftw)
    s = state(page)
    assert s["hidden"][row]
    assert (s["value"][first], s["value"][second], s["custom"][second]) == ("", "", "")
    assert not s["required"][first] and not s["required"][second]
    # The other side keeps its choice.
    assert (s["hidden"][o_row], s["value"][o_first], s["value"][o_second]) == (False, "1", "2")
    assert s["required"][o_first] and s["required"][o_second]

    page.select_option(f"#{menu}", static)
    s = state(page)
    assert not s["hidden"][row] and s["required"][first] and s["value"][first] == ""


@pytest.mark.parametrize("side", ["dozen", "column"])
def test_the_second_input_says_when_both_are_equal(page, side):
    menu, static, _, _, first, second = SIDES[side]
    strategy(page, "Twin Tier")
    page.select_option(f"#{menu}", static)
    steps = [
        (first, "2", ""),
        (second, "2", MESSAGE),
        (first, "3", ""),  # a change of the first input re-evaluates the pair
        (second, "3", MESSAGE),
        (second, "1", ""),
        (first, "", ""),
        (second, "", MESSAGE),  # both empty count as equal
    ]
    for element, value, expected in steps:
        enter(page, element, value)
        s = state(page)
        assert (element, value, s["custom"][second]) == (element, value, expected)
        assert s["custom"][first] == ""
    assert page.evaluate("document.getElementById('settings_form').checkValidity()") is False


def test_a_user_saves_twin_tier_settings_that_the_strategy_reads(page, site):
    settings = pathlib.Path(site.settings_path)
    strategy(page, "Twin Tier")
    page.select_option("#option_menu_TT_dozen_bet", "TT Static Dozen")
    enter(page, "TT_first_dozen_bet", "1")
    enter(page, "TT_second_dozen_bet", "1")
    page.select_option("#option_menu_TT_column_bet", "TT FTW Column")
    enter(page, "TT_reset_on_wins", "2")

    # Two equal dozens: the browser keeps the form.
    page.click("#save_button")
    assert page.evaluate("document.getElementById('TT_second_dozen_bet').validationMessage") == MESSAGE
    assert page.url == site.url and not settings.exists()

    enter(page, "TT_second_dozen_bet", "3")
    ARTIFACTS.mkdir(exist_ok=True)
    page.locator("#strategy_section").screenshot(path=str(ARTIFACTS / "settings-section.png"))
    with page.expect_navigation():
        page.click("#save_button")
    assert page.text_content("h1") == "Settings saved"

    data = Twin_Tier.read_data_from_file(str(settings))
    assert data["option_menu_strategy"] == "Twin Tier"
    assert Twin_Tier.process_data(data) == ("TT Static Dozen", "1", "3", "TT FTW Column", "", "", "2")


def offered(page, element_id):
    return page.eval_on_selector_all(f"#{element_id} option", "options => options.map((o) => o.value)")


def wait_for_tables(page):
    # The menus and the defaults after them: a choice made before the defaults arrive would be overwritten.
    page.wait_for_function("document.documentElement.dataset.tableChoices === 'ready'")


def test_the_table_menus_offer_what_the_simulated_table_has(page):
    wait_for_tables(page)
    menus = {}
    for casino in offered(page, "casino"):
        page.select_option("#casino", casino)
        for table in offered(page, "table"):
            page.select_option("#table", table)
            for currency in offered(page, "currency"):
                page.select_option("#currency", currency)
                menus[casino, table, currency] = page.eval_on_selector("#base_unit", "e => [e.min, e.step]")
    assert menus == {(casino, table, currency): [str(chips[0])] * 2
                     for casino, tables in Spin_Pilot.TABLES.items() for table, config in tables.items()
                     for currency, chips in config["chips"].items()}

    # The browser takes a base unit the chips make, and no other.
    page.select_option("#casino", "Silver Mesa")
    page.select_option("#currency", "GBP")
    for value, valid in [("7", False), ("10", True), ("2.5", False)]:
        enter(page, "base_unit", value)
        assert page.eval_on_selector("#base_unit", "e => e.checkValidity()") is valid, value


def test_the_main_job_plays_what_a_user_saved_on_the_page(browser, tmp_path, running):
    work = tmp_path / "work"
    job = running("--workdir", work, "--page-wait", "--settings-file", "--skip", "analysis", *QUICK)
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    job.until("waiting for the form")
    context = browser.new_context(viewport={"width": 900, "height": 1400})
    tab = context.new_page()
    errors = []
    tab.on("pageerror", errors.append)
    try:
        tab.goto(url)
        wait_for_tables(tab)
        tab.select_option("#casino", "Silver Mesa")
        tab.select_option("#currency", "GBP")
        for field, value in [("base_unit", "10"), ("initial_balance", "500"), ("goal", "20"), ("max_loss", "250"),
                             ("to_addr", "me@example.net")]:
            enter(tab, field, value)
        strategy(tab, "Twin Tier")
        tab.select_option("#option_menu_TT_dozen_bet", "TT Static Dozen")
        enter(tab, "TT_first_dozen_bet", "2")
        enter(tab, "TT_second_dozen_bet", "3")
        tab.select_option("#option_menu_TT_column_bet", "TT FTW Column")
        enter(tab, "TT_reset_on_wins", "1")
        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("h1") == "Settings saved"
    finally:
        context.close()
    assert errors == []
    status, out, err = job.finish()
    assert status == 0, err
    assert "[session] Silver Mesa / Salon in GBP: base unit 10, balance 500, goal 20, loss limit 250" in out
    got = played(out, work / "appdata")
    assert {k: got[k] for k in ("record", "to", "first stake", "dozens", "chart", "form left")} == {
        "record": ["Silver Mesa", "Twin Tier", "10", "500", "20"], "to": "me@example.net", "first stake": 20.0,
        "dozens": {"dozen 2 + dozen 3"}, "chart": True, "form left": "",
    }


def test_a_form_the_main_job_refuses_comes_back_with_why_and_the_values_kept(browser, tmp_path, running):
    work = tmp_path / "work"
    job = running("--workdir", work, "--page-wait", "--settings-file", "--skip", "analysis", *QUICK)
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    job.until("waiting for the form")
    context = browser.new_context(viewport={"width": 900, "height": 1400})
    tab = context.new_page()
    errors = []
    tab.on("pageerror", errors.append)
    try:
        tab.goto(url)
        wait_for_tables(tab)
        tab.select_option("#casino", "Silver Mesa")
        tab.select_option("#currency", "GBP")
        for field, value in [("base_unit", "10"), ("initial_balance", "500"), ("goal", "20"), ("max_loss", "250"),
                             ("to_addr", "me@example.net")]:
            enter(tab, field, value)
        # No strategy chosen: the browser sends the form, the main job's checks refuse it.
        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("#form_refused h2") == "The settings were not saved"
        assert tab.text_content("#form_refused_reason").startswith(
            "the settings page's option_menu_strategy: no strategy is chosen")
        tab.wait_for_function("document.getElementById('casino').value === 'Silver Mesa'")
        kept = tab.evaluate("""() => Object.fromEntries(["casino", "table", "currency", "base_unit",
            "initial_balance", "goal", "max_loss", "to_addr"].map((id) => [id, document.getElementById(id).value]))""")
        assert kept == {"casino": "Silver Mesa", "table": "Salon", "currency": "GBP", "base_unit": "10",
                        "initial_balance": "500", "goal": "20", "max_loss": "250", "to_addr": "me@example.net"}

        # A loss limit the balance cannot cover, with the strategy's settings: refused, and kept as well.
        strategy(tab, "Twin Tier")
        tab.select_option("#option_menu_TT_dozen_bet", "TT Static Dozen")
        enter(tab, "TT_first_dozen_bet", "2")
        enter(tab, "TT_second_dozen_bet", "3")
        tab.select_option("#option_menu_TT_column_bet", "TT FTW Column")
        enter(tab, "TT_reset_on_wins", "1")
        enter(tab, "max_loss", "600")
        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("#form_refused_reason").startswith(
            "the settings page's max_loss 600: must not be more than the balance")
        tab.wait_for_function("document.getElementById('TT_second_dozen_bet').value === '3'")
        assert state(tab)["value"] == {"TT_first_dozen_bet": "2", "TT_second_dozen_bet": "3",
                                       "TT_first_column_bet": "", "TT_second_column_bet": "",
                                       "TT_reset_on_wins": "1"}
        assert not pathlib.Path(work / "appdata" / "Wager_Hub" / "form_data.txt").exists()

        # Mended on the refusal's own page, it is saved and played.
        enter(tab, "max_loss", "250")
        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("h1") == "Settings saved", tab.text_content("#form_refused_reason")
    finally:
        context.close()
    assert errors == []
    status, out, err = job.finish()
    assert status == 0, err
    got = played(out, work / "appdata")
    assert got["record"] == ["Silver Mesa", "Twin Tier", "10", "500", "20"] and got["dozens"] == {"dozen 2 + dozen 3"}


# Longer than any clock the page's restore might give itself.
SLOW = 7


@pytest.mark.parametrize("slow", ["/tables.json", "/defaults.json"])
def test_a_refused_form_comes_back_whole_however_slowly_the_page_fills(browser, site, tmp_path, slow):
    # The server answers one of the page's data files late once the form is
    # refused: its table menus fill, or its defaults arrive, long after it loaded.
    late = threading.Event()
    served = threading.Event()

    class Late(settings_server.PageHandler):
        def _send_json_head(self):
            if late.is_set() and urllib.parse.urlsplit(self.path).path == slow:
                time.sleep(SLOW)
                served.set()
            return super()._send_json_head()

    defaults = {o.field: o.default for o in options.OPTIONS if o.field and o.default is not None}
    server = settings_server.SettingsServer(site.page_dir, tmp_path / "appdata", check=lambda fields: "not today",
                                            defaults=defaults)
    server.RequestHandlerClass = lambda *args, **kwargs: Late(*args, directory=server.page_dir, **kwargs)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
    context = browser.new_context(viewport={"width": 900, "height": 1400})
    tab = context.new_page()
    errors = []
    tab.on("pageerror", errors.append)
    try:
        tab.goto(server.url)
        tab.wait_for_function("document.getElementById('max_loss').value !== ''")
        posted = {"casino": "Silver Mesa", "table": "Salon", "currency": "GBP", "base_unit": "10",
                  "initial_balance": "500", "goal": "30", "max_loss": "250", "to_addr": "me@example.net"}
        assert all(defaults[name] != value for name, value in posted.items())
        tab.select_option("#casino", "Silver Mesa")
        tab.select_option("#currency", "GBP")
        for field in ("base_unit", "initial_balance", "goal", "max_loss", "to_addr"):
            enter(tab, field, posted[field])
        late.set()
        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("#form_refused_reason") == "not today"
        assert served.wait(SLOW + 60)
        tab.wait_for_load_state("networkidle")  # the late answer taken in, and nothing more to come
        kept = tab.evaluate("ids => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).value]))",
                            list(posted))
        assert kept == posted
    finally:
        context.close()
        server.shutdown()
        server.server_close()
    assert errors == []


def test_the_main_jobs_page_starts_with_its_defaults_labels_its_boxes_and_repeats_what_it_saved(browser, tmp_path,
                                                                                                running):
    # The session keeps the job, and so the server, up while the saved page
    # loads its style sheet: a job that ended at once would take it along.
    job = running("--workdir", tmp_path / "work", "--page-wait", "--skip", "analysis")
    url = job.until(r"open (http://127\.0\.0\.1:\d+/) in a browser").group(1)
    context = browser.new_context(viewport={"width": 900, "height": 1400})
    tab = context.new_page()
    errors = []
    tab.on("pageerror", errors.append)
    try:
        tab.goto(url)
        tab.wait_for_function("document.getElementById('max_loss').value !== ''")
        defaults = {o.field: o.default for o in options.OPTIONS if o.field and o.default is not None}
        assert set(defaults) >= {"casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss"}
        assert {name: tab.input_value(f"#{name}") for name in defaults} == defaults
        # The chosen table's chips still set the base unit's step.
        assert tab.eval_on_selector("#base_unit", "e => e.step") == str(min(Spin_Pilot.get_base_units(
            defaults["casino"], defaults["table"], defaults["currency"])))

        strategy(tab, "Twin Tier")
        hint = "#option_menu_TT_dozen_bet_hint"
        assert "FTW" in tab.text_content(hint) and "Static" in tab.text_content(hint)
        tab.select_option("#option_menu_TT_dozen_bet", "TT FTW Dozen")
        assert tab.text_content(hint).startswith("FTW dozens (trend-following): ")
        tab.select_option("#option_menu_TT_column_bet", "TT Static Column")
        assert tab.text_content("#option_menu_TT_column_bet_hint").startswith("Static columns: ")
        enter(tab, "TT_first_column_bet", "1")
        enter(tab, "TT_second_column_bet", "3")
        enter(tab, "TT_reset_on_wins", "2")
        # A box filled in still says what it holds.
        labels = tab.evaluate("""ids => ids.map((id) => [...document.getElementById(id).labels]
                                                      .map((l) => l.textContent))""",
                              ["TT_first_column_bet", "TT_second_column_bet", "TT_reset_on_wins"])
        assert labels == [["Select a column"], ["Select another column"], ["Limit of unit adds on wins"]]
        assert all(tab.is_visible(f"label[for={i}]") for i in ("TT_first_column_bet", "TT_reset_on_wins"))
        ARTIFACTS.mkdir(exist_ok=True)
        tab.screenshot(path=str(ARTIFACTS / "page-filled.png"), full_page=True)

        with tab.expect_navigation():
            tab.click("#save_button")
        assert tab.text_content("h1") == "Settings saved"
        shown = dict(tab.eval_on_selector_all(".saved tr", "rows => rows.map((r) => [r.cells[0].textContent, "
                                                           "r.cells[1].textContent])"))
        assert {k: shown[k] for k in ("max_loss", "TT_second_column_bet", "option_menu_TT_dozen_bet")} == {
            "max_loss": defaults["max_loss"], "TT_second_column_bet": "3", "option_menu_TT_dozen_bet": "TT FTW Dozen"}
        # The link stands out from the dark background as the headings do.
        link, page_colour = tab.evaluate("""() => [getComputedStyle(document.querySelector('a')).color,
                                                   getComputedStyle(document.body).backgroundColor]""")
        assert link == "rgb(242, 193, 78)" and page_colour == "rgb(29, 33, 39)"
        tab.screenshot(path=str(ARTIFACTS / "page-saved.png"), full_page=True)
    finally:
        context.close()
    assert errors == []
    status, out, err = job.finish()
    assert status == 0, err
