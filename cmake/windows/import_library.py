"""Makes the import library for python312.dll that the cross-compiled modules
link against, from the symbols their objects actually import.

The headers declare the C API __declspec(dllimport), so every use of it is an
undefined `__imp_<name>` in the objects. A name the headers declare with
PyAPI_DATA is data and goes into the .def file as DATA; the rest are
functions. A C API name used without `__imp_` would not reach the DLL, and
fails the check.

    python import_library.py --dlltool DLLTOOL --headers DIR \
        --def OUT.def --library OUT.dll.a OBJECT...

DLLTOOL may be a command with arguments ("zig dlltool"). The objects are
read here, so no toolchain's nm is needed.
"""

import argparse
import pathlib
import re
import shlex
import subprocess
import sys

from pe import undefined_symbols as object_undefined

DLL = "python312.dll"
IMPORT_PREFIX = "__imp_"
API_NAME = re.compile(r"_?Py[A-Za-z0-9_]*\Z")
# The declared name after the type: `PyExc_TypeError`, or the pointer of
# `(*PyOS_InputHook)(void)`.
IDENTIFIER = re.compile(r"[\s*(]*([A-Za-z_][A-Za-z0-9_]*)")


def data_names(headers):
    """Every name a header declares with PyAPI_DATA(type)."""
    names = set()
    for header in pathlib.Path(headers).rglob("*.h"):
        text = header.read_text(encoding="utf-8", errors="replace")
        for match in re.finditer(r"\bPyAPI_DATA\s*\(", text):
            if text[text.rfind("\n", 0, match.start()) + 1:match.start()].lstrip().startswith("#"):
                continue  # the macro's own definition
            start = match.end()
            # The type may hold parentheses of its own: a function pointer.
            depth, i = 1, start
            while i < len(text) and depth:
                depth += {"(": 1, ")": -1}.get(text[i], 0)
                i += 1
            name = IDENTIFIER.match(text, i)
            if name:
                names.add(name.group(1))
    return names


def undefined_symbols(objects):
    names = set()
    for path in objects:
        names |= object_undefined(pathlib.Path(path).read_bytes())
    return names


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dlltool", required=True)
    parser.add_argument("--headers", required=True)
    parser.add_argument("--def", dest="def_file", required=True, type=pathlib.Path)
    parser.add_argument("--library", required=True, type=pathlib.Path)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args(argv)

    undefined = undefined_symbols(args.objects)
    imported = sorted(s[len(IMPORT_PREFIX):] for s in undefined if s.startswith(IMPORT_PREFIX)
                      and API_NAME.match(s[len(IMPORT_PREFIX):]))
    direct = sorted(s for s in undefined if API_NAME.match(s))
    if direct:
        print(f"error: C API used without dllimport (would not link to {DLL}): {' '.join(direct)}", file=sys.stderr)
        return 1
    if not imported:
        print("error: the objects import nothing from the C API: wrong objects?", file=sys.stderr)
        return 1
    data = data_names(args.headers)
    lines = [f"LIBRARY {DLL}", "EXPORTS"] + [f"    {n} DATA" if n in data else f"    {n}" for n in imported]
    args.def_file.write_text("\n".join(lines) + "\n")
    # The short options, which GNU dlltool and LLVM's (zig dlltool) both take.
    subprocess.run([*shlex.split(args.dlltool), "-m", "i386:x86-64", "-d", str(args.def_file), "-l", str(args.library),
                    "-D", DLL], check=True)
    print(f"{args.library.name}: {len(imported)} symbols of {DLL}, "
          f"{sum(n in data for n in imported)} of them data")
    return 0


if __name__ == "__main__":
    sys.exit(main())
