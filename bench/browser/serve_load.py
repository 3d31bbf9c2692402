#!/usr/bin/env python3
"""The live panel's server under load, figures printed and never judged: gaugehost serve of
examples/panel.panel on 127.0.0.1 with PAGES pages open (each holds the event stream and fetches
the picture whenever an event names a new one, as the page does) and CHANGES heading changes a
second, for SECONDS: the ticks a second the server made, and a change's latency (its POST
answered, and until the first page's stream shows it). Then, natively, fresh /state requests while
SLOW clients dribble their request heads a byte every 2 s (each dropped client comes back at once).
Every loop is bounded and ends by itself.

    serve_load.py SOURCE PROGRAM [EMULATOR...] [--pages 48] [--changes 30] [--seconds 20] [--slow 200]
"""
import argparse
import http.client
import json
import os
import re
import signal
import socket
import statistics
import subprocess
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("command", nargs="+")
parser.add_argument("--pages", type=int, default=48)
parser.add_argument("--changes", type=float, default=30)
parser.add_argument("--seconds", type=float, default=20)
parser.add_argument("--slow", type=int, default=200)
options = parser.parse_args()
native = len(options.command) == 1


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


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def state(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/state")
    answer = json.loads(connection.getresponse().read())
    connection.close()
    return answer


def under_load(port):
    stop = threading.Event()
    seen_changes = {}  # heading value -> monotonic time the first page saw it
    pictures = [0]
    lock = threading.Lock()

    failures = []

    def page(number):
        try:
            page_on(number)
        except (OSError, http.client.HTTPException, ValueError) as error:
            with lock:
                failures.append("%s: %s" % (type(error).__name__, error))

    def page_on(number):
        stream = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
        fetch = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
        stream.request("GET", "/events")
        events = stream.getresponse()
        shown = -1
        while not stop.is_set():
            line = events.fp.readline()
            if not line:
                break
            if not line.startswith(b"data: "):
                continue
            now = time.monotonic()
            data = json.loads(line[6:])
            if number == 0:
                for control in data["controls"]:
                    if control["name"] == "HEADING":
                        with lock:
                            seen_changes.setdefault(control["value"], now)
            if data["picture"] != shown:
                shown = data["picture"]
                fetch.request("GET", "/panel.png?v=%d" % shown)
                fetch.getresponse().read()
                with lock:
                    pictures[0] += 1
        stream.close()
        fetch.close()

    pages = [threading.Thread(target=page, args=(i,), daemon=True) for i in range(options.pages)]
    for thread in pages:
        thread.start()
    time.sleep(1)
    first = state(port)
    began = time.monotonic()
    changer = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    posted = {}
    answered = []
    refused = []
    count = int(options.changes * options.seconds)
    for i in range(count):
        due = began + i / options.changes
        time.sleep(max(0.0, due - time.monotonic()))
        value = "%d.5" % (i + 10)
        sent = time.monotonic()
        changer.request("POST", "/set", body=json.dumps({"name": "HEADING", "value": value}),
                        headers={"Content-Type": "application/json"})
        answer = changer.getresponse()
        answer.read()
        answered.append(time.monotonic() - sent)
        if answer.status != 200:
            refused.append(answer.status)
        posted[value] = sent
    time.sleep(max(0.0, began + options.seconds - time.monotonic()))
    last = state(port)
    ended = time.monotonic()
    stop.set()
    changer.close()
    rate = (last["ticks"] - first["ticks"]) / (ended - began)
    with lock:
        shown = [seen_changes[v] - posted[v] for v in posted if v in seen_changes]
        fetched = pictures[0]
    print("%d pages, %g changes a second, %g s:" % (options.pages, options.changes, options.seconds))
    print("  ticks a second          %.3f (%+.2f %% of %g)" % (rate, (rate / last["tick_rate"] - 1) * 100,
                                                               last["tick_rate"]))
    print("  change answered         median %.1f ms, 99th percentile %.1f ms, max %.1f ms" %
          (statistics.median(answered) * 1000, percentile(answered, 0.99) * 1000, max(answered) * 1000))
    if shown:
        print("  change on a page        median %.1f ms, 99th percentile %.1f ms (%d of %d seen)" %
              (statistics.median(shown) * 1000, percentile(shown, 0.99) * 1000, len(shown), len(posted)))
    print("  pictures fetched        %.0f a second by all pages" % (fetched / (ended - began)))
    if refused or failures:
        print("  changes refused         %d (%s); pages failed %d (%s)" %
              (len(refused), sorted(set(refused)), len(failures), sorted(set(failures))[:3]))


def with_slow_clients(port):
    stop = threading.Event()
    head = ("GET /state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port).encode()

    def dribbler():
        connected = None
        sent = 0
        while not stop.is_set():
            try:
                if connected is None:
                    connected = socket.create_connection(("127.0.0.1", port), timeout=5)
                    sent = 0
                connected.sendall(head[sent % len(head):sent % len(head) + 1])
                sent += 1
            except OSError:
                if connected:
                    connected.close()
                connected = None
                continue
            stop.wait(2)
        if connected:
            connected.close()

    slow = [threading.Thread(target=dribbler, daemon=True) for _ in range(options.slow)]
    for thread in slow:
        thread.start()
    time.sleep(3)
    latencies = []
    failures = 0
    until = time.monotonic() + 12
    while time.monotonic() < until:
        began = time.monotonic()
        try:
            state(port)
            latencies.append(time.monotonic() - began)
        except OSError:
            failures += 1
        time.sleep(0.1)
    stop.set()
    print("%d slow clients (a byte every 2 s each, back at once when dropped), 12 s:" % options.slow)
    print("  fresh /state            median %.1f ms, 99th percentile %.1f ms, max %.1f ms, %d failed of %d" %
          (statistics.median(latencies) * 1000, percentile(latencies, 0.99) * 1000, max(latencies) * 1000,
           failures, failures + len(latencies)))
    for thread in slow:
        thread.join(5)


process, port = start()
try:
    print("gaugehost serve (%s), examples/panel.panel" % ("native" if native else "under " + options.command[0]))
    under_load(port)
    if native and options.slow > 0:
        with_slow_clients(port)
finally:
    os.killpg(process.pid, signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
