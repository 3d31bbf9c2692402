#!/usr/bin/env python3
"""gaugehost interrupted as a terminal's Ctrl-C does it (SIGINT to the process group, which Wine
hands to gaugehost.exe as Ctrl-C) and, natively, as kill -TERM to gaugehost test alone does: the
host process running is ended, the temporary folder removed, "gaugehost: interrupted" said and the
exit status a failing one, in a run and in a watch; a plain scenario run interrupted does not exit
0. A scenario that would run for minutes snapshots first, so the test knows it has started; two
run at once, and both are ended.

    gaugehost_interrupt.py WORK PROGRAM [EMULATOR...]
"""
import glob
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402

work, program = sys.argv[1:3]
emulator = sys.argv[3:]
command = emulator + [program]
native = not emulator
work_folder.make(work)
temporary = os.path.join(work, "tmp")
os.makedirs(temporary)
environment = dict(os.environ, TMPDIR=temporary)
for name in ("slow", "slow2"):
    with open(os.path.join(work, name + ".panel"), "w", newline="\n") as f:
        f.write("load velmora.timer\nsnapshot %s.png\n" % name + "tick 1000000\n" * 5000 +
                "expect velmora.timer \"0:00:00\"\n")


def scratch_folders():
    """The scratch folders this run's processes write in, as their open files show: they are the
    processes whose environment holds this test's own TMPDIR (under Wine too, where every process
    of the run inherits it), so another test's run in the same temporary folder is not taken for
    ours. Under Wine the folder is in the prefix's users, wherever the prefix's TEMP names."""
    mine = ("TMPDIR=" + temporary).encode()
    found = set()
    for pid in [int(name) for name in os.listdir("/proc") if name.isdigit()]:
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if mine not in f.read().split(b"\0"):
                    continue
            targets = [os.readlink(fd) for fd in glob.glob("/proc/%d/fd/*" % pid)]
        except OSError:
            continue
        for target in targets:
            parts = target.split(os.sep)
            for at, part in enumerate(parts):
                if part.startswith("gaugehost-test-"):
                    found.add(os.sep.join(parts[:at + 1]))
    return found


def children(pid):
    """The children of every thread of the process: each is listed under the thread that started it."""
    found = []
    for listing in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(listing) as f:
                found += [int(word) for word in f.read().split()]
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


problems = []


def interrupt(name, words, how, want_status, want_err):
    """Runs gaugehost with `words` until the scenarios named in it have started (all at once for
    test, which runs them in parallel), interrupts it `how`, and checks what it leaves."""
    starts = [os.path.join(work, word[:-len(".panel")] + ".png") for word in words if word.endswith(".panel")]
    for started in starts:
        if os.path.exists(started):
            os.remove(started)
    process = subprocess.Popen(command + words, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.monotonic() + 120
    while not all(map(os.path.exists, starts)) and time.monotonic() < deadline and process.poll() is None:
        time.sleep(0.02)
    if not all(map(os.path.exists, starts)):
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        problems.append("%s: the scenarios did not start\n%s%s" % (name, out.decode(), err.decode()))
        return
    running = children(process.pid) if native else []
    ours = scratch_folders()
    if words[0] == "test" and not ours:
        problems.append("%s: no scratch folder open while its scenarios run" % name)
    if native and words[0] == "test" and len(running) != len(starts):
        problems.append("%s: %d host processes under gaugehost test while %d scenarios run"
                        % (name, len(running), len(starts)))
    if how == "group":
        os.killpg(process.pid, signal.SIGINT)
    else:
        process.send_signal(signal.SIGTERM)
    try:
        out, err = process.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        problems.append("%s: the interrupt did not end it" % name)
        return
    status = process.returncode
    if status != want_status:
        problems.append("%s: exit status %d, expected %d" % (name, status, want_status))
    if err.decode("latin-1") != want_err:
        problems.append("%s: standard error %r, expected %r" % (name, err.decode("latin-1"), want_err))
    if want_err and b"scenario" in out:
        problems.append("%s: a summary of an interrupted run: %r" % (name, out.decode("latin-1")))
    left = sorted(folder for folder in ours if os.path.exists(folder))
    if left:
        problems.append("%s: left %s" % (name, left))
    # The host process is ended before gaugehost test exits, but the system may take a moment to
    # take it away; one still there after this long was never ended (its scenario runs for minutes).
    deadline = time.monotonic() + 30
    while any(alive(pid) for pid in running) and time.monotonic() < deadline:
        time.sleep(0.02)
    orphans = [pid for pid in running if alive(pid)]
    if orphans:
        problems.append("%s: host process %s still running" % (name, orphans))
        for pid in orphans:
            os.kill(pid, signal.SIGKILL)
    # Nothing of the group may run on.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


interrupted = "gaugehost: interrupted\n"
interrupt("test, Ctrl-C", ["test", "-j", "2", "slow.panel", "slow2.panel"], "group", 130, interrupted)
interrupt("test --watch, Ctrl-C in its first run", ["test", "--watch", "slow.panel"], "group", 130, interrupted)
if native:
    # Only gaugehost test sees the signal: it ends every host process it runs.
    interrupt("test, SIGTERM to it alone", ["test", "-j", "2", "slow.panel", "slow2.panel"], "alone",
              128 + signal.SIGTERM, interrupted)
    # A plain run takes the system's default: it ends by the signal, with nothing to clean up.
    interrupt("a plain run, Ctrl-C", ["slow.panel"], "group", -signal.SIGINT, "")
else:
    interrupt("a plain run, Ctrl-C", ["slow.panel"], "group", 130, "")

if problems:
    sys.exit("\n".join(problems))
work_folder.passed()
