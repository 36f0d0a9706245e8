"""Reads what Windows' loader and linker see in the cross-compiled files,
without a toolchain's own tools: the undefined symbols of a COFF object
(plain or /bigobj), and a PE image's exports, imports and time stamps."""

import struct

MACHINE_AMD64 = 0x8664
BIGOBJ_CLASS_ID = bytes.fromhex("c7a1bad1eebaa94baf20faf66aa4dcb8")
EXTERNAL = 2  # IMAGE_SYM_CLASS_EXTERNAL
PE32_PLUS = 0x20B
EXPORT_DIR, IMPORT_DIR, DEBUG_DIR, DELAY_IMPORT_DIR = 0, 1, 6, 13


class FormatError(ValueError):
    pass


def _cstring(data, offset):
    end = data.find(b"\0", offset)
    if end < 0:
        raise FormatError(f"unterminated name at {offset}")
    return data[offset:end].decode("ascii", errors="replace")


def undefined_symbols(data):
    """The names an object file needs from elsewhere (external, no section,
    not a common symbol)."""
    sig1, sig2 = struct.unpack_from("<HH", data, 0)
    if sig1 == 0 and sig2 == 0xFFFF and data[12:28] == BIGOBJ_CLASS_ID:
        symbols_at, count = struct.unpack_from("<II", data, 48)
        record, section_format = 20, "<i"
    else:
        symbols_at, count = struct.unpack_from("<II", data, 8)
        record, section_format = 18, "<h"
    strings_at = symbols_at + count * record
    names = set()
    i = 0
    while i < count:
        at = symbols_at + i * record
        raw = data[at:at + 8]
        value = struct.unpack_from("<I", data, at + 8)[0]
        section = struct.unpack_from(section_format, data, at + 12)[0]
        storage, aux = data[at + record - 2], data[at + record - 1]
        if storage == EXTERNAL and section == 0 and value == 0:
            if raw[:4] == b"\0\0\0\0":
                names.add(_cstring(data, strings_at + struct.unpack_from("<I", raw, 4)[0]))
            else:
                names.add(raw.rstrip(b"\0").decode("ascii", errors="replace"))
        i += 1 + aux
    return names


class Image:
    """A PE32+ image: its sections, data directories and time stamps."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise FormatError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise FormatError("no PE signature")
        machine, sections, self.timestamp, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        if machine != MACHINE_AMD64:
            raise FormatError(f"machine {machine:#x}, not x86-64")
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != PE32_PLUS:
            raise FormatError("not a 64-bit (PE32+) image")
        self.checksum = struct.unpack_from("<I", data, optional + 64)[0]
        directories = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(directories)]
        self.sections = []
        for i in range(sections):
            at = optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("ascii", errors="replace")
            size, rva, raw_size, raw_at = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, rva, max(size, raw_size), raw_at))

    def offset(self, rva):
        for _, start, size, raw_at in self.sections:
            if start <= rva < start + size:
                return raw_at + rva - start
        raise FormatError(f"address {rva:#x} is in no section")

    def directory(self, index):
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return (rva, size) if rva else None

    def exports(self):
        """Every exported name, and the count of exports in all (ordinals
        without a name count too)."""
        found = self.directory(EXPORT_DIR)
        if not found:
            return [], 0
        at = self.offset(found[0])
        functions, names, _, names_rva = struct.unpack_from("<IIII", self.data, at + 20)
        names_at = self.offset(names_rva) if names else 0
        return [_cstring(self.data, self.offset(struct.unpack_from("<I", self.data, names_at + 4 * i)[0]))
                for i in range(names)], functions

    def export_timestamp(self):
        found = self.directory(EXPORT_DIR)
        return struct.unpack_from("<I", self.data, self.offset(found[0]) + 4)[0] if found else 0

    def imports(self):
        """The DLLs the loader must find, in the image's order."""
        found = self.directory(IMPORT_DIR)
        dlls = []
        if found:
            at = self.offset(found[0])
            while True:
                lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, at)
                if not (lookup or name or thunks):
                    break
                dlls.append(_cstring(self.data, self.offset(name)))
                at += 20
        return dlls

    def delay_imports(self):
        found = self.directory(DELAY_IMPORT_DIR)
        dlls = []
        if found:
            at = self.offset(found[0])
            while True:
                fields = struct.unpack_from("<IIIIIIII", self.data, at)
                if not any(fields):
                    break
                dlls.append(_cstring(self.data, self.offset(fields[1])))
                at += 32
        return dlls

    def debug_timestamps(self):
        """The time stamp of each debug directory entry."""
        found = self.directory(DEBUG_DIR)
        if not found:
            return []
        at, size = self.offset(found[0]), found[1]
        return [struct.unpack_from("<I", self.data, at + 28 * i + 4)[0] for i in range(size // 28)]
