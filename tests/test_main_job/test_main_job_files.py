"""The main job as the README runs it, end to end, with every file it writes
opened and checked; then its undo of the page. On Windows this is the
README's `python -m demo.main`."""

import csv
import email
import email.policy
import json
import re

import matplotlib.image

from support.democommand import demo
from support.pages import PAGE, blocks, installed, read  # noqa: F401 - blocks is a fixture

OUTCOMES = ("Won", "Lost", "Table Limit", "Tied")


def looks_like_a_chart(path):
    image = matplotlib.image.imread(path)
    height, width = image.shape[:2]
    return width >= 200 and height >= 200 and image.std() > 0  # drawn on, not a blank canvas


def test_the_whole_main_job_writes_what_it_says_and_its_page_can_be_undone(tmp_path, blocks):
    work = tmp_path / "work"
    proc = demo("--workdir", work, "--seed", "1", timeout=600)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    out = proc.stdout
    found = {p.relative_to(work).as_posix() for p in work.rglob("*") if p.is_file()}
    checked = set()

    def take(name):
        assert name in found, sorted(found)
        checked.add(name)
        return work / name

    # The page: the sample page with the four blocks, and the undo's record.
    assert read(work / "web") == installed(read(PAGE), blocks)
    take("web/index.html"), take("web/scripts.js")
    assert take("web/style.css").read_bytes() == (PAGE / "style.css").read_bytes()
    record = json.loads(take("web/.twin-tier-install.json").read_text(encoding="ascii"))
    assert sorted(record["pages"]) == ["index.html", "scripts.js"]
    assert take(".twin-tier-demo").read_text(encoding="utf-8").startswith("Written by the Twin Tier main job")

    # The exact odds before the first spin: four outcomes that make up the whole.
    odds = re.search(r"^\[session\]   Won (\S+)%, Lost (\S+)%, Table Limit (\S+)%, Tied (\S+)%$", out, re.M)
    assert odds and abs(sum(map(float, odds.groups())) - 100) < 0.03, out
    spins = re.findall(r"^  spin +(\d+) +number +\d+ +stake +[\d.]+ +balance +([\d.]+) ", out, re.M)
    assert [int(n) for n, _ in spins] == list(range(1, len(spins) + 1)) and spins
    outcome = re.search(r"^\[session\] outcome: (.+?), balance (\S+) after (\d+) spins", out, re.M)
    assert outcome and outcome[1] in OUTCOMES and int(outcome[3]) == len(spins)

    # What the session handed to the host, each file as the host reads it.
    data = "appdata/Wager_Hub/"
    with open(take(data + "sessions.csv"), newline="", encoding="utf-8") as f:
        header, row = list(csv.reader(f))
    assert header == ["date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance", "outcome",
                      "duration"]
    assert row[1:8] == ["Lucky Harbor", "Twin Tier", "1", "100", "20", outcome[2], outcome[1]]
    with open(take(data + "balance_series.jsonl"), encoding="utf-8") as f:
        numbers, balances = (json.loads(line)["series"] for line in f)
    assert numbers == list(range(len(spins) + 1))
    assert balances == [100] + [float(b) for _, b in spins]
    (mail,) = [name for name in found if name.startswith(data + "outbox/")]
    assert mail.endswith(".eml")
    message = email.message_from_bytes(take(mail).read_bytes(), policy=email.policy.default)
    assert message["To"] == "player@example.org" and message["Subject"].endswith(f": {outcome[1]}")
    assert f"Final balance: {outcome[2]}\n" in message.get_content()
    (chart,) = [name for name in found if name.startswith(data + "charts/")]
    assert looks_like_a_chart(take(chart))

    # The main job's own record of the spins: the terms, a line a spin, the end.
    with open(take("session/spins.jsonl"), encoding="utf-8") as f:
        log = [json.loads(line) for line in f]
    assert len(log) == len(spins) + 2
    assert log[-1] == {"end": outcome[1], "spins": len(spins), "balance": float(outcome[2])}

    # The advice's frontier chart, the analysis and its three charts.
    assert f"[session] frontier chart: {work / 'analysis' / 'settings_frontier.png'}\n" in out
    assert looks_like_a_chart(take("analysis/settings_frontier.png"))
    assert f"[session] chart of the ceiling's plan: {work / 'analysis' / 'ceiling_plan.png'}\n" in out
    assert looks_like_a_chart(take("analysis/ceiling_plan.png"))
    assert re.search(r"^\[analysis\] the search.s pick: base unit \S+ \(\d+\.\d\d%\), an estimate: ", out, re.M)
    for name in ("base_units.png", "final_balance.png", "live_goal_loss.png"):
        assert f"[analysis] chart: {work / 'analysis' / name}\n" in out
        assert looks_like_a_chart(take("analysis/" + name))

    assert found == checked, "written and not checked: " + ", ".join(sorted(found - checked))

    # Undone, the page folder holds the sample page as it was, and no more.
    proc = demo("--uninstall-page", work / "web")
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    assert sorted(p.name for p in (work / "web").iterdir()) == ["index.html", "scripts.js", "style.css"]
    for name in ("index.html", "scripts.js", "style.css"):
        assert (work / "web" / name).read_bytes() == (PAGE / name).read_bytes(), name
