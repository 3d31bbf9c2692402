#!/usr/bin/env python3
"""gaugehost reading a scenario with too little memory, as a machine short of it makes it: the
process's address space is held to a limit the scenario's commands do not fit in, so an allocation
fails while the reader is at work. The reader says so at the line it had reached, runs nothing and
exits 2; nothing is printed on standard output, nothing dies.

    gaugehost_memory.py WORK PROGRAM
"""
import os
import re
import resource
import subprocess
import sys

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402

work, program = sys.argv[1:3]
work_folder.make(work)
scenario = os.path.join(work, "large.panel")
# No two lines alike, so no run of them is held as one command: three million commands.
with open(scenario, "w", newline="\n") as f:
    f.write("tick\ncycle\n" * 1500000)
limit = 80 << 20


def held():
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


run = subprocess.run([program, scenario], capture_output=True, text=True, preexec_fn=held, timeout=60)
failures = []
if run.returncode != 2:
    failures.append("exit status %d, not 2" % run.returncode)
if run.stdout:
    failures.append("standard output is not empty: %r" % run.stdout[:200])
said = re.fullmatch(re.escape(scenario) + r":(\d+): not enough memory to read the scenario this far; "
                    r"nothing was run\n", run.stderr)
if not said:
    failures.append("the error stream is not the one message: %r" % run.stderr[:400])
elif not 1 <= int(said.group(1)) <= 3000000:
    failures.append("the message names no line of the scenario: " + said.group(1))
for failure in failures:
    print("gaugehost_memory: " + failure)
if failures:
    sys.exit(1)
work_folder.passed()
