"""Checks the cross-compiled .pyd files as Windows would load them, from
`objdump -p`: each exports PyInit_<its name> and nothing else, imports
python312.dll, and needs no C++ runtime DLL (libstdc++, libgcc, libwinpthread
are linked in). Prints what each imports and which C runtime DLL that is.

    python check_pe.py --objdump OBJDUMP MODULE.pyd...
"""

import argparse
import pathlib
import re
import subprocess
import sys

PYTHON_DLL = "python312.dll"
CXX_RUNTIME = re.compile(r"(libstdc\+\+|libgcc|libwinpthread)", re.I)
# msvcrt.dll is the old system C runtime; python.org's Python uses the
# Universal CRT (ucrtbase.dll, reached through the api-ms-win-crt-* sets).
C_RUNTIME = re.compile(r"(msvcrt|ucrtbase|api-ms-win-crt-).*\.dll", re.I)


def read_pe(objdump, path):
    """(imported DLLs, exported names) of one PE file."""
    text = subprocess.run([objdump, "-p", str(path)], check=True, capture_output=True, text=True).stdout
    dlls = re.findall(r"^\s*DLL Name: (\S+)", text, re.M)
    exports = []
    table = re.search(r"^\[Ordinal/Name Pointer\] Table\n((?:\s+\[.*\n)*)", text, re.M)
    if table:
        exports = re.findall(r"^\s+\[\s*\d+\]\s+(\S+)", table.group(1), re.M)
    return dlls, exports


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("modules", nargs="+", type=pathlib.Path)
    args = parser.parse_args(argv)

    failures = []
    for path in args.modules:
        dlls, exports = read_pe(args.objdump, path)
        name = path.name.split(".")[0]
        if exports != [f"PyInit_{name}"]:
            failures.append(f"{path.name} exports {exports or 'nothing'}, not PyInit_{name} alone")
        if not any(d.lower() == PYTHON_DLL for d in dlls):
            failures.append(f"{path.name} does not import {PYTHON_DLL}")
        failures += [f"{path.name} needs the C++ runtime DLL {d}" for d in dlls if CXX_RUNTIME.search(d)]
        runtime = sorted({d for d in dlls if C_RUNTIME.fullmatch(d)}) or ["no C runtime DLL"]
        print(f"{path.name}: exports {', '.join(exports)}; imports {', '.join(dlls)} "
              f"(C runtime: {', '.join(runtime)})")
    for failure in failures:
        print(f"error: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
