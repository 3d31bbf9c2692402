#!/usr/bin/env python3
"""gaugehost on gauges that fault: each row a small scenario run by the real program (natively, or
gaugehost.exe under Wine), with its exit status, its standard output (what was printed before the
fault, nothing after) and its standard error (the report, the module offset's digits masked, since
they are the build's) checked.

    crash_table.py [--emulator WINE] --program GAUGEHOST --modules DIR --work DIR

The gauges are the faulting copies of tests/probe/faulty.cpp: element 1 is their string element,
with a 4-byte text buffer, and rectangle 1 their button.
"""
import argparse
import inspect
import os
import re
import shutil
import subprocess
import sys


class Row:
    def __init__(self, gauge, steps, status, out, err):
        self.line = inspect.currentframe().f_back.f_lineno
        self.gauge = gauge
        self.steps = steps
        self.status = status
        self.out = out
        self.err = err


def fault(gauge, what):
    return "gaugehost: %s: fault in %s\n" % (gauge, what)


ROWS = [
    Row("velmora.faulty_overrun", ["print", "tick", "print"], 3, 'velmora.faulty_overrun ""\n',
        fault("velmora.faulty_overrun", "string callback of element 1 (SIGSEGV at module offset 0x?): "
              "wrote past the end of its 4-byte text buffer")),
    # The first byte after the guard bytes is already fenced: the page starts right there.
    Row("velmora.faulty_past_guard", ["print", "tick", "print"], 3, 'velmora.faulty_past_guard ""\n',
        fault("velmora.faulty_past_guard", "string callback of element 1 (SIGSEGV at module offset 0x?): "
              "wrote past the end of its 4-byte text buffer")),
    Row("velmora.faulty_null_read", ["print", "tick", "print"], 3, 'velmora.faulty_null_read ""\n',
        fault("velmora.faulty_null_read", "string callback of element 1 (SIGSEGV at module offset 0x?)")),
    Row("velmora.faulty_divide", ["print", "tick", "print"], 3, 'velmora.faulty_divide ""\n',
        fault("velmora.faulty_divide", "string callback of element 1 (SIGFPE at module offset 0x?)")),
    Row("velmora.faulty_illegal", ["print", "tick", "print"], 3, 'velmora.faulty_illegal ""\n',
        fault("velmora.faulty_illegal", "string callback of element 1 (SIGILL at module offset 0x?)")),
    Row("velmora.faulty_jump", ["print", "tick", "print"], 3, 'velmora.faulty_jump ""\n',
        fault("velmora.faulty_jump", "string callback of element 1 (SIGSEGV at address 0x0, outside the module)")),
    # Its callback runs and its text is printed; the click's handler faults.
    Row("velmora.faulty_click", ["tick", "print", "click velmora.faulty_click 3 3", "print"], 3,
        'velmora.faulty_click "ok"\n',
        fault("velmora.faulty_click", "mouse handler of rectangle 1 (SIGSEGV at module offset 0x?)")),
    # The fault comes after the callbacks the update ran: the note is the routine's again.
    Row("velmora.faulty_update", ["print", "tick", "print"], 3, 'velmora.faulty_update ""\n',
        fault("velmora.faulty_update", "update routine (SIGSEGV at module offset 0x?)")),
    # Refused at load by name; none of its routines is called.
    Row("velmora.faulty_no_update", ["print", "tick"], 2, "",
        'crash.panel:1: cannot load gauge "velmora.faulty_no_update": the gauge header of '
        '"velmora.faulty_no_update" has no update routine\n'),
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("--program", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    command = ([args.emulator] if args.emulator else []) + [args.program, "--modules", args.modules, "crash.panel"]
    failures = 0
    for row in ROWS:
        work = os.path.join(args.work, row.gauge)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        with open(os.path.join(work, "crash.panel"), "w", newline="\n") as scenario:
            scenario.write("\n".join(["load " + row.gauge] + row.steps) + "\n")
        run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        out = run.stdout.decode("utf-8", "replace")
        err = re.sub(r"module offset 0x[0-9a-f]+\)", "module offset 0x?)", run.stderr.decode("utf-8", "replace"))
        problems = []
        if run.returncode != row.status:
            problems.append("exit status %d, expected %d" % (run.returncode, row.status))
        if out != row.out:
            problems.append("standard output %r, expected %r" % (out, row.out))
        if err != row.err:
            problems.append("standard error %r, expected %r" % (err, row.err))
        for problem in problems:
            print("%s:%d: %s: %s" % (__file__, row.line, row.gauge, problem))
        failures += bool(problems)
    print("%d of %d rows as expected" % (len(ROWS) - failures, len(ROWS)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
