#!/usr/bin/env python3
"""
What a load costs in a modules folder of many files: gaugehost runs a scenario that loads the four
shipped gauges by their gauge names from a folder that holds them and FILLER other module files
(copies of a shipped module under other names, each a file the finder must walk), and the same
scenario without its loads. The difference, divided by the loads, is printed per load: the
instructions callgrind counts, the system calls strace counts (all of them, and the opens and
reads among them) and the module files opened.

    module_loads.py --gaugehost GAUGEHOST --modules DIST [--filler 200] [--work DIR]
                    [--valgrind VALGRIND] [--strace STRACE] [--label TEXT]

A figure is measured once: callgrind and strace count, they do not time, so one run is the figure.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

GAUGES = ["velmora.hdgro", "velmora.vor1obsro", "velmora.adfro", "velmora.timer"]


def make_folder(dist, folder, filler):
    suffix = ".gau" if any(name.endswith(".gau") for name in os.listdir(dist)) else ".so"
    modules = sorted(name for name in os.listdir(dist) if name.endswith(suffix))
    for name in modules:
        shutil.copy(os.path.join(dist, name), folder)
        face = name[: -len(suffix)] + ".bmp"
        if os.path.exists(os.path.join(dist, face)):
            shutil.copy(os.path.join(dist, face), folder)
    # Fillers named after no gauge: the finder walks each, and none is the file a gauge's name gives.
    source = os.path.join(dist, modules[0])
    for n in range(filler):
        shutil.copy(source, os.path.join(folder, "filler%04d%s" % (n, suffix)))


def scenario(folder, name, loads):
    path = os.path.join(folder, name)
    with open(path, "w", newline="\n") as out:
        out.write("".join("load %s\n" % gauge for gauge in (GAUGES if loads else [])) + "tick\n")
    return path


def instructions(args, folder, scenario_path):
    run = subprocess.run([args.valgrind, "--tool=callgrind", "--callgrind-out-file=" + os.devnull,
                          args.gaugehost, "--modules", folder, scenario_path],
                         capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    if not found:
        sys.exit("module_loads: callgrind gave no count:\n" + run.stderr)
    return int(found.group(1))


def system_calls(args, folder, scenario_path):
    trace = os.path.join(folder, "trace.txt")
    subprocess.run([args.strace, "-f", "-qq", "-o", trace, args.gaugehost, "--modules", folder, scenario_path],
                   capture_output=True)
    calls = opens = reads = modules = 0
    with open(trace) as lines:
        for line in lines:
            found = re.match(r"\d+\s+(\w+)\(", line)
            if not found:
                continue
            calls += 1
            name = found.group(1)
            if name in ("open", "openat"):
                opens += 1
                modules += bool(re.search(r'\.(so|gau)", ', line)) and folder in line
            elif name in ("read", "pread64"):
                reads += 1
    return calls, opens, reads, modules


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gaugehost", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--filler", type=int, default=200)
    parser.add_argument("--work", default="")
    parser.add_argument("--valgrind", default=shutil.which("valgrind") or "valgrind")
    parser.add_argument("--strace", default=shutil.which("strace") or "strace")
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="module_loads.")
    folder = os.path.join(work, "modules")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    make_folder(args.modules, folder, args.filler)
    with_loads = scenario(work, "loads.panel", True)
    without = scenario(work, "none.panel", False)
    loads = len(GAUGES)
    files = len([name for name in os.listdir(folder) if not name.endswith(".bmp")])
    spent = (instructions(args, folder, with_loads) - instructions(args, folder, without)) / loads
    counted = [(a - b) / loads for a, b in zip(system_calls(args, folder, with_loads),
                                               system_calls(args, folder, without))]
    label = (args.label + ": ") if args.label else ""
    print("%sper load, %d loads by gauge name in a folder of %d module files" % (label, loads, files))
    print("  %14.0f instructions" % spent)
    print("  %14.0f system calls, %.0f opens, %.0f reads" % tuple(counted[:3]))
    print("  %14.0f module files opened" % counted[3])
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
