#!/usr/bin/env python3
"""gaugehost test when a scenario's host process dies: the run goes on to the next scenario, the
summary names the signal, the JUnit report gives the scenario an error and the exit status is 3.
A scenario that would run for minutes stands for a gauge that faults; once its snapshot shows it
has loaded and runs, the test ends its process with SIGSEGV (natively, where /proc lists a
process's children). A signal sent earlier could meet the process inside the loader or the
sanitizer's start, where what it does is theirs, not gaugehost's.

    gaugehost_test_crash.py WORK SOURCE PROGRAM
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402

work, source, program = sys.argv[1:4]
work_folder.make(work)
with open(os.path.join(work, "endless.panel"), "w") as f:
    f.write("load velmora.timer\nsnapshot started.png\n" + "tick 1000000\n" * 5000 +
            "expect velmora.timer \"0:00:00\"\n")
shutil.copy(os.path.join(source, "examples", "timer.panel"), work)
shutil.copytree(os.path.join(source, "examples", "pictures"), os.path.join(work, "pictures"))
started = os.path.join(work, "started.png")
# Under AddressSanitizer a sent SIGSEGV would be its finding, reported with exit status 1; the
# process must end by the signal, as a host fault outside any gauge call does.
environment = dict(os.environ)
environment["ASAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "handle_segv=0"]))

process = subprocess.Popen([program, "test", "endless.panel", "timer.panel", "--junit", "out.xml"], cwd=work,
                           env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           start_new_session=True)


def endless_host(pid):
    """The host process running endless.panel. gaugehost test runs its scenarios at once, each
    from a thread of its own, and /proc lists a child under the thread that started it."""
    for listing in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(listing) as f:
                found = [int(word) for word in f.read().split()]
            for child in found:
                with open("/proc/%d/cmdline" % child, "rb") as f:
                    if b"endless.panel" in f.read().split(b"\0"):
                        return child
        except OSError:
            pass  # a thread or a process that ended meanwhile
    return None


deadline = time.monotonic() + 120
child = None
while child is None and time.monotonic() < deadline and process.poll() is None:
    if os.path.exists(started):
        child = endless_host(process.pid)
    if child is None:
        time.sleep(0.02)
if child is None:
    os.killpg(process.pid, signal.SIGKILL)
    out, err = process.communicate()
    sys.exit("the host process of the first scenario did not start\n" + out + err)
os.kill(child, signal.SIGSEGV)
try:
    out, err = process.communicate(timeout=120)
except subprocess.TimeoutExpired:
    os.killpg(process.pid, signal.SIGKILL)
    out, err = process.communicate()
    sys.exit("the sent SIGSEGV did not end the scenario's process\n" + out + err)

problems = []
if process.returncode != 3:
    problems.append("exit status %d, expected 3" % process.returncode)
want = ("endless.panel: crashed (signal 11)\ntimer.panel: passed (13 expectations)\n"
        "2 scenarios: 1 passed, 0 failed, 0 without expectations, 0 refused, 1 crashed\n")
if out != want:
    problems.append("summary:\n" + out)
cases = {case.get("name"): case for case in ET.parse(os.path.join(work, "out.xml")).getroot().iter("testcase")}
error = cases["endless.panel"].find("error")
if error is None or error.get("type") != "crashed" or "signal 11" not in error.get("message"):
    problems.append("endless.panel has no crashed error in the JUnit report")
if cases["timer.panel"].find("error") is not None or cases["timer.panel"].find("failure") is not None:
    problems.append("timer.panel did not pass in the JUnit report")
if problems:
    sys.exit("\n".join(problems) + "\n--- errors\n" + err)
work_folder.passed()
