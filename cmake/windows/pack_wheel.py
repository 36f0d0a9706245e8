"""Packs the cross-compiled .pyd files and the stub packages as the
cp312-win_amd64 wheel that pip installs into the Windows Python of
bin/test-windows.

    pack_wheel.py --out DIR --stubs STUBS_DIR MODULE.pyd...

Prints the wheel's path."""

import argparse
import base64
import hashlib
import pathlib
import tomllib
import zipfile

TAG = "cp312-cp312-win_amd64"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def pack(out, project, modules, stubs):
    meta = tomllib.loads((project / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    dist = meta["name"].replace("-", "_")
    version = meta["version"]
    info = f"{dist}-{version}.dist-info"
    files = {module.name: module.read_bytes() for module in modules}
    for stub in sorted(stubs.glob("*-stubs")):
        for path in sorted(p for p in stub.rglob("*") if p.is_file() and "__pycache__" not in p.parts):
            files[path.relative_to(stubs).as_posix()] = path.read_bytes()
    files[f"{info}/METADATA"] = (
        f"Metadata-Version: 2.1\nName: {meta['name']}\nVersion: {version}\n"
        f"Requires-Python: {meta['requires-python']}\n").encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: twin-tier pack_wheel\nRoot-Is-Purelib: false\nTag: {TAG}\n").encode()
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{dist}-{version}-{TAG}.whl"
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files.items():
            archive.writestr(name, data)
    return wheel


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--stubs", type=pathlib.Path, required=True)
    parser.add_argument("modules", type=pathlib.Path, nargs="+")
    args = parser.parse_args()
    project = pathlib.Path(__file__).resolve().parents[2]
    print(pack(args.out, project, args.modules, args.stubs))


if __name__ == "__main__":
    main()
