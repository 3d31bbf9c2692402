#!/usr/bin/env python3
"""gaugehost test over many scenarios, one host process at a time and several at once, figures
printed and never judged: SCENARIOS scenarios (the four gauges' examples, copied round) run by
`gaugehost test -j 1` and `-j JOBS`, ROUNDS times each, the runs pinned to the first CORES
processors the system lets this process use, so the figure says how many cores it had. Prints
each run's wall time, the medians and their ratio.

    test_jobs.py SOURCE [EMULATOR...] PROGRAM [--scenarios 200] [--jobs 4] [--cores 4] [--rounds 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("command", nargs="+")
parser.add_argument("--scenarios", type=int, default=200)
parser.add_argument("--jobs", type=int, default=4)
parser.add_argument("--cores", type=int, default=4)
parser.add_argument("--rounds", type=int, default=5)
options = parser.parse_args()
options.command[-1] = os.path.abspath(options.command[-1])

usable = sorted(os.sched_getaffinity(0))
if len(usable) < options.cores:
    sys.exit("test_jobs.py: %d cores asked for, %d usable" % (options.cores, len(usable)))
cores = usable[:options.cores]
# The host processes inherit the set, so -j N runs them on these cores only.
os.sched_setaffinity(0, cores)

examples = ["timer", "hdgro", "vor1ro", "adfro"]
work = tempfile.mkdtemp(prefix="gaugehost-test-jobs-")
try:
    names = []
    for i in range(options.scenarios):
        name = "%03d-%s.panel" % (i, examples[i % len(examples)])
        shutil.copyfile(os.path.join(options.source, "examples", examples[i % len(examples)] + ".panel"),
                        os.path.join(work, name))
        names.append(name)
    # The pictures the examples expect, found beside them.
    shutil.copytree(os.path.join(options.source, "examples", "pictures"), os.path.join(work, "pictures"))

    def run(jobs):
        start = time.monotonic()
        done = subprocess.run(options.command + ["test", "-j", str(jobs)] + names, cwd=work,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seconds = time.monotonic() - start
        last = done.stdout.decode("latin-1").splitlines()[-1:] or [""]
        want = "%d scenarios: %d passed," % (options.scenarios, options.scenarios)
        if done.returncode != 0 or not last[0].startswith(want):
            sys.exit("test_jobs.py: -j %d did not pass every scenario: %s%s"
                     % (jobs, last[0], done.stderr.decode("latin-1")))
        return seconds

    times = {1: [], options.jobs: []}
    for _ in range(options.rounds):
        # Taking turns, so that a change of the machine's load falls on both.
        for jobs in times:
            times[jobs].append(run(jobs))
    load = os.getloadavg()
    print("gaugehost test over %d scenarios, on %d cores (processors %s of %d), load average %.1f:"
          % (options.scenarios, len(cores), ",".join(map(str, cores)), os.cpu_count(), load[0]))
    for jobs, seconds in times.items():
        print("  -j %-3d %s s; median %.2f s, %.1f ms a scenario"
              % (jobs, " ".join("%.2f" % s for s in seconds), statistics.median(seconds),
                 1000 * statistics.median(seconds) / options.scenarios))
    ratio = statistics.median(times[1]) / statistics.median(times[options.jobs])
    print("  -j %d is %.2f times as fast as -j 1 (goal: at least 3)" % (options.jobs, ratio))
finally:
    shutil.rmtree(work, ignore_errors=True)
