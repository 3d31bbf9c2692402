#!/usr/bin/env python3
"""The build's reader of a face bitmap's size (velmora_bitmap_size in cmake/GaugeModule.cmake), run
by CMake in script mode on small bitmaps written here: each row a file, and the size read or the
words the configure step stops with.

    face_size_test.py --cmake CMAKE --module-file GaugeModule.cmake --work DIR
"""
import argparse
import inspect
import os
import shutil
import struct
import subprocess
import sys


def bitmap(width, height, info_size=40, signature=b"BM"):
    """The two headers of an uncompressed bitmap and no pixels."""
    return (signature + struct.pack("<IHHI", 54, 0, 0, 54) + struct.pack("<Iii", info_size, width, height)
            + bytes(28))


class Row:
    """A face file (None: none at all) and the size read from it, or the words of the refusal."""

    def __init__(self, contents, size=None, refusal=None):
        self.line = inspect.currentframe().f_back.f_lineno
        self.contents = contents
        self.size = size
        self.refusal = refusal


ROWS = [
    Row(bitmap(61, 45), size="61x45"),
    Row(bitmap(70000, 1), size="70000x1"),  # wider than 16 bits
    Row(bitmap(32, -16), refusal="has a height that is not a positive number of pixels"),  # top-down
    Row(bitmap(0, 16), refusal="has a width that is not a positive number of pixels"),
    Row(bitmap(-1, 16), refusal="has a width that is not a positive number of pixels"),
    Row(bitmap(32, 16, info_size=12), refusal="is not a bitmap with a 40-byte header"),  # a core header
    Row(bitmap(32, 16, signature=b"MB"), refusal="is not a bitmap with a 40-byte header"),
    Row(bitmap(32, 16)[:25], refusal="is not a bitmap with a 40-byte header"),  # cut inside the height
    Row(b"", refusal="is not a bitmap with a 40-byte header"),
    Row(None, refusal="does not exist"),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--module-file", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    script = os.path.join(args.work, "size.cmake")
    with open(script, "w", encoding="utf-8") as out:
        out.write(f'include("{args.module_file}")\n'
                  'velmora_bitmap_size("${FACE}" width height "add_gauge_module(velmora.face)")\n'
                  'message("${width}x${height}")\n')
    failures = 0
    for row in ROWS:
        face = os.path.join(args.work, f"face{row.line}.bmp")
        if row.contents is not None:
            with open(face, "wb") as out:
                out.write(row.contents)
        run = subprocess.run([args.cmake, f"-DFACE={face}", "-P", script], capture_output=True, text=True)
        said = " ".join((run.stdout + run.stderr).split())
        if row.size:
            holds = run.returncode == 0 and said == row.size
        else:
            holds = run.returncode != 0 and f"add_gauge_module(velmora.face): {face} {row.refusal}" in said
        if not holds:
            wanted = row.size or row.refusal
            print(f"{__file__}:{row.line}: expected {wanted!r}, exit {run.returncode}: {said}")
            failures += 1
    shutil.rmtree(args.work, ignore_errors=True)
    print(f"face sizes: {len(ROWS) - failures} of {len(ROWS)} rows as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
