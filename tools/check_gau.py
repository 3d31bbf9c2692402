#!/usr/bin/python3
"""Checks built .gau files with an independent PE reader (pefile): a 32-bit i386 DLL exporting
exactly ImportTable (1) and Linkage (2) under the file's own name, importing only KERNEL32, USER32
and msvcrt, carrying bitmap 4096 in US English and the version resource, within its size budget.

usage: check_gau.py FILE.gau[=BUDGET_KIB] ...
"""
import os
import struct
import sys

import pefile

ALLOWED_IMPORTS = {"KERNEL32.DLL", "USER32.DLL", "MSVCRT.DLL"}
RT_BITMAP = 2


def check(path, budget_kib):
    problems = []
    name = os.path.basename(path)
    size = os.path.getsize(path)
    if size > budget_kib * 1024:
        problems.append(f"{size} bytes, over its {budget_kib} KiB budget")
    pe = pefile.PE(path)
    if pe.FILE_HEADER.Machine != 0x14C:
        problems.append(f"machine {pe.FILE_HEADER.Machine:#x}, not i386")
    if not pe.is_dll():
        problems.append("not a DLL")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        problems.append("has a time stamp")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        problems.append("no export directory")
    else:
        if exports.name.decode() != name:
            problems.append(f"export directory named {exports.name.decode()!r}")
        found = {(s.name.decode() if s.name else None, s.ordinal) for s in exports.symbols}
        if found != {("ImportTable", 1), ("Linkage", 2)}:
            problems.append(f"exports {sorted(found, key=str)}")

    imported = {entry.dll.decode().upper() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if not imported <= ALLOWED_IMPORTS:
        problems.append(f"imports {sorted(imported - ALLOWED_IMPORTS)}")

    bitmap = None
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_BITMAP:
            continue
        for entry in kind.directory.entries:
            if entry.id != 4096:
                continue
            for language in entry.directory.entries:
                if language.id == 1033:
                    data = language.data.struct
                    bitmap = pe.get_data(data.OffsetToData, data.Size)
    if bitmap is None:
        problems.append("no bitmap 4096 in language 1033")
    else:
        width, height, planes, bits, compression = struct.unpack_from("<iiHHI", bitmap, 4)
        print(f"{name}: bitmap {width}x{height}, {bits} bits, {size} bytes")

    versions = {}
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                if table.LangID.decode().lower() == "040904b0":
                    versions.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in {"FileDescription": "Flight Simulator 98 Gauge", "FileVersion": "1.0.0",
                       "ProductVersion": "1.0.0"}.items():
        if versions.get(key) != value:
            problems.append(f"version string {key} is {versions.get(key)!r}")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    if fixed is None or (fixed.FileVersionMS, fixed.FileVersionLS, fixed.FileOS, fixed.FileType) != (
            0x10000, 0, 0x10004, 1):
        problems.append("fixed version information is not 1.0.0.0 for VOS_DOS_WINDOWS32, VFT_APP")

    for problem in problems:
        print(f"{name}: {problem}")
    return not problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip())
        return 2
    ok = True
    for arg in argv[1:]:
        path, _, budget = arg.partition("=")
        ok &= check(path, int(budget or 16))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
