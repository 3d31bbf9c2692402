#!/usr/bin/env python3
"""gaugehost on gauges that fault: each row a small scenario run by the real program (natively, or
gaugehost.exe under Wine), with its exit status, its standard output (what was printed before the
fault, nothing after) and its standard error (the report, the module offset's digits masked, since
they are the build's) checked.

    crash_table.py [--emulator WINE] [--sanitized] --program GAUGEHOST --modules DIR --work DIR

The gauges are the faulting copies of tests/probe/faulty.cpp: element 1 is their string element,
with a 4-byte text buffer, and rectangle 1 their button. A row with a memory limit runs natively
under that limit on its address space; a 32-bit build has no more than it anyway, and a sanitized
one needs far more for itself, so there the row runs without (32-bit) or not at all (sanitized).
"""
import argparse
import inspect
import json
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402


class Row:
    def __init__(self, gauge, steps, status, out, err, memory_limit=None):
        self.line = inspect.currentframe().f_back.f_lineno
        self.gauge = gauge
        self.steps = steps
        self.status = status
        self.out = out
        self.err = err
        self.memory_limit = memory_limit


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
    # Into the guard bytes only, short of the page: found once the callback returns.
    Row("velmora.faulty_short_overrun", ["print", "tick", "print"], 3, 'velmora.faulty_short_overrun ""\n',
        fault("velmora.faulty_short_overrun", "string callback of element 1: wrote 12 bytes into its 4-byte "
              "text buffer")),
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
    # Refused from its records when the scenario is checked, in a load's words, before any line runs;
    # none of its routines is called. MODULES stands for the folder of the test modules.
    Row("velmora.faulty_click", ["tick", "print", "load velmora.faulty_no_update", "print"], 2, "",
        'crash.panel:4: "velmora.faulty_no_update": "MODULES/velmora.faulty_no_update%s": the gauge header of '
        '"velmora.faulty_no_update" has no update routine\n'),
    Row("velmora.faulty_long_name", ["print"], 2, "",
        'crash.panel:1: "velmora.faulty_long_name": "MODULES/velmora.faulty_long_name%s": the name of its '
        'gauge is longer than 255 characters\n'),
    # A name from the module with a terminal's escape and a bell: shown escaped wherever it is printed.
    Row("velmora.faulty_name", ["tick", "print", "expect velmora.\x1b[31modd\x07 \"no\""], 1,
        'velmora.\\x1B[31modd\\x07 "ok"\n'
        'crash.panel:4: velmora.\\x1B[31modd\\x07: expected "no", got "ok"\n0 passed, 1 failed\n', ""),
    # exit() inside a call of the host's is the call's fault, not the run's success.
    Row("velmora.faulty_exit", ["print"], 3, "", "gaugehost: velmora.faulty_exit: module_init ended the process\n"),
    # A text buffer the host cannot have fails the install in the host's words, not by an exception
    # thrown through module code; the run ends at the load, as at a fault, before any callback.
    Row("velmora.faulty_huge_text", ["print", "tick", "print"], 3, "",
        "gaugehost: velmora.faulty_huge_text: element install: out of memory for a 4294967280-character "
        "text buffer\n", memory_limit=1 << 30),
]


def limited(limit):
    def apply():
        import resource
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", default="")
    parser.add_argument("--program", required=True)
    parser.add_argument("--modules", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--sanitized", action="store_true")
    args = parser.parse_args()
    work_folder.make(args.work)
    command = ([args.emulator] if args.emulator else []) + [args.program, "--modules", args.modules, "crash.panel"]
    failures = 0
    rows = [row for row in ROWS if not (row.memory_limit and args.sanitized)]
    for row in rows:
        work = os.path.join(args.work, row.gauge)
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        with open(os.path.join(work, "crash.panel"), "w", newline="\n") as scenario:
            scenario.write("\n".join(["load " + row.gauge] + row.steps) + "\n")
        limit = limited(row.memory_limit) if row.memory_limit and not args.emulator else None
        run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                             preexec_fn=limit)
        out = run.stdout.decode("utf-8", "replace")
        err = re.sub(r"module offset 0x[0-9A-F]+\)", "module offset 0x?)", run.stderr.decode("utf-8", "replace"))
        # A module file's path, however the build spells the folder (under Wine a drive and backslashes).
        err = re.sub(r'"[^"]*[/\\]([^"/\\]+\.(?:so|gau))"', r'"MODULES/\1"', err)
        want_err = row.err % (".gau" if args.emulator else ".so") if "%s" in row.err else row.err
        problems = []
        if run.returncode != row.status:
            problems.append("exit status %d, expected %d" % (run.returncode, row.status))
        if out != row.out:
            problems.append("standard output %r, expected %r" % (out, row.out))
        if err != want_err:
            problems.append("standard error %r, expected %r" % (err, want_err))
        for problem in problems:
            print("%s:%d: %s: %s" % (__file__, row.line, row.gauge, problem))
        failures += bool(problems)
    print("%d of %d rows as expected" % (len(rows) - failures, len(rows)))
    return 1 if (failures or not crash_in_a_test_run(args) or not odd_name_in_a_test_run(args) or
                 not file_cut_under_the_run(args)) else 0


def file_cut_under_the_run(args):
    """A module whose file is cut short while it runs (natively, a rebuild that writes over the loaded
    file) is reported as the file's doing, not the gauge's. The module cuts its own copy; Windows keeps
    a loaded module's file from being written, so the case is the native build's alone."""
    if args.emulator:
        return True
    work = os.path.join(args.work, "cut_file")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "modules"))
    for name in os.listdir(args.modules):
        if name.startswith("velmora.faulty_cut_file."):
            shutil.copy(os.path.join(args.modules, name), os.path.join(work, "modules", name))
    with open(os.path.join(work, "cut.panel"), "w", newline="\n") as scenario:
        scenario.write("load velmora.faulty_cut_file\nprint\ntick\nprint\n")
    command = [args.program, "--modules", "modules", "cut.panel"]
    run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    err = re.sub(r"module offset 0x[0-9A-F]+\)", "module offset 0x?)", run.stderr.decode("utf-8", "replace"))
    want_status = 3
    want_err = fault("velmora.faulty_cut_file", "string callback of element 1 (SIGBUS at module offset 0x?): "
                     "its file was cut short or written over while it was loaded (to replace a loaded "
                     "module, write a new file and rename it over the old one)")
    if run.returncode != want_status or err != want_err:
        print("%s: a module file cut short under the run: exit status %d, standard error %r" %
              (__file__, run.returncode, err))
        return False
    return True


def odd_name_in_a_test_run(args):
    """gaugehost test's summary shows a failed expectation's gauge name from the module escaped, as
    the run itself prints it."""
    work = os.path.join(args.work, "odd_name")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "odd.panel"), "w", newline="\n") as scenario:
        scenario.write("load velmora.faulty_name\ntick\nexpect velmora.\x1b[31modd\x07 \"no\"\n")
    command = ([args.emulator] if args.emulator else []) + [args.program, "--modules", args.modules, "test",
                                                            "odd.panel"]
    run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = run.stdout.decode("utf-8", "replace")
    want = ('odd.panel: failed (1 of 1 expectations)\n'
            '  odd.panel:3: velmora.\\x1B[31modd\\x07: expected "no", got "ok"\n')
    if run.returncode != 1 or not out.startswith(want):
        print("%s: gaugehost test: the summary of a gauge name with control bytes:\n%s" % (__file__, out))
        return False
    return True


def crash_in_a_test_run(args):
    """gaugehost test with a gauge that faults: that scenario is reported crashed with the fault's
    report, in the summary and in the JUnit report, and the scenario after it still runs. One that
    faults after expectations keeps them: the failed one and the counts in the summary and both
    reports, with the crash."""
    work = os.path.join(args.work, "test_run")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scenarios = {
        "crashes.panel": "load velmora.faulty_null_read\nprint\ntick\nexpect velmora.faulty_null_read \"\"\n",
        "passes.panel": "load velmora.faulty_click\ntick\nexpect velmora.faulty_click \"ok\"\n",
        "mixed.panel": "load velmora.faulty_click\ntick\nexpect velmora.faulty_click \"ok\"\n"
                       "expect velmora.faulty_click \"no\"\nclick velmora.faulty_click 3 3\n",
    }
    for name, text in scenarios.items():
        with open(os.path.join(work, name), "w", newline="\n") as scenario:
            scenario.write(text)
    command = ([args.emulator] if args.emulator else []) + [
        args.program, "--modules", args.modules, "test", "crashes.panel", "passes.panel", "mixed.panel", "--junit", "out.xml",
        "--json", "out.json"]
    run = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    out = re.sub(r"module offset 0x[0-9A-F]+\)", "module offset 0x?)", run.stdout.decode("utf-8", "replace"))
    report = fault("velmora.faulty_null_read", "string callback of element 1 (SIGSEGV at module offset 0x?)")
    problems = []
    if run.returncode != 3:
        problems.append("exit status %d, expected 3" % run.returncode)
    if "crashes.panel: crashed" not in out or "  " + report not in out:
        problems.append("the summary names the crash and its report:\n" + out)
    if "passes.panel: passed (1 expectation)\n" not in out:
        problems.append("the scenario after the crash passes:\n" + out)
    click = fault("velmora.faulty_click", "mouse handler of rectangle 1 (SIGSEGV at module offset 0x?)")
    if ("mixed.panel: crashed (exit status 3; before it 1 passed, 1 failed)\n"
            "  mixed.panel:4: velmora.faulty_click: expected \"no\", got \"ok\"\n  " + click) not in out:
        problems.append("the expectations before the crash and the crash:\n" + out)
    if not out.endswith("3 scenarios: 1 passed, 0 failed, 0 without expectations, 0 refused, 2 crashed\n"):
        problems.append("the totals:\n" + out)
    try:
        import xml.etree.ElementTree as ET
        cases = {case.get("name"): case for case in ET.parse(os.path.join(work, "out.xml")).getroot().iter("testcase")}
        error = cases["crashes.panel"].find("error")
        text = re.sub(r"module offset 0x[0-9A-F]+\)", "module offset 0x?)", (error.text or "") if error is not None else "")
        if error is None or error.get("type") != "crashed" or report.strip() not in text:
            problems.append("the JUnit report's error for crashes.panel: %r" % text)
        if cases["passes.panel"].find("error") is not None:
            problems.append("passes.panel has an error in the JUnit report")
        mixed = cases["mixed.panel"]
        failures = mixed.findall("failure")
        if (mixed.get("assertions") != "2" or len(failures) != 1 or failures[0].get("line") != "4"
                or mixed.find("error") is None or mixed.find("error").get("type") != "crashed"):
            problems.append("the JUnit report's mixed.panel: %s" % ET.tostring(mixed).decode())
        with open(os.path.join(work, "out.json"), "rb") as f:
            report = json.loads(f.read().decode("utf-8"))
        by_file = {s["file"]: s for s in report["scenarios"]}
        got = by_file["mixed.panel"]
        if (got["outcome"], got["passed"], got["failed"], [f["line"] for f in got["failures"]]) != \
                ("crashed", 1, 1, [4]) or (report["totals"]["expectations_passed"],
                                           report["totals"]["expectations_failed"]) != (2, 1):
            problems.append("the JSON report's mixed.panel and totals: %s %s" % (got, report["totals"]))
    except (OSError, KeyError, ET.ParseError, ValueError) as failure:
        problems.append("the JUnit report: %s" % failure)
    for problem in problems:
        print("%s: gaugehost test: %s" % (__file__, problem))
    return not problems


if __name__ == "__main__":
    status = main()
    if status == 0:
        work_folder.passed()
    sys.exit(status)
