"""Checks the cross-compiled .pyd files as Windows would load them: each
exports PyInit_<its name> and nothing else, imports python312.dll, and needs
only DLLs that every Windows 10 has: KERNEL32.dll and the Universal C
Runtime's api-ms-win-crt-* sets, the C runtime python.org's CPython uses
itself. No C++ runtime DLL (libstdc++, libgcc, libwinpthread, vcruntime),
no old msvcrt.dll, no delay-loaded DLL. Prints what each exports and
imports, its size and its PE time stamp.

    python check_pe.py MODULE.pyd...
    python check_pe.py --check-build MODULE.pyd...

--check-build is for the MinGW-w64 build of bin/check-windows, which no
user loads: it links msvcrt.dll, allowed there alone.
"""

import argparse
import pathlib
import re
import struct
import sys

from pe import FormatError, Image

PYTHON_DLL = "python312.dll"
# Each DLL a shipped module may import, with the reason it is on every
# Windows 10 and later.
ALLOWED = {
    "python312.dll": "the interpreter that loads the module",
    "kernel32.dll": "part of Windows itself",
}
UCRT = re.compile(r"api-ms-win-crt-[a-z]+-l1-1-0\.dll", re.I)  # the UCRT, part of Windows 10
MSVCRT = "msvcrt.dll"
CXX_RUNTIME = re.compile(r"(libstdc\+\+|libgcc|libwinpthread|vcruntime|msvcp)", re.I)


def problems(path, image, check_build=False):
    """What keeps one image from being shipped, one line each."""
    found = []
    name = path.name.split(".")[0]
    exports, count = image.exports()
    if exports != [f"PyInit_{name}"] or count != 1:
        found.append(f"{path.name} exports {exports or 'nothing'} ({count} in all), not PyInit_{name} alone")
    dlls = image.imports()
    if not any(d.lower() == PYTHON_DLL for d in dlls):
        found.append(f"{path.name} does not import {PYTHON_DLL}")
    for dll in dlls:
        if CXX_RUNTIME.search(dll):
            found.append(f"{path.name} needs the C++ runtime DLL {dll}")
        elif not (dll.lower() in ALLOWED or UCRT.fullmatch(dll) or (check_build and dll.lower() == MSVCRT)):
            found.append(f"{path.name} imports {dll}, which is not on every Windows")
    found += [f"{path.name} delay-loads {dll}" for dll in image.delay_imports()]
    return found


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check-build", action="store_true", help="allow msvcrt.dll (the MinGW-w64 check build)")
    parser.add_argument("modules", nargs="+", type=pathlib.Path)
    args = parser.parse_args(argv)

    failures = []
    for path in args.modules:
        data = path.read_bytes()
        try:
            image = Image(data)
        except (FormatError, IndexError, struct.error) as e:
            failures.append(f"{path.name} is not a 64-bit Windows DLL: {e}")
            continue
        failures += problems(path, image, args.check_build)
        dlls = image.imports()
        sets = sorted(d.lower()[len("api-ms-win-crt-"):-len("-l1-1-0.dll")] for d in dlls if UCRT.fullmatch(d))
        others = [d for d in dlls if not UCRT.fullmatch(d)]
        if sets:
            others.append(f"api-ms-win-crt-{{{','.join(sets)}}}-l1-1-0.dll")
        exports, _ = image.exports()
        print(f"{path.name}: {len(data):,} bytes; exports {', '.join(exports) or 'nothing'}; "
              f"imports {', '.join(others)}; PE time stamp {image.timestamp:#010x}")
    for failure in failures:
        print(f"error: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
