#!/usr/bin/env python3
"""Checks the download for panel builders as one of them would use it.

    check_package.py ZIP NATIVE_BUILD_DIR WINEPREFIX

Unpacks the zip into an empty temporary folder and, from there, runs `wine gaugehost.exe check
panel/panel.cfg` and `wine gaugehost.exe render panel/panel.cfg`: both must succeed, check must print
what the native gaugehost prints for the same files, and the picture must be the native one pixel
for pixel outside the gauges' text boxes (the two builds draw text with different rasterisers).
The text boxes come from the gauges' own records, as `gaugehost inspect` prints them, placed by the
boxes `check` lists. Exits 1 with what differs.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

SCALE = "2"


def run(command, cwd, env=None):
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.exit("check_package: %s exited %d:\n%s%s" % (" ".join(command), done.returncode, done.stdout,
                                                          done.stderr))
    return done.stdout


def read_png(path):
    """Width, height and RGB rows of an 8-bit RGB or RGBA PNG, without interlacing."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("check_package: %s is not a PNG" % path)
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        sys.exit("check_package: %s: PNG of depth %d, colour type %d is not read here" % (path, depth, colour))
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        rows.append(bytes(line) if channels == 3 else bytes(b for i, b in enumerate(line) if i % 4 != 3))
    return width, height, rows


def text_boxes(native, modules, listing):
    """The text boxes of every gauge `check` lists, in picture pixels: (left, top, right, bottom)."""
    boxes = []
    faces = {}
    for match in re.finditer(r"^  gauge\d+ (\S+)!(\S+) at ([\d.]+), ([\d.]+): ([\d.]+) by ([\d.]+), scale .* of its "
                             r"(\d+) by (\d+) face$", listing, re.M):
        module, gauge = match.group(1), match.group(2)
        x, y, width, height, face_width, face_height = (float(v) for v in match.groups()[2:])
        if module not in faces:
            records = run([native, "--modules", modules, "inspect", gauge], os.getcwd())
            faces[module] = [tuple(int(v) for v in found) for found in re.findall(
                r"element \d+: string .*?\n(?:    .*\n)*?    position (-?\d+) (-?\d+)\n    size (\d+) (\d+)", records)]
        sx, sy = width / face_width * float(SCALE), height / face_height * float(SCALE)
        for (tx, ty, tw, th) in faces[module]:
            boxes.append((int(x * float(SCALE) + tx * sx), int(y * float(SCALE) + ty * sy),
                          int(x * float(SCALE) + (tx + tw) * sx + 0.999), int(y * float(SCALE) + (ty + th) * sy + 0.999)))
    if not boxes:
        sys.exit("check_package: no text boxes found in:\n" + listing)
    return boxes


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: check_package.py ZIP NATIVE_BUILD_DIR WINEPREFIX")
    package, build, prefix = (os.path.abspath(a) for a in sys.argv[1:])
    native = os.path.join(build, "dist", "gaugehost")
    modules = os.path.join(build, "dist")
    wine = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "unpacked")
        os.makedirs(folder)
        with zipfile.ZipFile(package) as archive:
            archive.extractall(folder)
        print("package: %s unpacked: %s" % (os.path.basename(package), " ".join(sorted(os.listdir(folder)))))

        checked = run(["wine", "gaugehost.exe", "check", "panel/panel.cfg"], folder, wine)
        expected = run([native, "check", "panel/panel.cfg", "--modules", modules], folder)
        if checked != expected:
            sys.exit("check_package: gaugehost.exe check prints\n%s\nthe native build\n%s" % (checked, expected))
        print("package: gaugehost.exe check panel/panel.cfg: " + checked.splitlines()[-1])

        run(["wine", "gaugehost.exe", "render", "panel/panel.cfg", "--scale", SCALE, "-o", "wine.png"], folder, wine)
        run([native, "render", "panel/panel.cfg", "--scale", SCALE, "--modules", modules, "-o", "native.png"], folder)
        width, height, got = read_png(os.path.join(folder, "wine.png"))
        want_width, want_height, want = read_png(os.path.join(folder, "native.png"))
        if (width, height) != (want_width, want_height):
            sys.exit("check_package: gaugehost.exe drew %d by %d, the native build %d by %d" %
                     (width, height, want_width, want_height))
        boxes = text_boxes(native, modules, checked)
        differing = []
        for y in range(height):
            for x in range(width):
                if got[y][3 * x:3 * x + 3] != want[y][3 * x:3 * x + 3] and \
                        not any(l <= x < r and t <= y < b for (l, t, r, b) in boxes):
                    differing.append((x, y))
        if differing:
            sys.exit("check_package: %d pixels outside the text boxes differ, the first at %s" %
                     (len(differing), differing[0]))
        print("package: gaugehost.exe render: %d by %d, the native picture outside %d text boxes" %
              (width, height, len(boxes)))


if __name__ == "__main__":
    main()
