"""Main-job step: the installer on a copy of the sample page, then the page's
settings server.

Copies host/web/ to <workdir>/web, imports Option_Grafter on that copy (in a
child process, with sys._MEIPASS naming the copy, since importing it edits
the page files), and serves the copy on 127.0.0.1 for as long as the main
job runs. The form's settings file goes to <workdir>/appdata unless
--page-user-appdata is given.

For the steps after it, `run` leaves on `args`: `appdata` (the data folder),
`settings_path` (the form_data.txt the page writes), `page_url` and
`page_server` (the running server, whose `shutdown()` stops it).
"""

import os
import pathlib
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE_SOURCE = ROOT / "host" / "web"
PAGE_FILES = ("index.html", "scripts.js", "style.css")

sys.path.insert(0, str(PAGE_SOURCE))
import settings_server  # noqa: E402

INSTALL = "import sys; sys._MEIPASS = sys.argv[1]; import Option_Grafter"


def add_arguments(parser):
    group = parser.add_argument_group("page step")
    group.add_argument("--page-port", type=int, default=0, metavar="PORT",
                       help="port of the settings page server on 127.0.0.1 (default: a free one)")
    group.add_argument("--page-user-appdata", action="store_true",
                       help="write the settings file under the user's APPDATA instead of <workdir>/appdata")
    group.add_argument("--page-wait", action="store_true",
                       help="after starting the server, wait until the page's form has been saved")


def copy_page(target):
    """A fresh copy of the sample page, so each run installs into the page as the host ships it."""
    if target.exists():
        shutil.rmtree(target)
    target.mkdir(parents=True)
    for name in PAGE_FILES:
        shutil.copy2(PAGE_SOURCE / name, target / name)


def install(web):
    """Runs the installer on `web` in a child process and relays what it printed."""
    proc = subprocess.run([sys.executable, "-c", INSTALL, str(web)], cwd=web, capture_output=True, text=True,
                          timeout=120)
    for line in (proc.stdout + proc.stderr).splitlines():
        print(f"[page] installer: {line}")
    if proc.returncode != 0:
        raise SystemExit(f"[page] the installer failed (exit status {proc.returncode})")
    if "Twin Tier" not in (web / "index.html").read_text():
        raise SystemExit("[page] the installer left the page without the Twin Tier entry")


def wait_for_settings(path):
    print("[page] waiting for the form to be saved (Ctrl+C to go on without it)")
    try:
        while not (path.exists() and path.stat().st_size > 0):
            time.sleep(0.5)
        print(f"[page] settings saved: {path.read_text()}")
    except KeyboardInterrupt:
        print("[page] not waiting any longer")


def run(args, workdir):
    web = workdir / "web"
    copy_page(web)
    install(web)
    print(f"[page] installed the Twin Tier menu entry, controls and script into {web}")

    if args.page_user_appdata:
        if not os.environ.get("APPDATA"):
            raise SystemExit("[page] --page-user-appdata: APPDATA is not set")
        appdata = pathlib.Path(os.environ["APPDATA"])
    else:
        appdata = workdir / "appdata"
    server = settings_server.serve_in_background(web, appdata, args.page_port)
    settings_path = pathlib.Path(server.settings_path)
    print(f"[page] settings page: open {server.url} in a browser (served while the main job runs)")
    print(f"[page] the form is saved to {settings_path}")

    args.appdata = appdata
    args.settings_path = settings_path
    args.page_url = server.url
    args.page_server = server
    if args.page_wait:
        wait_for_settings(settings_path)
