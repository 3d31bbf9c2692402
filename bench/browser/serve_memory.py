#!/usr/bin/env python3
"""The live panel's server memory under steady clicking, figures printed and never judged:
gaugehost serve of examples/panel.panel on 127.0.0.1 with PAGES pages open (each holds the event
stream and fetches the picture whenever an event names a new one, as the page does) while one
client clicks the timer's ST/SP CLICKS times a second, as a developer trying the timer does. The
server's resident memory (VmRSS of the process serving HTTP, natively or the emulated one) is
sampled every SAMPLE seconds and printed against the first sample, taken once the pages have their
first picture and before the first click, with its threads and, apart, the panel's worker
process's. Goal: the server's last sample within 20 % of the first.

    serve_memory.py SOURCE PROGRAM [EMULATOR...] [--seconds 120 | --full] [--clicks 10] [--pages 2]

--full runs the ten minutes of the goal; the default is two.
"""
import argparse
import http.client
import json
import os
import re
import signal
import subprocess
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("command", nargs="+")
parser.add_argument("--seconds", type=float, default=120)
parser.add_argument("--full", action="store_true", help="ten minutes")
parser.add_argument("--clicks", type=float, default=10)
parser.add_argument("--pages", type=int, default=2)
parser.add_argument("--sample", type=float, default=10)
options = parser.parse_args()
if options.full:
    options.seconds = 600


def start():
    process = subprocess.Popen(options.command + ["serve", "--port", "0", "examples/panel.panel"],
                               cwd=options.source, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    line = process.stdout.readline().decode("latin-1")
    found = re.search(r":(\d+)/", line)
    if not found:
        os.killpg(process.pid, signal.SIGKILL)
        raise SystemExit("serve printed no address: %r" % line)
    return process, int(found.group(1))


def session_processes(session):
    """(pid, command line) of every process of the server's session: the server and its panel's
    worker, natively and under an emulator alike."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                words = f.read().split(b"\0")
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().split(")")[-1].split()
        except OSError:
            continue
        if int(fields[3]) == session and fields[0] != "Z":
            found.append((int(entry), words))
    return found


def sample(session):
    """The server's resident KiB and threads, and its worker's resident KiB (0 for none)."""
    program = os.path.basename(options.command[-1]).encode()
    server = worker = None
    for pid, words in session_processes(session):
        if not any(program in word for word in words):
            continue
        if b"--serve-worker" in words:
            worker = pid
        elif server is None or pid == session:
            server = pid
    return (resident_kib(server) if server else 0, len(os.listdir("/proc/%d/task" % server)) if server else 0,
            resident_kib(worker) if worker else 0)


def resident_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


stop = threading.Event()
pictures = [0]
reopened = [0]
first_pictures = threading.Semaphore(0)
lock = threading.Lock()


def fetched(connection, port, path):
    """GETs `path` on the connection, or on a new one when the server has closed it (it closes a
    connection kept idle for 5 s, and a browser opens another); the connection used."""
    for _ in range(2):
        try:
            connection.request("GET", path)
            connection.getresponse().read()
            return connection
        except (http.client.HTTPException, ConnectionError):
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    raise SystemExit("serve_memory.py: %s not answered" % path)


def recorded_lines(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    connection.request("GET", "/state")
    lines = json.loads(connection.getresponse().read())["recording"]["lines"]
    connection.close()
    return lines


def page(port):
    """A page: the event stream (opened again when it ends, as a browser's EventSource does) and a
    picture fetched for every new picture an event names."""
    fetch = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    shown = -1
    while not stop.is_set():
        stream = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        stream.request("GET", "/events")
        events = stream.getresponse()
        while not stop.is_set():
            line = events.fp.readline()
            if not line:
                with lock:
                    reopened[0] += 1
                break
            if not line.startswith(b"data: "):
                continue
            data = json.loads(line[6:])
            if data["picture"] != shown:
                fetch = fetched(fetch, port, "/panel.png?v=%d" % data["picture"])
                with lock:
                    pictures[0] += 1
                if shown < 0:
                    first_pictures.release()
                shown = data["picture"]
        stream.close()
    fetch.close()


process, port = start()
try:
    pages = [threading.Thread(target=page, args=(port,), daemon=True) for _ in range(options.pages)]
    for thread in pages:
        thread.start()
    for _ in pages:
        first_pictures.acquire(timeout=30)
    samples = [(0.0,) + sample(process.pid) + (recorded_lines(port),)]
    print("gaugehost serve (%s), examples/panel.panel: %d pages, %g clicks a second on ST/SP, %g s"
          % ("native" if len(options.command) == 1 else "under " + options.command[0], options.pages,
             options.clicks, options.seconds))
    print("  %7s %12s %8s %8s %12s %16s" % ("seconds", "server KiB", "change", "threads", "worker KiB",
                                           "recorded lines"))

    def show(row):
        change = "%+7.1f%%" % ((row[1] / samples[0][1] - 1) * 100) if row[0] else ""
        print("  %7.0f %12d %8s %8d %12d %16d" % (row[0], row[1], change, row[2], row[3], row[4]), flush=True)

    show(samples[0])
    clicker = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    began = time.monotonic()
    next_sample = options.sample
    clicks = 0
    refused = 0
    while True:
        elapsed = time.monotonic() - began
        if elapsed >= next_sample:
            samples.append((elapsed,) + sample(process.pid) + (recorded_lines(port),))
            show(samples[-1])
            next_sample += options.sample
        if elapsed >= options.seconds:
            break
        time.sleep(max(0.0, began + clicks / options.clicks - time.monotonic()))
        clicker.request("POST", "/click", body=json.dumps({"x": 160, "y": 24}),
                        headers={"Content-Type": "application/json"})
        answer = clicker.getresponse()
        answer.read()
        refused += answer.status != 200
        clicks += 1
    stop.set()
    clicker.close()
    start_kib, end_kib = samples[0][1], samples[-1][1]
    peak = max(row[1] for row in samples)
    print("  %d clicks (%d refused), %d pictures fetched, streams opened again %d times"
          % (clicks, refused, pictures[0], reopened[0]))
    print("  the server's RSS %d KiB at the start, %d KiB at "
          "the end (%+.1f %%), peak %d KiB; goal: within 20 %% of the start"
          % (start_kib, end_kib, (end_kib / start_kib - 1) * 100, peak))
    print("  the panel's worker: %d KiB at the start, %d KiB at the end" % (samples[0][3], samples[-1][3]))
    grown = samples[-1][4] - samples[0][4]
    if grown > 0:
        print("  the session's recording grew by %d lines, %.0f bytes of the server's growth a line"
              % (grown, (end_kib - start_kib) * 1024 / grown))
finally:
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()
