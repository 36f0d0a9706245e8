"""The ceiling's plan as a player would see it, to look at: the summary's
lines and the chart of stake by balance for a few sessions on the Penny
table (Lucky Harbor, EUR), each chart a PNG in --out. No timing: the
summary of the largest plan the main job solves takes a fraction of a second.

    .venv/bin/python bench/ceiling_plan.py [--out DIR]
"""

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT))

import Spin_Pilot  # noqa: E402
import Twin_Tier_Odds  # noqa: E402
from demo import ceiling_plan  # noqa: E402

SESSIONS = [
    ("default", (100, 20, 50), None),
    ("two-dozens", (100, 20, 50), ["two dozens"]),
    ("large-goal", (100, 500, 50), None),
    ("tiny-balance", (0.5, 0.2, 0.3), None),
]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "build" / "ceiling-plan")
    args = parser.parse_args(argv)
    from matplotlib.figure import Figure

    limits = Spin_Pilot.max_bets("Lucky Harbor", "Penny")[:7]
    chip = min(Spin_Pilot.get_base_units("Lucky Harbor", "Penny", "EUR"))
    args.out.mkdir(parents=True, exist_ok=True)
    for name, (balance, goal, max_loss), bets in SESSIONS:
        plan = Twin_Tier_Odds.ceiling(balance, goal, max_loss, limits, chip, bets)["plan"]
        print(f"{name}: balance {balance}, goal {goal}, loss limit {max_loss}, {len(plan)} balances")
        for line in ceiling_plan.summary(plan, balance, goal, max_loss, chip, limits):
            print("  " + line)
        figure = Figure(figsize=(8, 4.5))
        title = (f"best staking of {'any bet' if bets is None else ' or '.join(bets)}: balance {balance}, goal "
                 f"{goal}, loss limit {max_loss}")
        ceiling_plan.draw(figure.add_subplot(), plan, balance, goal, max_loss, title=title)
        figure.tight_layout()
        figure.savefig(args.out / f"{name}.png", dpi=100)
        print(f"  chart: {args.out / (name + '.png')}")


if __name__ == "__main__":
    main()
