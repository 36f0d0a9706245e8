"""The Windows build's own tools: which C API names are data in the import
library, what an object file needs from python312.dll, and what a .pyd
exports and imports as Windows' loader reads it.

A data symbol listed as a function in the .def file would link, and then
read the DLL's code where the data should be; a misread import table would
pass a module that needs a DLL the user's machine lacks."""

import importlib.util
import pathlib
import struct
import sys

import pytest

from conftest import ROOT

sys.path.insert(0, str(ROOT / "cmake" / "windows"))  # check_pe and import_library import pe


def load(name):
    spec = importlib.util.spec_from_file_location(name, ROOT / "cmake" / "windows" / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


pe = load("pe")
check_pe = load("check_pe")

HEADER = """\
PyAPI_DATA(PyTypeObject) PyLong_Type;
PyAPI_DATA(PyObject *) PyExc_TypeError;
PyAPI_DATA(struct _longobject) _Py_FalseStruct;
Py_DEPRECATED(3.12) PyAPI_DATA(int) Py_DebugFlag;
PyAPI_DATA(const unsigned long) Py_Version;
PyAPI_DATA(int) (*PyOS_InputHook)(void);
PyAPI_DATA(char) *(*PyOS_ReadlineFunctionPointer)(FILE *, FILE *, const char *);
PyAPI_DATA(PyObject *)
    PyExc_Split;
PyAPI_FUNC(PyObject *) PyLong_FromLong(long);
PyAPI_FUNC(int) (PyList_SetItem)(PyObject *, Py_ssize_t, PyObject *);
#define PyAPI_DATA(RTYPE) extern RTYPE
"""


def test_data_names_are_what_the_headers_declare_as_data(tmp_path):
    (tmp_path / "cpython").mkdir()
    (tmp_path / "cpython" / "api.h").write_text(HEADER)
    (tmp_path / "notes.txt").write_text("PyAPI_DATA(int) NotAHeader;")
    assert load("import_library").data_names(tmp_path) == {
        "PyLong_Type", "PyExc_TypeError", "_Py_FalseStruct", "Py_DebugFlag", "Py_Version", "PyOS_InputHook",
        "PyOS_ReadlineFunctionPointer", "PyExc_Split",
    }


# ---- A COFF object as compilers write it: (name, value, section, class, aux records).
SYMBOLS = [
    (".text", 0, 1, 3, 1),                        # a section symbol with an aux record
    ("PyInit_Twin_Tier", 0, 1, 2, 0),             # defined here
    ("__imp_PyLong_FromLong", 0, 0, 2, 0),        # needed, a long name in the string table
    ("memcpy", 0, 0, 2, 0),                       # needed, a short name
    ("common_buffer", 64, 0, 2, 0),               # a common symbol: defined by its size
    ("local_helper", 0, 0, 3, 0),                 # static, not needed from elsewhere
]


def coff_object(bigobj):
    record = 20 if bigobj else 18
    strings = b""
    table = b""
    for name, value, section, storage, aux in SYMBOLS:
        raw = name.encode()
        if len(raw) > 8:
            field = struct.pack("<II", 0, 4 + len(strings))
            strings += raw + b"\0"
        else:
            field = raw.ljust(8, b"\0")
        table += field + struct.pack("<I", value) + struct.pack("<i" if bigobj else "<h", section)
        table += struct.pack("<HBB", 0x20, storage, aux) + b"\xee" * (record * aux)
    count = len(table) // record
    if bigobj:
        header = struct.pack("<HHHHI16sIIIIIII", 0, 0xFFFF, 2, pe.MACHINE_AMD64, 0, pe.BIGOBJ_CLASS_ID, 0, 0, 0,
                             0, 1, 56, count)
    else:
        header = struct.pack("<HHIIIHH", pe.MACHINE_AMD64, 1, 0, 20, count, 0, 0)
    return header + table + struct.pack("<I", 4 + len(strings)) + strings


@pytest.mark.parametrize("bigobj", [False, True], ids=["plain", "bigobj"])
def test_an_objects_needs_are_its_undefined_external_symbols(bigobj):
    assert pe.undefined_symbols(coff_object(bigobj)) == {"__imp_PyLong_FromLong", "memcpy"}


# ---- A PE32+ DLL: one section holding the export and import directories.
SECTION_RVA = 0x1000


def pe_image(exports, dlls, unnamed_exports=0):
    body = bytearray()

    def put(data):
        body.extend(data)
        return SECTION_RVA + len(body) - len(data)

    def string(text):
        return put(text.encode() + b"\0")

    names_at = put(b"".join(struct.pack("<I", string(name)) for name in exports))
    export_dir = put(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, string("x.pyd"), 1, len(exports) + unnamed_exports,
                                 len(exports), 0, names_at, 0))
    descriptors = b"".join(struct.pack("<IIIII", 0, 0, 0, string(dll), 0) for dll in dlls)
    import_dir = put(descriptors + b"\0" * 20)

    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, pe.PE32_PLUS)
    struct.pack_into("<I", optional, 108, 16)  # data directories
    struct.pack_into("<IIII", optional, 112, export_dir, 40, import_dir, len(descriptors) + 20)
    section = b".rdata\0\0" + struct.pack("<IIII", len(body), SECTION_RVA, len(body), 0x400) + b"\0" * 16
    head = bytearray(0x80)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, 0x80)
    head += b"PE\0\0" + struct.pack("<HHIIIHH", pe.MACHINE_AMD64, 1, 0x1234ABCD, 0, 0, len(optional), 0x2022)
    head += optional + section
    # The section's bytes start at 0x400 in the file, at SECTION_RVA in memory.
    return bytes(head.ljust(0x400, b"\0") + body)


UCRT = ["api-ms-win-crt-runtime-l1-1-0.dll", "api-ms-win-crt-heap-l1-1-0.dll"]
SHIPPABLE = ["python312.dll", "KERNEL32.dll", *UCRT]


def test_a_dlls_exports_and_imports_are_read_as_the_loader_reads_them():
    image = pe.Image(pe_image(["PyInit_Twin_Tier"], SHIPPABLE))
    assert image.exports() == (["PyInit_Twin_Tier"], 1)
    assert image.imports() == SHIPPABLE
    assert image.timestamp == 0x1234ABCD and image.delay_imports() == []


@pytest.mark.parametrize(("exports", "unnamed", "dlls", "check_build", "fault"), [
    (["PyInit_Twin_Tier"], 0, SHIPPABLE, False, None),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "msvcrt.dll"], True, None),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "msvcrt.dll"], False, "msvcrt.dll, which is not"),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "libstdc++-6.dll"], True, "C++ runtime DLL libstdc++-6.dll"),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "libgcc_s_seh-1.dll"], False, "C++ runtime DLL libgcc_s_seh-1.dll"),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "libwinpthread-1.dll"], False, "C++ runtime DLL libwinpthread"),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "VCRUNTIME140.dll"], False, "C++ runtime DLL VCRUNTIME140.dll"),
    (["PyInit_Twin_Tier"], 0, [*SHIPPABLE, "USER32.dll"], False, "USER32.dll, which is not"),
    (["PyInit_Twin_Tier"], 0, ["KERNEL32.dll", *UCRT], False, "does not import python312.dll"),
    (["PyInit_Twin_Tier", "helper"], 0, SHIPPABLE, False, "exports ['PyInit_Twin_Tier', 'helper']"),
    (["PyInit_Twin_Tier"], 1, SHIPPABLE, False, "(2 in all)"),
    (["PyInit_Twin_Tier_Odds"], 0, SHIPPABLE, False, "not PyInit_Twin_Tier alone"),
], ids=["shipped", "check build's msvcrt", "msvcrt shipped", "libstdc++", "libgcc", "winpthread", "vcruntime",
        "user32", "no python312", "an extra export", "an export by ordinal", "another module's init"])
def test_a_shipped_module_needs_only_what_every_windows_has(exports, unnamed, dlls, check_build, fault):
    image = pe.Image(pe_image(exports, dlls, unnamed))
    found = check_pe.problems(pathlib.Path("Twin_Tier.pyd"), image, check_build)
    if fault is None:
        assert found == []
    else:
        assert len(found) == 1 and fault in found[0], found


@pytest.mark.parametrize("data", [b"\x7fELF" + b"\0" * 200, b"MZ" + b"\0" * 10], ids=["ELF", "cut short"])
def test_the_check_fails_on_a_file_that_is_no_windows_dll(tmp_path, capsys, data):
    (tmp_path / "Twin_Tier.pyd").write_bytes(data)
    (tmp_path / "Option_Grafter.pyd").write_bytes(pe_image(["PyInit_Option_Grafter"], SHIPPABLE))
    assert check_pe.main([str(tmp_path / "Twin_Tier.pyd"), str(tmp_path / "Option_Grafter.pyd")]) == 1
    out, err = capsys.readouterr()
    assert "Twin_Tier.pyd is not a 64-bit Windows DLL" in err
    assert "Option_Grafter.pyd:" in out and "exports PyInit_Option_Grafter" in out
