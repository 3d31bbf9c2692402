#!/usr/bin/env python3
"""gaugehost serve stopped while a gauge's mouse handler never returns: the click is answered
within the tick's budget as a busy panel and the state is still served; SIGTERM natively, or
Ctrl-C (SIGINT to the process group, which Wine hands to gaugehost.exe as Ctrl-C), ends the
server within 2 s, the hung call named as a fault is, with a fault's exit status; left alone, the
hung call is reported by itself; a panel that does not hang stops with status 0. A host operation
that failed (a text buffer too large for the memory there is) ends the server with the failure said
and a fault's exit status. Every request goes to 127.0.0.1, a bounded number of times.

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

work, modules, program = sys.argv[1:4]
emulator = sys.argv[4:]
native = not emulator
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
with open(os.path.join(work, "hang.panel"), "w", newline="\n") as f:
    f.write("load velmora.faulty_hang\n")
with open(os.path.join(work, "quiet.panel"), "w", newline="\n") as f:
    f.write("load velmora.faulty_click\n")
with open(os.path.join(work, "huge.panel"), "w", newline="\n") as f:
    f.write("load velmora.faulty_huge_text\ntick\n")

problems = []
hung_report = re.compile(r"^gaugehost: velmora\.faulty_hang: hung in mouse handler of rectangle 1 "
                         r"\(no return at module offset 0x[0-9A-F]+ for \d+\.\d s\)\n$")


def start(panel, limit=None):
    def limited():
        # A 32-bit build has no more than this anyway; natively the text buffer must fail as it would there.
        if limit:
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    process = subprocess.Popen(emulator + [program, "serve", "--port", "0", "--modules", modules, panel],
                               cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True,
                               preexec_fn=limited if native and limit else None)
    line = process.stdout.readline().decode("latin-1")
    found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
    if not found:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        problems.append("%s: no address printed: %r %r" % (panel, line, err.decode("latin-1")))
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


def hang(process, port, name):
    """A click on the gauge, whose handler never returns: a busy answer within the budget."""
    status, text, took = ask(port, "POST", "/click", '{"x":10,"y":8}')
    if status != 503 or "the panel is busy" not in text or took > 1.0:
        problems.append("%s: the click got %d %r after %.2f s" % (name, status, text, took))
    status, text, took = ask(port, "GET", "/state")
    if status != 200 or took > 1.0:
        problems.append("%s: the state while hung got %d after %.2f s" % (name, status, took))


def check_report(name, status, err):
    if status != 3:
        problems.append("%s: exit status %s, expected a fault's 3" % (name, status))
    if not hung_report.match(err):
        problems.append("%s: standard error %r does not name the hung call" % (name, err))


process, port = start("hang.panel")
if process:
    hang(process, port, "stopped while hung")
    interrupt(process)
    status, err = ended("stopped while hung", process, 2.0)
    if status is not None:
        check_report("stopped while hung", status, err)

process, port = start("hang.panel")
if process:
    hang(process, port, "left hung")
    status, err = ended("left hung", process, 5.0 + 2.0)
    if status is not None:
        check_report("left hung", status, err)

process, port = start("quiet.panel")
if process:
    status, text, _ = ask(port, "GET", "/state")
    if status != 200 or json.loads(text)["gauges"][0]["name"] != "velmora.faulty_click":
        problems.append("a quiet panel: the state got %d %r" % (status, text))
    interrupt(process)
    status, err = ended("a quiet panel", process, 2.0)
    if status is not None and (status != 0 or err != ""):
        problems.append("a quiet panel: exit status %s, standard error %r" % (status, err))

if not (native and os.environ.get("VELMORA_SANITIZED")):
    process, port = start("huge.panel", limit=1 << 30)
    if process:
        status, err = ended("a failed install", process, 5.0)
        expected = ("gaugehost: velmora.faulty_huge_text: element install: out of memory for a "
                    "4294967280-character text buffer\n")
        if status is not None and (status != 3 or err != expected):
            problems.append("a failed install: exit status %s, standard error %r" % (status, err))

if problems:
    sys.exit("\n".join(problems))
