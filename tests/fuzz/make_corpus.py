#!/usr/bin/env python3
"""Writes the hand-made seed corpus of the fuzz harnesses into corpus/<harness>/.

The gauge seeds are command sequences in the input format described at the top of gauge_fuzz.cpp;
each seed below says which path it takes. The module-file seeds are copies of real modules, taken
from the native and Windows builds when they are given:

    make_corpus.py [--variables TABLE] [NATIVE_DIST WINDOWS_DIST]

The harness picks a host variable by its row in the host's variable table, which the native build
writes as text to build/native/generated/host_variables.txt (TABLE, when given, instead).
"""
import math
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

ARGS = sys.argv[1:]
TABLE = os.path.join(HERE, "..", "..", "build", "native", "generated", "host_variables.txt")
if ARGS[:1] == ["--variables"] and len(ARGS) >= 2:
    TABLE, ARGS = ARGS[1], ARGS[2:]
if len(ARGS) not in (0, 2):
    raise SystemExit("usage: make_corpus.py [--variables TABLE] [NATIVE_DIST WINDOWS_DIST]")


def read_rows(path):
    """Each variable's name and its row in the table (a line each; token, then name, tab-separated)."""
    try:
        with open(path, encoding="utf-8") as table:
            return {line.split("\t")[1]: row for row, line in enumerate(table.read().splitlines())}
    except OSError as error:
        raise SystemExit("make_corpus.py: the host's variable table: %s (build the native preset first)" % error)


ROWS = read_rows(TABLE)


def value(x):
    """A host value: whole numbers with a fraction of 1/256 as int16 + byte, everything else raw."""
    if math.isfinite(x) and -32768 <= x < 32768 and (x * 256) == int(x * 256):
        whole = math.floor(x)
        return bytes([2]) + struct.pack("<hB", whole, int((x - whole) * 256))
    return bytes([0]) + struct.pack("<d", x)


def tick_to(t):
    """TICK18 set to a host value, then an update."""
    return bytes([0, 0]) + value(t)


def tick_u32(t):
    return bytes([0, 3]) + struct.pack("<I", t)


def tick_by(delta):
    return bytes([0, 1]) + struct.pack("<b", delta)


def tick_around_2_32(delta):
    return bytes([0, 2]) + struct.pack("<b", delta)


def update():
    return bytes([4])


def set_var(name, x):
    return bytes([6, ROWS[name]]) + value(x)


def click_reset(dx=8, dy=8):
    """A left click at one pixel before the RST box plus (dx, dy)."""
    return bytes([10, 0, dx, dy])


def click_start_stop(dx=8, dy=8):
    return bytes([10, 1, dx, dy])


def click_at(x, y, flags=None):
    if flags is None:
        return bytes([10, 2]) + struct.pack("<hh", x, y)
    return bytes([10, 0x82]) + struct.pack("<hhI", x, y, flags)


def routines():
    return bytes([12, 0, 12, 1, 12, 2]) + struct.pack("<I", 0xFFFFFFFF) + bytes([12, 3])


CLEAR = bytes([13])
REINSTALL = bytes([14])
RELOAD = bytes([15])

NAN = float("nan")
INF = float("inf")

def seq(*parts):
    return b"".join(parts)


def ticks(values, at=tick_u32):
    return seq(*(at(t) for t in values))


# Ticks that exercise the throttle, common to the three read-outs.
THROTTLE = {
    # Every call refreshes up to the first call at tick 7; 7 again and 8 hold; 9 refreshes.
    "from_load": ticks([0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9]),
    # Steady state, then back by less than the hold window and by more.
    "backwards": ticks([100, 100, 101, 102, 103, 104, 95, 103, 104, 94]) + tick_by(0),
    # Across 2^32: the stored tick wraps with the tick, then the two-tick rhythm resumes.
    "wrap": seq(tick_u32(4294967290), ticks([1] * 5, tick_by), ticks(range(0, 14), tick_around_2_32),
                tick_to(4294967295.5), tick_to(8589934592.0)),
    # Ticks that are not numbers or out of range count as 0; a fraction is dropped.
    "odd_ticks": ticks([100.9, NAN, INF, -INF, -1.0, 2.0**63, -(2.0**63), 1e300, 5e-324], tick_to),
    # The state outlives a kill and install; a reload starts from load again.
    "reinstall": seq(tick_u32(100), REINSTALL, tick_u32(101), tick_u32(102), RELOAD, tick_u32(101),
                     routines()),
}


def readout_values(token, values):
    """Each value set, then a tick that is due."""
    return seq(*(set_var(token, x) + tick_u32(200 + 2 * i) for i, x in enumerate(values)))


ANGLES = [0.0, 0.49, 0.5, 359.49, 359.5, 360.0, 360.5, 361.0, 720.5, 721.0, 999.0, 1000.0, 1360.0, -0.5,
          -1.0, -360.0, 4294967295.0, 2.0**63, 1e300, NAN, INF, -INF, 5e-324]

GAUGES = {
    "fuzz_hdgro": dict(THROTTLE, angles=seq(readout_values("HEADING", ANGLES), CLEAR, tick_by(2))),
    "fuzz_vor1ro": dict(THROTTLE, angles=seq(readout_values("VOR1_COURSE", ANGLES), CLEAR, tick_by(2))),
    "fuzz_adfro": dict(
        THROTTLE,
        # A station, then the signal lost (0, negative, NaN) and back, with odd needles and headings.
        signal_loss=seq(
            set_var("ADF_SIGNAL", 1.0), set_var("HEADING", 90.4), set_var("ADF_NEEDLE", 45.9), tick_u32(300),
            set_var("ADF_SIGNAL", 0.0), tick_u32(302),
            set_var("ADF_SIGNAL", -1.0), tick_u32(304),
            set_var("ADF_SIGNAL", NAN), tick_u32(306),
            set_var("ADF_SIGNAL", 5e-324), tick_u32(308),
            set_var("ADF_NEEDLE", -30.5), tick_u32(310),
            set_var("ADF_NEEDLE", -0.7), tick_u32(312),
            set_var("ADF_NEEDLE", -361.0), set_var("HEADING", -1.0), tick_u32(314),
            set_var("ADF_NEEDLE", 1e300), set_var("HEADING", INF), tick_u32(316)),
        angles=seq(set_var("ADF_SIGNAL", 1.0), readout_values("HEADING", ANGLES),
                   readout_values("ADF_NEEDLE", ANGLES)),
    ),
    "fuzz_timer": {
        # Start at 22:00:00, past midnight, stop, RST; a new start whose midnight is the second one.
        "midnight": seq(
            set_var("CLOCK_HOUR", 22.0), click_start_stop(), update(),
            set_var("CLOCK_HOUR", 0.0), set_var("CLOCK_MINUTE", 30.0), update(),
            click_start_stop(), update(), update(),
            click_reset(), update(),
            set_var("CLOCK_HOUR", 1.0), click_start_stop(),
            set_var("CLOCK_HOUR", 23.0), set_var("CLOCK_MINUTE", 59.0), set_var("CLOCK_SECOND", 59.0), update(),
            set_var("CLOCK_HOUR", 0.0), update()),
        # Both buttons at their edges and just outside, other mouse flags, and clicks off the face.
        "buttons": seq(
            *(click_reset(dx, dy) for dx, dy in [(0, 8), (1, 8), (15, 8), (16, 8), (8, 0), (8, 15), (8, 16)]),
            *(click_start_stop(dx, dy) for dx, dy in [(0, 8), (1, 1), (15, 15), (16, 16)]),
            click_at(20, 24, 0x10000000), click_at(160, 24, 0xFFFFFFFF),
            click_at(-1, 24), click_at(180, 24), click_at(20, 50), click_at(-32768, 32767), update(),
            REINSTALL, click_start_stop(), update()),
        # The clock set back, hours with fractions, values that are no numbers, huge counts.
        "odd_clock": seq(
            set_var("CLOCK_HOUR", 14.0), set_var("CLOCK_MINUTE", 30.0), click_start_stop(),
            set_var("CLOCK_MINUTE", 10.0), update(),
            set_var("CLOCK_HOUR", 13.0), set_var("CLOCK_MINUTE", 50.0), update(),
            set_var("CLOCK_HOUR", 22.5), click_reset(), click_start_stop(), set_var("CLOCK_HOUR", 22.0), update(),
            set_var("CLOCK_HOUR", NAN), update(),
            set_var("CLOCK_SECOND", INF), update(),
            set_var("CLOCK_MINUTE", -1e300), update(),
            set_var("CLOCK_HOUR", 1193046.0), update(), click_start_stop(), update(),
            RELOAD, update()),
        "ticks": seq(THROTTLE["wrap"], THROTTLE["odd_ticks"], routines()),
    },
}


def lines(*text):
    return "".join(line + "\n" for line in text)


# Scenarios: what gaugehost reads, good and bad.
SCENARIOS = {
    "heading": lines(
        "# heading read-out", "load velmora.hdgro", "set HEADING 359.5", "tick",
        "expect velmora.hdgro \"360\"", "set 81 nan", "tick 2", "print", "kill velmora.hdgro",
        "install velmora.hdgro", "cycle"),
    "panel": lines(
        "load velmora.timer at 0 0", "load velmora.adfro", "load velmora.vor1obsro at 200 0",
        "set CLOCK_HOUR 22", "click velmora.timer 160 24", "set CLOCK_HOUR 0", "set 0x14 1",
        "set ADF_NEEDLE -30.5", "tick 3", "expect velmora.timer \"2:00:00\"", "expect velmora.adfro \"---\"",
        "click velmora.timer 20 24", "snapshot out/panel.png"),
    "errors": lines(
        "load", "load velmora.nothing", "set NOPE 1", "set 99999999999 1", "set HEADING 1e999", "tick 0",
        "tick 1000001", "click velmora.hdgro 1 2", "expect velmora.hdgro 360", "expect \"x",
        "kill velmora.timer", "frobnicate", "\"quoted\" start", "expect velmora.hdgro \"\\q\"",
        "snapshot a.bmp"),
    # Carriage returns, tabs, comments, escapes, a zero byte and a byte above 127.
    "texts": "load velmora.adfro\r\nexpect velmora.adfro \"\\x41\\\\\\\"\"  # comment\r\ntick\t4\n\x00\xff\n",
}


def fnv1a(data):
    h = 2166136261
    for byte in data:
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h


def also_run(text):
    """The scenario with a closing comment chosen so that the harness also runs it (1 in 16 by hash)."""
    for n in range(1000):
        candidate = text + "# run %d\n" % n
        if fnv1a(candidate.encode("latin-1")) % 16 == 0:
            return candidate
    raise SystemExit("no comment makes the scenario run")


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    for harness, seeds in GAUGES.items():
        for name, data in seeds.items():
            write(os.path.join(HERE, "corpus", harness), name, data)
    for name, text in SCENARIOS.items():
        data = also_run(text).encode("latin-1")
        write(os.path.join(HERE, "corpus", "fuzz_scenario"), name + ".panel", data)
    if len(ARGS) == 2:
        folder = os.path.join(HERE, "corpus", "fuzz_module_file")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(ARGS[0], "velmora.hdgro.so"), os.path.join(folder, "hdgro.so"))
        shutil.copyfile(os.path.join(ARGS[1], "velmora.hdgro.gau"), os.path.join(folder, "hdgro.gau"))


if __name__ == "__main__":
    main()
