"""Packs the cross-compiled .pyd files and the stub packages as the
cp312-win_amd64 wheel a Windows user installs (bin/dist).

    pack_wheel.py --out DIR --stubs STUBS_DIR MODULE.pyd...

The same inputs give the same bytes: entries in a fixed order, each with the
time of SOURCE_DATE_EPOCH (bin/dist sets it to the commit's time; 1980-01-01
without it) and the same permissions. Prints the wheel's path."""

import argparse
import base64
import hashlib
import os
import pathlib
import time
import tomllib
import zipfile

TAG = "cp312-cp312-win_amd64"
ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip entry holds


def entry_time():
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    return time.gmtime(epoch)[:6]


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def pack(out, project, modules, stubs):
    meta = tomllib.loads((project / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    dist = meta["name"].replace("-", "_")
    version = meta["version"]
    info = f"{dist}-{version}.dist-info"
    if any(module.name.startswith("_twin_tier_probe") for module in modules):
        raise SystemExit("pack_wheel: the tests' probe module is never shipped")
    files = {module.name: module.read_bytes() for module in sorted(modules, key=lambda m: m.name)}
    for stub in sorted(stubs.glob("*-stubs")):
        for path in sorted(p for p in stub.rglob("*") if p.is_file() and "__pycache__" not in p.parts):
            files[path.relative_to(stubs).as_posix()] = path.read_bytes()
    metadata = ["Metadata-Version: 2.1", f"Name: {meta['name']}", f"Version: {version}",
                f"Summary: {meta['description']}", f"Requires-Python: {meta['requires-python']}"]
    metadata += [f"Classifier: {c}" for c in meta.get("classifiers", [])]
    for extra, requirements in meta.get("optional-dependencies", {}).items():
        metadata.append(f"Provides-Extra: {extra}")
        metadata += [f'Requires-Dist: {r}; extra == "{extra}"' for r in requirements]
    files[f"{info}/METADATA"] = ("\n".join(metadata) + "\n").encode()
    files[f"{info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: twin-tier pack_wheel\nRoot-Is-Purelib: false\nTag: {TAG}\n").encode()
    record = [record_line(name, data) for name, data in files.items()] + [f"{info}/RECORD,,"]
    files[f"{info}/RECORD"] = ("\n".join(record) + "\n").encode()
    out.mkdir(parents=True, exist_ok=True)
    wheel = out / f"{dist}-{version}-{TAG}.whl"
    stamp = entry_time()
    with zipfile.ZipFile(wheel, "w") as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o644 << 16
            entry.create_system = 3  # Unix, whatever packs it, so the attributes read the same
            archive.writestr(entry, data, compresslevel=9)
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
