"""Main-job step: the installer on a copy of the sample page, then, with
--page-wait, the page's settings server until its form is saved.

Copies host/web/ to a new folder <workdir>/web (web-2, web-3 and so on
where earlier runs left theirs) and imports Option_Grafter on that copy
(in a child process, with sys._MEIPASS naming the copy, since importing it
edits the page files). With --page-wait the copy is served on 127.0.0.1 for
as long as the main job runs, and the step waits for the form to be saved
into the data folder; the address is printed only then, when it is served.

`prepare` leaves on `args`: `page_url` and `page_server` (the running
server, whose `shutdown()` stops it), or None for both.
"""

import functools
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading

from demo import files, options, uninstall

ROOT = options.ROOT
PAGE_SOURCE = ROOT / "host" / "web"
PAGE_FILES = ("index.html", "scripts.js", "style.css")

sys.path.insert(0, str(PAGE_SOURCE))
import settings_server  # noqa: E402

INSTALL = "import sys; sys._MEIPASS = sys.argv[1]; import Option_Grafter"


def copy_page(workdir):
    """The sample page as the host ships it, in a folder of its own; an
    earlier run's copy is left as it is."""
    target = pathlib.Path(files.new_folder(workdir, "web"))
    for name in PAGE_FILES:
        with open(PAGE_SOURCE / name, "rb") as source:
            copy, _ = files.create(target, name)
            with copy:
                shutil.copyfileobj(source, copy)
    return target


def install(web, said=None):
    """Runs the installer on `web` in a child process and relays what it
    printed, or adds its lines to the list `said`."""
    proc = subprocess.run([sys.executable, "-c", INSTALL, str(web)], cwd=web, capture_output=True, text=True,
                          timeout=120)
    for line in (proc.stdout + proc.stderr).splitlines():
        if said is None:
            print(f"[page] installer: {line}")
        else:
            said.append(line)
    if proc.returncode != 0:
        raise SystemExit(f"[page] the installer failed (exit status {proc.returncode})")
    if b"Twin Tier" not in (web / "index.html").read_bytes():
        raise SystemExit("[page] the installer left the page without the Twin Tier entry")


class Handler(settings_server.PageHandler):
    """The page's requests as the main job shows them: only what went wrong,
    on its own output, so that its error stream holds its own lines alone."""

    def log_request(self, code="-", size="-"):
        if isinstance(code, int) and (code < 400 or code == 422):  # a refused form has its own line
            return
        super().log_request(code, size)

    def log_message(self, format, *args):
        print(f"[page] {self.address_string()}: {format % args}", flush=True)


def serve(args):
    """The settings server, listening before anything is written, so a port
    that cannot be had is refused like any other value. It serves the page
    once `show_page` has named its copy, and refuses a form the main job's
    checks refuse, so the player can mend it on the page."""
    port = args.page_port
    check = options.form_check(args)

    def check_and_tell(fields):
        reason = check(fields)
        if reason is not None:
            print(f"[page] the form was not saved: {reason}; the page says why and keeps the form", flush=True)
        return reason

    try:
        server = settings_server.serve_in_background(args.workdir / "web", args.appdata, port, check=check_and_tell,
                                                     defaults=options.page_defaults())
    except OSError as e:
        raise options.Mistake("--page-port", port, f"cannot listen on {settings_server.HOST} there "
                              f"({e.strerror or e}); choose another port, or 0 for a free one") from None
    show_page(server, server.page_dir)
    saved = threading.Event()

    def save_and_tell(fields):
        save_form(server, fields)
        saved.set()

    server.save = save_and_tell
    server.saved = saved
    return server


def save_form(server, fields):
    """The form saved as the server saves it, replacing the file in one step,
    but as the work folder's other files are made: where the data folder is
    in the work folder, no link on its way is followed."""
    data = json.dumps(fields).encode("utf-8")
    folder, name = os.path.split(server.settings_path)
    with server._write_lock:
        files.publish(folder, name, data, replace=True)


def show_page(server, web):
    server.page_dir = str(web)
    server.RequestHandlerClass = functools.partial(Handler, directory=server.page_dir)


def wait_for_save(server):
    print("[page] waiting for the form to be saved (Ctrl+C ends the main job)", flush=True)
    # A timed wait, so that Ctrl+C is seen on every platform.
    while not server.saved.wait(0.2):
        pass
    print(f"[page] settings saved: {pathlib.Path(server.settings_path).read_text(encoding='utf-8')}")


def prepare(args):
    """Before anything is written: with --page-wait, the server listens."""
    server = serve(args) if args.page_wait else None
    args.page_server = server
    args.page_url = server.url if server else None


def run(args, workdir):
    server = args.page_server
    web = copy_page(workdir)
    uninstall.installed(web, install)
    print(f"[page] installed the Twin Tier menu entry, controls and script into {web} "
          f"(undo: {options.PROG} --uninstall-page {options.pasteable(web)})")
    if server is None:
        print(f"[page] to set the session up on the page: {options.PROG} --page-wait --settings-file")
        return
    show_page(server, web)
    print(f"[page] settings page: open {server.url} in a browser and save the form "
          "(served until the main job ends)")
    print(f"[page] the form is saved to {server.settings_path}")
    if not args.settings_file:
        print("[page] the session plays the command line's settings; --settings-file plays the saved form")
    wait_for_save(server)
