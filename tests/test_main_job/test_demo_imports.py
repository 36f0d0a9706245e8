"""The main job's modules import one another one way only: read from their
source, imports inside functions included, so that no late import hides a
circle."""

import ast

import pytest

from conftest import ROOT


def demo_imports(folder):
    """Each module of the package in `folder` -> ({the package's modules it
    imports}, [the line of each such import not at the module's top])."""
    names = {p.stem for p in folder.glob("*.py")}
    found = {}
    for path in folder.glob("*.py"):
        tree = ast.parse(path.read_text(encoding="utf-8"))
        top = {id(node) for node in tree.body}
        imported, late = set(), []
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.module and node.level == 0:
                parts = node.module.split(".")
                if parts[0] != folder.name:
                    continue
                targets = [parts[1]] if len(parts) > 1 else [a.name for a in node.names if a.name in names]
            elif isinstance(node, ast.Import):
                targets = [a.name.split(".")[1] for a in node.names if a.name.startswith(f"{folder.name}.")]
            else:
                continue
            imported.update(t for t in targets if t in names and t != path.stem)
            if targets and id(node) not in top:
                late.append(node.lineno)
        found[path.stem] = (imported, late)
    return found


def circle(graph):
    """One circle of imports in `graph` (module -> modules), or None."""
    done, path = set(), []

    def visit(module):
        if module in path:
            return path[path.index(module):] + [module]
        if module in done:
            return None
        path.append(module)
        for other in sorted(graph[module]):
            if (found := visit(other)) is not None:
                return found
        path.pop()
        done.add(module)
        return None

    return next((c for m in sorted(graph) if (c := visit(m)) is not None), None)


def test_the_main_job_has_no_import_circle_and_no_late_import():
    found = demo_imports(ROOT / "demo")
    assert {"main", "figures", "advice", "install"} <= set(found)
    assert circle({m: imported for m, (imported, _) in found.items()}) is None
    assert {m: late for m, (_, late) in found.items() if late} == {}


@pytest.mark.parametrize("sources, expected", [
    # A late import inside a function is a circle all the same.
    ({"a": "from pkg import b\n", "b": "def f():\n    from pkg import a\n"}, ["a", "b", "a"]),
    ({"a": "import pkg.b\n", "b": "from pkg.c import x\n", "c": "from pkg import a\n"}, ["a", "b", "c", "a"]),
    ({"a": "from pkg import b, c\n", "b": "from pkg import c\n", "c": "import os\n"}, None),
])
def test_the_check_finds_a_circle(tmp_path, sources, expected):
    folder = tmp_path / "pkg"
    folder.mkdir()
    for name, text in sources.items():
        (folder / f"{name}.py").write_text(text)
    found = demo_imports(folder)
    assert circle({m: imported for m, (imported, _) in found.items()}) == expected
    assert bool(found["b"][1]) == ("def f" in sources["b"])
