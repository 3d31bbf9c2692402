#!/usr/bin/env python3
"""gaugehost serve with gauges that fault beside the timer: the server keeps serving. A click into
a mouse handler that faults, or one that never returns (reported after 2 s), and a host operation
that failed (a text buffer too large for the memory there is) each end the panel's worker: the
report is in the state and on standard error as gaugehost prints it, the timer runs on in a new
worker that replayed the session (the clock as it was set), "Try again" runs the faulted gauge
again, and the session downloaded then replays by gaugehost and passes. SIGTERM natively, or Ctrl-C (SIGINT to the process group, which Wine hands to
gaugehost.exe as Ctrl-C), ends the server within 2 s with status 0, a gauge hung or not. Every
request goes to 127.0.0.1, a bounded number of times.

    serve_stop.py WORK TEST_MODULES PROGRAM [EMULATOR...]
"""
import http.client
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

work, test_modules, program = sys.argv[1:4]
emulator = sys.argv[4:]
native = not emulator
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)


def local_path(path):
    """A path as this script opens it: the emulator's drive Z: is the root."""
    if re.match(r"^[A-Za-z]:\\", path):
        return "/" + path[3:].replace("\\", "/")
    return path


# The timer from the build beside the faulting test modules, in a folder of the test's own.
modules = os.path.join(work, "modules")
os.makedirs(modules)
for folder, prefixes in ((os.path.dirname(program), ("velmora.timer.",)),
                         (local_path(test_modules), ("velmora.faulty_click.", "velmora.faulty_hang.",
                                                     "velmora.faulty_huge_text."))):
    for name in os.listdir(folder):
        if name.startswith(prefixes):
            shutil.copy(os.path.join(folder, name), modules)

problems = []
fault_report = re.compile(r"^velmora\.faulty_click: fault in mouse handler of rectangle 1 "
                          r"\(SIGSEGV at module offset 0x[0-9A-F]+\)$")
hung_report = re.compile(r"^velmora\.faulty_hang: hung in mouse handler of rectangle 1 "
                         r"\(no return at module offset 0x[0-9A-F]+ for 2\.\d s\)$")
failed_install = re.compile(r"^velmora\.faulty_huge_text: element install: out of memory for a "
                            r"4294967280-character text buffer$")


def start(name, lines, limit=None):
    panel = os.path.join(work, name + ".panel")
    with open(panel, "w", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))

    def limited():
        # A 32-bit build has no more than this anyway; natively the text buffer must fail as it would there.
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    process = subprocess.Popen(emulator + [program, "serve", "--port", "0", "--modules", "modules",
                                           name + ".panel"],
                               cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=limited if native and limit else None)
    line = process.stdout.readline().decode("latin-1")
    found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not found:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        problems.append("%s: no address printed: %r %r" % (name, line, err.decode("latin-1")))
        return None, 0
    return process, int(found.group(1))


def ask(port, method, path, body=None):
    """One request with its time; a bounded wait."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    began = time.monotonic()
    headers = {"Content-Type": "application/json"} if body is not None else {}
    connection.request(method, path, body=body, headers=headers)
    answer = connection.getresponse()
    text = answer.read().decode("utf-8", "replace")
    connection.close()
    return answer.status, text, time.monotonic() - began


def state(port):
    status, text, _ = ask(port, "GET", "/state")
    return json.loads(text) if status == 200 else None


def faulted(name, port, limit):
    """The state once it names a fault, within `limit` seconds; None (and a problem) after."""
    until = time.monotonic() + limit
    while time.monotonic() < until:
        now = state(port)
        if now and now.get("faults") and any(g["name"] == "velmora.timer" for g in now["gauges"]):
            return now
        time.sleep(0.05)
    problems.append("%s: no fault shown within %.1f s" % (name, limit))
    return None


def interrupt(process):
    if native:
        process.send_signal(signal.SIGTERM)
    else:
        os.killpg(process.pid, signal.SIGINT)


def ended(name, process, limit):
    """The process's exit status and standard error once it ended within `limit` seconds, else None."""
    began = time.monotonic()
    try:
        _, err = process.communicate(timeout=limit + 10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        problems.append("%s: still running %d s on" % (name, limit + 10))
        return None, ""
    took = time.monotonic() - began
    if took > limit:
        problems.append("%s: ended only after %.1f s (at most %.1f)" % (name, took, limit))
    return process.returncode, err.decode("latin-1")


def stopped(name, process, report):
    """Stopped with status 0 within 2 s, the report on standard error as gaugehost prints it."""
    interrupt(process)
    status, err = ended(name, process, 2.0)
    if status is not None and status != 0:
        problems.append("%s: exit status %s, expected 0" % (name, status))
    if status is not None and report and not any(report.match(line[len("gaugehost: "):])
                                                 for line in err.splitlines() if line.startswith("gaugehost: ")):
        problems.append("%s: standard error %r does not have the report" % (name, err))


def click(name, port, busy):
    """A click on the faulting gauge (at 200 0 on the panel): answered within the budget when it hangs."""
    status, text, took = ask(port, "POST", "/click", '{"x":210,"y":8}')
    if busy and (status != 503 or "the panel is busy" not in text or took > 1.0):
        problems.append("%s: the click got %d %r after %.2f s" % (name, status, text, took))


def runs_on(name, port, shown, report, speed=1, gauges=("velmora.timer",)):
    """The report shown, the timer's clock as set and running on, the faulted gauge off the panel."""
    if not shown:
        return
    faults = shown["faults"]
    if len(faults) != 1 or not report.match(faults[0]["report"]):
        problems.append("%s: the faults shown are %r" % (name, faults))
    if (shown["clock"]["time"] < "1:02:03" or shown["clock"]["speed"] != speed or
            [g["name"] for g in shown["gauges"]] != list(gauges)):
        problems.append("%s: the panel after the fault is %r" % (name, shown))
    time.sleep(0.5)
    later = state(port)
    if not later or later["ticks"] <= shown["ticks"]:
        problems.append("%s: the ticks stopped after the fault: %r then %r" % (name, shown["ticks"], later))


beside = ["load velmora.timer at 0 0", "set CLOCK_HOUR 1", "set CLOCK_MINUTE 2", "set CLOCK_SECOND 3"]

# A fault: shown, the timer runs on, and "Try again" runs the gauge once more.
process, port = start("fault", beside + ["load velmora.faulty_click at 200 0"])
if process:
    # The timer counts from ST/SP (its right-hand button) at 60 times real time, so its texts in
    # the session hold every tick before the fault and after it, and the clock's speed is kept.
    ask(port, "POST", "/clock", '{"speed":60}')
    hands = sorted((c for c in state(port)["cursors"] if c["cursor"] == "hand" and c["x"] < 200),
                   key=lambda c: c["x"])
    ask(port, "POST", "/click", json.dumps({"x": hands[-1]["x"] + hands[-1]["width"] / 2,
                                            "y": hands[-1]["y"] + hands[-1]["height"] / 2}))
    time.sleep(0.3)
    click("a fault", port, busy=False)
    shown = faulted("a fault", port, 5.0)
    runs_on("a fault", port, shown, fault_report, speed=60)
    status, text, _ = ask(port, "POST", "/retry", '{"gauge":"velmora.faulty_click"}')
    again = json.loads(text) if status == 200 else {}
    if again.get("faults") != [] or [g["name"] for g in again.get("gauges", [])] != ["velmora.timer",
                                                                                   "velmora.faulty_click"]:
        problems.append("a fault tried again: %d %r" % (status, text))
    status, text, _ = ask(port, "POST", "/retry", '{"gauge":"velmora.faulty_click"}')
    if status != 400 or "has not faulted" not in text:
        problems.append("a fault tried twice: %d %r" % (status, text))
    # The session, kept across the two workers, replays by gaugehost and passes: the ticks before
    # the fault and after it, the clock as set, without the click that faulted.
    time.sleep(0.3)
    status, text, _ = ask(port, "GET", "/recording.panel")
    with open(os.path.join(work, "session.panel"), "w", newline="\n") as f:
        f.write(text)
    replay = subprocess.run(emulator + [program, "--modules", "modules", "session.panel"], cwd=work,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    if status != 200 or replay.returncode != 0 or b" 0 failed" not in replay.stdout:
        problems.append("a fault: the session replayed with status %s: %r %r" %
                        (replay.returncode, replay.stdout[-300:], replay.stderr[-300:]))
    stopped("a fault", process, fault_report)

# A hang: the click is answered as busy; after 2 s the worker reports it and the timer runs on.
process, port = start("hang", beside + ["load velmora.faulty_hang at 200 0"])
if process:
    click("a hang", port, busy=True)
    runs_on("a hang", port, faulted("a hang", port, 2.0 + 3.0), hung_report)
    stopped("a hang", process, hung_report)

# Stopped while a gauge hangs, before the worker reports it.
process, port = start("stop", beside + ["load velmora.faulty_hang at 200 0"])
if process:
    click("stopped while hung", port, busy=True)
    stopped("stopped while hung", process, None)

# A worker stuck outside any gauge's call (stopped by a signal here, natively): the server, which
# hears from it twice a second, ends it after 5 s of silence and runs on in a new one.
if native:
    process, port = start("silent", beside + ["load velmora.faulty_click at 200 0"])
    if process:
        with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
            workers = [int(pid) for pid in f.read().split()]
        for pid in workers:
            os.kill(pid, signal.SIGSTOP)
        shown = faulted("a silent worker", port, 5.0 + 3.0)
        if shown:
            runs_on("a silent worker", port, shown,
                    re.compile(r"^the panel's worker stopped answering: no word from it for 5 s$"),
                    gauges=("velmora.timer", "velmora.faulty_click"))
            # No gauge was to blame: the new worker runs every gauge.
            if shown["faults"][0]["gauge"] != "":
                problems.append("a silent worker: the fault names %r" % shown["faults"][0]["gauge"])
        stopped("a silent worker", process, None)

process, port = start("quiet", ["load velmora.faulty_click"])
if process:
    status, text, _ = ask(port, "GET", "/state")
    if status != 200 or json.loads(text)["gauges"][0]["name"] != "velmora.faulty_click":
        problems.append("a quiet panel: the state got %d %r" % (status, text))
    interrupt(process)
    status, err = ended("a quiet panel", process, 2.0)
    if status is not None and (status != 0 or err != ""):
        problems.append("a quiet panel: exit status %s, standard error %r" % (status, err))

if not (native and os.environ.get("VELMORA_SANITIZED")):
    process, port = start("huge", beside + ["load velmora.faulty_huge_text at 200 0"], limit=1 << 30)
    if process:
        runs_on("a failed install", port, faulted("a failed install", port, 5.0), failed_install)
        stopped("a failed install", process, failed_install)

if problems:
    sys.exit("\n".join(problems))
