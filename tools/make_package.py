#!/usr/bin/env python3
"""Makes the download for panel builders, velmora-gauges-VERSION.zip, from a Windows build.

    make_package.py SOURCE_DIR WINDOWS_BUILD_DIR OUT_DIR

The zip holds the shipped .gau files (from the build's gauge registry), gaugehost.exe, the example
panel folder, README.txt, LICENSE.txt and edit-panel.cmd, the text files with Windows line endings. Its bytes are
the same on every build of the same sources: the entries are in a fixed order with a fixed time
stamp and fixed permissions, and nothing of the machine or the time of the build goes in. The
version is the ProductVersion of the modules' version resource. Prints the zip's path.
"""

import os
import re
import sys
import zipfile

# 1998-01-01 00:00:00, the year of the gauge format; a zip's time stamps start in 1980.
STAMP = (1998, 1, 1, 0, 0, 0)
# Regular files, read and write for the owner, read for the others, as stored by a Unix zip.
FILE_MODE = 0o100644
NAME = "velmora-gauges"


def read(path):
    with open(path, "rb") as file:
        return file.read()


def windows_lines(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def version(source):
    found = re.search(rb'VALUE "ProductVersion", "([0-9.]+)"', read(os.path.join(source, "frame", "version.rc")))
    if not found:
        sys.exit("make_package: no ProductVersion in frame/version.rc")
    return found.group(1).decode()


def shipped_modules(build):
    """The modules the registry marks as shipped, in name order."""
    modules = []
    with open(os.path.join(build, "generated", "gauge_registry.txt"), encoding="utf-8") as registry:
        for line in registry:
            fields = line.split()
            if len(fields) == 6 and fields[5] == "true":
                modules.append(fields[0])
    return sorted(modules)


def readme(source, release):
    text = read(os.path.join(source, "tools", "package", "README.txt")).replace(b"@VERSION@", release.encode())
    lines = text.split(b"\n")
    lines[1] = b"=" * len(lines[0])
    return windows_lines(b"\n".join(lines))


def entries(source, build, release):
    """(name in the zip, bytes), in the order they are stored."""
    dist = os.path.join(build, "dist")
    panel = os.path.join(source, "examples", "panel")
    out = [
        ("README.txt", readme(source, release)),
        ("LICENSE.txt", windows_lines(read(os.path.join(source, "LICENSE.txt")))),
        ("edit-panel.cmd", windows_lines(read(os.path.join(source, "tools", "package", "edit-panel.cmd")))),
        ("gaugehost.exe", read(os.path.join(dist, "gaugehost.exe"))),
    ]
    out += [(module + ".gau", read(os.path.join(dist, module + ".gau"))) for module in shipped_modules(build)]
    out += [("panel/" + name, read(os.path.join(panel, name))) for name in ("panel.cfg", "panel.bmp")]
    return out


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: make_package.py SOURCE_DIR WINDOWS_BUILD_DIR OUT_DIR")
    source, build, out_dir = sys.argv[1:]
    release = version(source)
    os.makedirs(out_dir, exist_ok=True)
    path = os.path.join(out_dir, "%s-%s.zip" % (NAME, release))
    partial = path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in entries(source, build, release):
            info = zipfile.ZipInfo(name, date_time=STAMP)
            info.create_system = 3
            info.external_attr = FILE_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    os.replace(partial, path)
    print(path)


if __name__ == "__main__":
    main()
