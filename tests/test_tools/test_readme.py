"""The README's quickstart runs as written: its prompt sessions are replayed
as a doctest from the project folder, with the host's modules on the path as
the README says, against the installed modules."""

import os
import re
import subprocess
import sys

from conftest import HOST_DIR, ROOT


def test_the_quickstart_prompt_sessions_give_what_the_readme_shows(tmp_path):
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    quickstart = readme[readme.index("## Quickstart"):readme.index("\n## ", readme.index("## Quickstart") + 1)]
    sessions = re.findall(r"```pycon\n(.*?)```", quickstart, re.S)
    assert len(sessions) == 2 and all(">>> " in s for s in sessions)
    script = tmp_path / "quickstart.txt"
    script.write_text("\n".join(sessions))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"} | {"PYTHONPATH": "host"}
    assert HOST_DIR == ROOT / "host"
    proc = subprocess.run([sys.executable, "-m", "doctest", str(script)], cwd=ROOT, env=env, capture_output=True,
                          text=True, timeout=300)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "", "")
