"""Main-job step: the installer on a copy of the sample page, then, with
--page-wait, the page's settings server until its form is saved.

Copies host/web/ to a new folder <workdir>/web (web-2, web-3 and so on
where earlier runs left theirs) and imports Option_Grafter on that copy
(in a child process, with sys._MEIPASS naming the copy, since importing it
edits the page files). With --page-wait the copy is served on 127.0.0.1 for
as long as the main job runs, and the step waits for the form to be saved
into the data folder; the address is printed only then, when it is served.

`serving(args, folders)` listens before anything is written, and stops the
server when it is left; `run` takes the server it gave (None without
--page-wait).
"""

import contextlib
import functools
import json
import os
import pathlib
import shutil
import threading

from demo import files, install, options, text
from demo.install import PAGE_SOURCE, settings_server

PAGE_FILES = ("index.html", "scripts.js", "style.css")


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


class Handler(settings_server.PageHandler):
    """The page's requests as the main job shows them: only what went wrong,
    on its own output, so that its error stream holds its own lines alone."""

    def log_request(self, code="-", size="-"):
        if isinstance(code, int) and (code < 400 or code == 422):  # a refused form has its own line
            return
        super().log_request(code, size)

    def log_message(self, format, *args):
        text.say(f"[page] {self.address_string()}: {format % args}", flush=True)


def serve(args, folders):
    """The settings server, listening before anything is written, so a port
    that cannot be had is refused like any other value. It serves the page
    once `show_page` has named its copy, and refuses a form the main job's
    checks refuse, so the player can mend it on the page."""
    port = args.page_port
    check = options.form_check(args)

    def check_and_tell(fields):
        reason = check(fields)
        if reason is not None:
            text.say(f"[page] the form was not saved: {reason}; the page says why and keeps the form", flush=True)
        return reason

    try:
        server = settings_server.serve_in_background(folders.workdir / "web", folders.appdata, port, check=check_and_tell,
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
    text.say("[page] waiting for the form to be saved (Ctrl+C ends the main job)", flush=True)
    # A timed wait, so that Ctrl+C is seen on every platform.
    while not server.saved.wait(0.2):
        pass
    saved = pathlib.Path(server.settings_path).read_text(encoding="utf-8")
    text.say(f"[page] the form is saved to {server.settings_path}: {saved}")


@contextlib.contextmanager
def serving(args, folders):
    """Before anything is written: with --page-wait, the server listens
    until the block is left."""
    if not args.page_wait:
        yield None
        return
    server = serve(args, folders)
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()


def run(args, folders, server):
    web = copy_page(folders.workdir)
    install.installed(web, install.run_installer)
    text.say(f"[page] installed the Twin Tier menu entry, controls and script into {web}")
    # Whole, so that it pastes as one command; only a long folder name passes 80 columns.
    print(f"[page] to undo it: {options.PROG} --uninstall-page {options.pasteable(web)}")
    if server is None:
        print(f"[page] to play the page's form: {options.PROG} --page-wait --settings-file")
        return
    show_page(server, web)
    text.say(f"[page] settings page: open {server.url} in a browser and save the form "
             "(served until the main job ends)")
    if not args.settings_file:
        text.say("[page] the session plays the command line's settings; --settings-file plays the saved form")
    wait_for_save(server)
