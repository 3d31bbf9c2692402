#!/usr/bin/env python3
"""gaugehost test --watch as a developer uses it: it runs, a touch of the scenario runs it again, so
does a module file rebuilt in the modules folder, and so does the folder removed and made again (a
clean rebuild), and Ctrl-C (SIGINT) ends it, saying so, with a
failing status. The waits are long, for a loaded machine, and end as soon as the output
they wait for has come; nothing here measures time.

    gaugehost_watch.py WORK PROGRAM [EMULATOR...]
"""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402

work, program = sys.argv[1:3]
command = sys.argv[3:] + [program]
work_folder.make(work)
# The modules in a folder of the test's own, so that touching one leaves the build's alone.
modules = os.path.join(work, "modules")
os.makedirs(modules)
for name in os.listdir(os.path.dirname(program)):
    path = os.path.join(os.path.dirname(program), name)
    if os.path.isfile(path) and name != os.path.basename(program):
        shutil.copy(path, modules)
module = next(name for name in os.listdir(modules) if name.startswith("velmora.hdgro.") and
              not name.endswith(".bmp"))
scenario = os.path.join(work, "watched.panel")
with open(scenario, "w") as f:
    f.write("load velmora.hdgro\nset HEADING 90\ntick\nexpect velmora.hdgro \"090\"\n")

summary = "1 scenario: 1 passed, 0 failed, 0 without expectations, 0 refused, 0 crashed\n"
process = subprocess.Popen(command + ["test", "--watch", "--modules", "modules", "watched.panel"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
lines = []
arrived = threading.Condition()


def read():
    for line in process.stdout:
        with arrived:
            lines.append(line)
            arrived.notify_all()
    with arrived:
        arrived.notify_all()


reader = threading.Thread(target=read, daemon=True)
reader.start()


def runs():
    return lines.count(summary)


def watching():
    return any(line.startswith("gaugehost: watching") for line in lines)


def wait_for(done, seconds=120):
    with arrived:
        arrived.wait_for(lambda: done() or process.poll() is not None, seconds)
        return done()


def rewrite(path):
    """A module written over with its own bytes, as a build rewrites it."""
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(0)
        f.write(data)


def fail(why):
    process.kill()
    sys.stderr.write(why + "\n--- output\n" + "".join(lines) + "--- errors\n" + process.stderr.read())
    sys.exit(1)


if not wait_for(watching) or runs() != 1:
    fail("no first run, or no word that it watches")
# The watch is set before the first run starts, so this touch is seen.
os.utime(scenario)
if not wait_for(lambda: runs() >= 2):
    fail("no second run after the scenario was touched")
# A build rewrites the module: one more run.
rewrite(os.path.join(modules, module))
if not wait_for(lambda: runs() >= 3):
    fail("no third run after the module was rewritten")
# A clean rebuild removes the modules folder and makes it again: the run without it is refused,
# the folder's return runs again and passes, and a module rewritten in the new folder is seen too.
refused = "1 scenario: 0 passed, 0 failed, 0 without expectations, 1 refused, 0 crashed\n"
shutil.rmtree(modules)
if not wait_for(lambda: lines.count(refused) >= 1):
    fail("no run refused after the modules folder was removed")
shutil.copytree(os.path.dirname(program), modules,
                ignore=lambda folder, names: [n for n in names if n == os.path.basename(program) or
                                              os.path.isdir(os.path.join(folder, n))])
if not wait_for(lambda: runs() >= 4 and lines[-1] == summary):
    fail("no run passed after the modules folder came back")
rewrite(os.path.join(modules, module))
if not wait_for(lambda: runs() >= 5):
    fail("no run after a module of the folder made again was rewritten")
process.send_signal(signal.SIGINT)
try:
    status = process.wait(120)
except subprocess.TimeoutExpired:
    fail("Ctrl-C did not end the watch")
reader.join(10)
if status != 130:
    fail("exit status %d after Ctrl-C, expected 130" % status)
said = process.stderr.read()
if said != "gaugehost: interrupted\n":
    fail("standard error after Ctrl-C: %r" % said)
# A slow copy may pass the quiet time and run once more; never fewer.
if runs() < 5:
    fail("%d runs, expected 5" % runs())
work_folder.passed()
