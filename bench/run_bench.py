#!/usr/bin/env python3
"""
The benchmark run behind `cmake --build <build> --target bench`: instruction counts per call under
callgrind (all work, and module code alone), Google Benchmark times per call (medians), the host's
cycles over every shipped gauge (through gaugehost and through the host library, timed and counted)
and the .gau sizes against their budgets, printed as one table. The gauges, their modules and
budgets are the build's gauge registry.

Exits non-zero when an instruction count has grown by more than 10 % over the baseline, when a
count target is missed or a .gau is over its budget. With --write-baseline it writes the counts
of this run as the new baseline first, and reports the rest without failing.
"""

import argparse
import collections
import json
import os
import re
import subprocess
import sys
import statistics
import tempfile
import time

CALLS = 10000           # calls counted per path
REPETITIONS = 9         # Google Benchmark runs per path; the median is shown
GROWTH_ALLOWED = 0.10   # over the baseline
FORMATTER = "wsprintfA"  # the system's formatter; natively it sits in the module object

# Instructions of module code per call, by kind of path.
TARGETS = (("held", 12), ("due", 60), ("timer", 100))


def target_of(path):
    for word, limit in TARGETS:
        if word in path:
            return limit
    return None


def parse_callgrind(out_file):
    """Exclusive Ir per (object, function), and inclusive Ir and call counts per called function."""
    names = {}
    exclusive = collections.Counter()
    inclusive = collections.Counter()
    calls = collections.Counter()
    ob = fn = None
    cob = cfn = None
    pending_calls = None
    positions = 1

    def name(kind, value):
        # Names are compressed: "(id) name" defines an id, "(id)" reuses it; ids are per kind.
        found = re.match(r"\((\d+)\)(?: (.*))?$", value)
        if not found:
            return value
        key = (kind, found.group(1))
        if found.group(2) is not None:
            names[key] = found.group(2)
        return names[key]

    with open(out_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            if not line:
                continue
            if line[0].isdigit() or line[0] in "+-*":
                fields = line.split()
                cost = int(fields[positions]) if len(fields) > positions else 0
                if pending_calls is not None:
                    callee = (cob or ob, cfn)
                    inclusive[callee] += cost
                    calls[callee] += pending_calls
                    pending_calls = None
                    cob = None
                else:
                    exclusive[(ob, fn)] += cost
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = name("ob", value)
            elif key == "fn":
                fn = name("fn", value)
            elif key == "cob":
                cob = name("ob", value)
            elif key == "cfn":
                cfn = name("fn", value)
            elif key in ("fl", "fi", "fe", "cfi", "cfl"):
                name("fl", value)
            elif key == "calls":
                pending_calls = int(value.split()[0])
            elif key == "positions":
                positions = len(value.split())
    return exclusive, inclusive, calls


def is_module_code(function):
    """Everything in the module object but the formatter and the linker's stubs in front of libc."""
    return function != FORMATTER and not function.endswith("@plt") and not function.startswith("0x")


def count_path(args, path, scratch):
    out_file = os.path.join(scratch, re.sub(r"[^a-z0-9]+", "_", path) + ".callgrind")
    command = [args.valgrind, "--tool=callgrind", "--collect-atstart=no", "--dump-instr=no",
               "--callgrind-out-file=" + out_file,
               args.count, path, str(CALLS), args.modules, args.floor]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: counting \"{path}\" failed:\n{run.stderr}")
    symbol = re.search(r"^symbol=(\S+)$", run.stdout, re.M).group(1)
    exclusive, inclusive, calls = parse_callgrind(out_file)

    matches = [key for key in inclusive if key[1] == symbol]
    if len(matches) != 1 or calls[matches[0]] != CALLS:
        sys.exit(f"bench: \"{path}\": expected {CALLS} counted calls of {symbol}, found "
                 f"{[(key, calls[key]) for key in matches]}")
    module_object = matches[0][0]
    all_work = inclusive[matches[0]] / CALLS
    module_code = sum(cost for (ob, fn), cost in exclusive.items()
                      if ob == module_object and is_module_code(fn)) / CALLS
    return all_work, module_code


def read_registry(file):
    """The shipped gauges of the registry, in its order: (module, gauge, budget in KiB)."""
    gauges = []
    with open(file, encoding="utf-8") as lines:
        for line in lines:
            fields = line.split()
            if len(fields) == 6 and fields[5] == "true":
                gauges.append((fields[0], fields[1], int(fields[4])))
    return gauges


ALLOCATORS = ("malloc", "calloc", "realloc", "aligned_alloc", "posix_memalign", "memalign")


def callgrind_totals(out_file):
    """The instructions a callgrind run collected in all, and the calls to an allocator among them."""
    total = None
    with open(out_file, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            if line.startswith(("totals:", "summary:")):
                total = int(line.split()[1])
    if total is None:
        sys.exit(f"bench: no totals in {out_file}")
    _, _, calls = parse_callgrind(out_file)
    allocations = sum(count for (_, function), count in calls.items()
                      if function in ALLOCATORS or function.startswith("operator new"))
    return total, allocations


def time_paths(args, scratch):
    """Median nanoseconds per iteration of every benchmark, by name."""
    out_file = os.path.join(scratch, "times.json")
    command = [args.time, args.modules, args.floor,
               f"--benchmark_repetitions={REPETITIONS}", "--benchmark_report_aggregates_only=true",
               "--benchmark_min_time=0.1", "--benchmark_out_format=json", "--benchmark_out=" + out_file]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: timing failed:\n{run.stdout}{run.stderr}")
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    medians = {}
    with open(out_file, encoding="utf-8") as data:
        for entry in json.load(data)["benchmarks"]:
            if entry.get("error_occurred"):
                sys.exit(f"bench: {entry['run_name']}: {entry.get('error_message')}")
            if entry.get("aggregate_name") == "median":
                medians[entry["run_name"]] = entry["real_time"] * scale[entry["time_unit"]]
    return medians


# gaugehost's runs are told apart by the ticks on each of their tick lines: a run of LINES lines of
# one tick is taken from a run of as many lines of TICKS_A_LINE + 1, which leaves the cycles alone,
# without start-up, reading or the per-line work.
GAUGEHOST_LINES = 1000
GAUGEHOST_TICKS_A_LINE = 1000  # 1000 lines of 1000: the cycles of the long gaugehost run
GAUGEHOST_TICKS = GAUGEHOST_LINES * GAUGEHOST_TICKS_A_LINE
GAUGEHOST_RUNS = 5
COUNTED_CYCLES = 10000  # cycles counted by callgrind, through gaugehost and through the library
COUNTED_LINES = 10


def write_scenario(args, scratch, lines, ticks_a_line):
    """The panel of the host cycles as the library builds it (bench_count prints it), then ticks."""
    # Names of one length, so that the runs compared differ in their ticks alone.
    scenario = os.path.join(scratch, f"ticks{lines:07d}x{ticks_a_line:07d}.panel")
    panel = subprocess.run([args.count, "--panel-scenario"], capture_output=True, text=True,
                           check=True).stdout
    with open(scenario, "w", encoding="utf-8") as out:
        out.write(panel)
        out.write(f"tick {ticks_a_line}\n" * lines)
    return scenario


def run_gaugehost(args, scenario, wrapper=()):
    run = subprocess.run([*wrapper, args.gaugehost, "--modules", args.modules, scenario],
                         capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: gaugehost failed:\n{run.stdout}{run.stderr}")


def gaugehost_rate(args, scratch):
    """gaugehost's cycles per second: the long run less the run of one tick a line."""
    seconds = {}
    for ticks_a_line in (1, GAUGEHOST_TICKS_A_LINE + 1):
        scenario = write_scenario(args, scratch, GAUGEHOST_LINES, ticks_a_line)
        runs = []
        for _ in range(GAUGEHOST_RUNS):
            started = time.perf_counter()
            run_gaugehost(args, scenario)
            runs.append(time.perf_counter() - started)
        seconds[ticks_a_line] = statistics.median(runs)
    return GAUGEHOST_TICKS / (seconds[GAUGEHOST_TICKS_A_LINE + 1] - seconds[1])


def gaugehost_counts(args, scratch):
    """gaugehost's instructions and allocations per cycle, from two runs as for its rate."""
    totals = []
    for ticks_a_line in (1, COUNTED_CYCLES // COUNTED_LINES + 1):
        out_file = os.path.join(scratch, f"gaugehost{ticks_a_line}.callgrind")
        run_gaugehost(args, write_scenario(args, scratch, COUNTED_LINES, ticks_a_line),
                      [args.valgrind, "--tool=callgrind", "--dump-instr=no",
                       "--callgrind-out-file=" + out_file])
        totals.append(callgrind_totals(out_file))
    (one, one_allocations), (many, many_allocations) = totals
    return (many - one) / COUNTED_CYCLES, (many_allocations - one_allocations) / COUNTED_CYCLES


def library_counts(args, scratch):
    """The host library's instructions and allocations per tick of the same panel."""
    out_file = os.path.join(scratch, "cycles.callgrind")
    command = [args.valgrind, "--tool=callgrind", "--collect-atstart=no", "--dump-instr=no",
               "--callgrind-out-file=" + out_file,
               args.count, "--cycles", str(COUNTED_CYCLES), args.modules]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"bench: counting the host cycles failed:\n{run.stderr}")
    total, allocations = callgrind_totals(out_file)
    return total / COUNTED_CYCLES, allocations / COUNTED_CYCLES


def gau_files(args, modules):
    """The .gau file of each module: from --gau-dir, or built for the purpose in --windows-build."""
    folder = args.gau_dir
    if not folder:
        build = args.windows_build
        steps = []
        if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            steps.append(["cmake", "-S", args.source, "-B", build, "-G", "Ninja",
                          "-DCMAKE_BUILD_TYPE=Release", "--toolchain", args.toolchain])
        steps.append(["cmake", "--build", build, "-j", "8", "--target", *modules])
        for step in steps:
            run = subprocess.run(step, capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit(f"bench: building the .gau files failed:\n{run.stdout}{run.stderr}")
        folder = os.path.join(build, "dist")
    return {module: os.path.join(folder, module + ".gau") for module in modules}


def read_baseline(file):
    baseline = {}
    if not os.path.exists(file):
        return baseline
    with open(file, encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("#") or not line.strip():
                continue
            path, all_work, module_code = re.split(r"\s{2,}", line.strip())
            baseline[path] = (float(all_work), float(module_code))
    return baseline


def write_baseline(file, counts):
    with open(file, "w", encoding="utf-8") as out:
        out.write("# Instructions per call, native x86-64 Release build, counted by callgrind over\n"
                  f"# {CALLS} calls: all work, then module code alone. The benchmark fails when a\n"
                  "# count grows by more than 10 %; `cmake --build <build> --target bench_baseline`\n"
                  "# rewrites this file.\n")
        width = max(len(path) for path in counts) + 2
        out.write(f"{'# path':<{width}}{'all work':>10}  {'module code':>11}\n")
        for path, (all_work, module_code) in counts.items():
            out.write(f"{path:<{width}}{all_work:>10.1f}  {module_code:>11.1f}\n")


def growth(now, before):
    return (now - before) / before if before else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    for option in ("count", "time", "floor", "modules", "valgrind", "baseline", "build-type",
                   "source", "windows-build", "toolchain", "gau-dir", "gaugehost", "registry"):
        parser.add_argument("--" + option, default="")
    parser.add_argument("--write-baseline", action="store_true")
    args = parser.parse_args()

    problems = []
    if args.build_type != "Release":
        problems.append(f"the counts hold for a Release build, this one is \"{args.build_type or 'none'}\"")

    paths = subprocess.run([args.count, "--list"], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    gauges = read_registry(args.registry)
    budgets = {module: budget for module, _, budget in gauges}

    with tempfile.TemporaryDirectory(prefix="velmora-bench-") as scratch:
        counts = {path: count_path(args, path, scratch) for path in paths}
        times = time_paths(args, scratch)
        rate = gaugehost_rate(args, scratch) if args.gaugehost else None
        host_counts = gaugehost_counts(args, scratch) if args.gaugehost else None
        library_cycle = library_counts(args, scratch)
    files = gau_files(args, list(budgets))

    if args.write_baseline:
        write_baseline(args.baseline, counts)
        print(f"bench: baseline written to {args.baseline}")
    baseline = read_baseline(args.baseline)

    rule = "-" * 100
    print(rule)
    print(f"Per call: instructions counted by callgrind over {CALLS} calls (all work; module code alone, without")
    print(f"host operations and {FORMATTER}); nanoseconds the median of {REPETITIONS} Google Benchmark runs.")
    print(rule)
    print(f"{'path':<22}{'all work':>10}{'module code':>13}  {'target':<16}{'baseline':>10}{'change':>9}"
          f"{'ns/call':>10}")
    for path, (all_work, module_code) in counts.items():
        limit = target_of(path)
        if path == paths[0]:
            verdict = "floor"
        elif module_code <= limit:
            verdict = f"<= {limit} holds"
        else:
            verdict = f"<= {limit} MISSED"
            problems.append(f"{path}: {module_code:.1f} instructions of module code, target {limit}")
        before = baseline.get(path)
        if before:
            changes = [growth(all_work, before[0]), growth(module_code, before[1])]
            change = max(changes, key=abs)
            if max(changes) > GROWTH_ALLOWED:
                problems.append(f"{path}: grown by more than 10 %: {all_work:.1f} instructions of all "
                                f"work and {module_code:.1f} of module code, the baseline's "
                                f"{before[0]:.1f} and {before[1]:.1f}")
            base_text, change_text = f"{before[1]:.1f}", f"{change * 100:+.1f} %"
        else:
            base_text, change_text = "-", "new"
        print(f"{path:<22}{all_work:>10.1f}{module_code:>13.1f}  {verdict:<16}{base_text:>10}"
              f"{change_text:>9}{times.get(path, float('nan')):>10.2f}")

    print(rule)
    print(f"Host cycles, {len(gauges)} gauges: TICK18 up by 1, then update, generate and draw of each, the timer")
    print(f"running, the ADF receiving. Instructions and allocations counted by callgrind over "
          f"{COUNTED_CYCLES} cycles.")
    print(f"{'':<48}{'cycles/s':>14}{'ns/cycle':>12}{'instr/cycle':>13}{'allocs/cycle':>13}")
    cycle_ns = times["host cycle"]
    rows = []
    if rate:
        rows.append((f"gaugehost, {GAUGEHOST_TICKS} ticks, median of {GAUGEHOST_RUNS}", 1e9 / rate,
                     host_counts))
    rows.append(("panel host library, Google Benchmark median", cycle_ns, library_cycle))
    for name, ns, (instructions, allocations) in rows:
        print(f"{'  ' + name:<48}{1e9 / ns:>14,.0f}{ns:>12.1f}{instructions:>13.0f}{allocations:>13.2f}")
        if allocations > 0:
            problems.append(f"{name}: {allocations:.2f} allocations per host cycle, where there should be none")
    if rate:
        ratio = (1e9 / rate) / cycle_ns
        verdict = "within 10 %" if ratio <= 1.10 else "more than 10 % slower"
        print(f"{'  gaugehost over the library':<48}{'':>14}{ratio:>11.2f}x"
              f"{host_counts[0] / library_cycle[0]:>12.2f}x   {verdict}")

    print(rule)
    print(f"{'module file':<22}{'size':>10}{'budget':>13}  {'':<16}{'used':>10}")
    for module, file in files.items():
        budget = int(budgets[module]) * 1024
        if not os.path.exists(file):
            problems.append(f"{file}: missing")
            print(f"{module + '.gau':<22}{'missing':>10}")
            continue
        size = os.path.getsize(file)
        verdict = "holds" if size <= budget else "OVER BUDGET"
        if size > budget:
            problems.append(f"{module}.gau: {size} bytes, budget {budget}")
        print(f"{module + '.gau':<22}{size:>10}{budget:>13}  {verdict:<16}{size / budget * 100:>9.0f}%")
    print(rule)

    for problem in problems:
        print(f"bench: {problem}")
    # A new baseline is written on purpose; what it shows is reported, not held against it.
    return 1 if problems and not args.write_baseline else 0


if __name__ == "__main__":
    sys.exit(main())
