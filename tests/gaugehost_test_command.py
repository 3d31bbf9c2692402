#!/usr/bin/env python3
"""gaugehost test as a CI runs it: the examples with the test scenarios that fail, are refused and
expect nothing, in one run with --junit and --json; the reports read back by Python's own XML and
JSON readers and checked against what each scenario holds.

    gaugehost_test_command.py WORK SOURCE PROGRAM [EMULATOR...]
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # the helper beside the script leaves nothing in the source tree
import work_folder  # noqa: E402

work, source, program = sys.argv[1:4]
command = sys.argv[4:] + [program]

work_folder.make(work)
shutil.copytree(os.path.join(source, "examples"), os.path.join(work, "examples"))
shutil.copytree(os.path.join(source, "tests", "scenarios"), os.path.join(work, "scenarios"))
# A scenario read from standard input finds the pictures it expects from the working folder.
shutil.copytree(os.path.join(source, "examples", "pictures"), os.path.join(work, "pictures"))
# A refused line whose words hold a control byte and bytes that are not UTF-8, as a message
# carries them into the reports.
with open(os.path.join(work, "scenarios", "raw_bytes.panel"), "wb") as f:
    f.write(b"load velmora.hdgro\nfl\x02ap\xff\xfe 1\n")

examples = sorted(os.path.relpath(p, work).replace(os.sep, "/")
                  for p in glob.glob(os.path.join(work, "examples", "*.panel")))
extra = ["scenarios/expect_failure.panel", "scenarios/bad_line.panel", "scenarios/no_expectations.panel",
         "scenarios/report_texts.panel", "scenarios/raw_bytes.panel"]
scenarios = examples + extra
run = subprocess.run(command + ["test"] + scenarios + ["--junit", "out.xml", "--json", "out.json"],
                     cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
problems = []


def check(condition, what):
    if not condition:
        problems.append(what)


out = run.stdout.decode("latin-1")
check(run.returncode == 2, "exit status %d, expected 2 (a scenario refused)" % run.returncode)
check(out.endswith("%d scenarios: %d passed, 2 failed, 1 without expectations, 2 refused, 0 crashed\n"
                   % (len(scenarios), len(examples))), "the summary's totals:\n" + out)

# The JUnit report: one suite, a testcase per scenario by its name as given, in order.
root = ET.parse(os.path.join(work, "out.xml")).getroot()
suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
check(len(suites) == 1, "one testsuite")
suite = suites[0]
want_counts = {"tests": len(scenarios), "failures": 2, "errors": 2, "skipped": 1}
for name, count in want_counts.items():
    check(suite.get(name) == str(count), "testsuite %s=%s, expected %d" % (name, suite.get(name), count))
cases = {case.get("name"): case for case in suite.findall("testcase")}
check([case.get("name") for case in suite.findall("testcase")] == scenarios,
      "testcase names %s" % list(cases))
for name in examples:
    case = cases.get(name)
    check(case is not None and len(case.findall("failure")) == 0 and case.find("error") is None
          and case.find("skipped") is None, name + " passes")

failed = cases["scenarios/expect_failure.panel"].findall("failure")
check(len(failed) == 1, "expect_failure.panel: one failure")
if failed:
    check(failed[0].get("file") == "scenarios/expect_failure.panel" and failed[0].get("line") == "7",
          "the failure's file and line: %s" % failed[0].attrib)
    check('expected "091", got "090"' in failed[0].get("message"), "the failure's message")
    check('expected "091"' in failed[0].text and 'got "090"' in failed[0].text, "the failure's text")

texts = cases["scenarios/report_texts.panel"].findall("failure")
check(len(texts) == 1 and texts[0].get("line") == "6", "report_texts.panel: one failure, line 6")
if texts:
    check('expected "\\x01<&\\"\'>]]>\\xFF\\xC3", got "090"' in texts[0].get("message"),
          "the odd bytes as gaugehost quotes them: " + texts[0].get("message"))

refused = cases["scenarios/bad_line.panel"].find("error")
check(refused is not None and "bad_line.panel:8: unknown variable" in (refused.text or ""),
      "bad_line.panel: an error with the reader's message")
raw = cases["scenarios/raw_bytes.panel"].find("error")
check(raw is not None and "raw_bytes.panel:2: unknown command" in (raw.text or ""),
      "raw_bytes.panel: an error with the reader's message")
skipped = cases["scenarios/no_expectations.panel"].find("skipped")
check(skipped is not None and skipped.get("message") == "no expectations", "no_expectations.panel: skipped")

# The JSON report, as docs/gaugehost.md describes it.
with open(os.path.join(work, "out.json"), "rb") as f:
    report = json.loads(f.read().decode("utf-8"))
check(report["status"] == 2, "status in the JSON")
totals = report["totals"]
check((totals["scenarios"], totals["passed"], totals["failed"], totals["no_expectations"], totals["refused"],
       totals["crashed"]) == (len(scenarios), len(examples), 2, 1, 2, 0), "JSON totals %s" % totals)
by_file = {s["file"]: s for s in report["scenarios"]}
check([s["file"] for s in report["scenarios"]] == scenarios, "JSON scenarios in order")
outcomes = {"scenarios/expect_failure.panel": "failed", "scenarios/bad_line.panel": "refused",
            "scenarios/no_expectations.panel": "no_expectations", "scenarios/report_texts.panel": "failed",
            "scenarios/raw_bytes.panel": "refused"}
for name in scenarios:
    got = by_file[name]["outcome"]
    check(got == outcomes.get(name, "passed"), "%s: outcome %s" % (name, got))
failure = by_file["scenarios/expect_failure.panel"]["failures"]
check(failure == [{"line": 7, "gauge": "velmora.hdgro", "expected": "091", "got": "090"}],
      "expect_failure.panel's failure in the JSON: %s" % failure)
check(by_file["scenarios/expect_failure.panel"]["passed"] == 1, "expect_failure.panel: one passed")
# A gauge's texts are bytes: each byte is the character of its value, so Latin-1 gives them back.
odd = by_file["scenarios/report_texts.panel"]["failures"]
check(len(odd) == 1 and odd[0]["expected"].encode("latin-1") == b"\x01<&\"'>]]>\xff\xc3",
      "report_texts.panel's expected text in the JSON: %s" % odd)
messages = by_file["scenarios/raw_bytes.panel"]["messages"]
check(len(messages) == 1 and messages[0].startswith("scenarios/raw_bytes.panel:2: unknown command"),
      "raw_bytes.panel's message in the JSON: %s" % messages)
check(by_file["scenarios/bad_line.panel"]["exit_status"] == 2, "bad_line.panel's exit status")

# --verbose, before the command or among its options, reaches every host process: each load names
# its module file under the scenario's line.
for words in (["--verbose", "test", "examples/timer.panel"], ["test", "examples/timer.panel", "--verbose"]):
    verbose = subprocess.run(command + words, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = verbose.stdout.decode("latin-1")
    check(verbose.returncode == 0 and said.startswith(
        "examples/timer.panel: passed (13 expectations)\n  examples/timer.panel:6: gauge \"velmora.timer\" "
        "loaded from "), "%s: the load's note under the scenario:\n%s" % (" ".join(words), said))

# A scenario from standard input is named <stdin> in the summary and the reports, as in its own
# messages; reports into folders that do not exist yet get their folders made.
with open(os.path.join(work, "examples", "timer.panel"), "rb") as f:
    piped = subprocess.run(command + ["test", "-", "--json", "made/json/out.json", "--junit", "made/xml/out.xml"],
                           cwd=work, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
said = piped.stdout.decode("latin-1")
check(piped.returncode == 0 and said.startswith("<stdin>: passed (13 expectations)\n"),
      "test - names the scenario <stdin>:\n" + said + piped.stderr.decode("latin-1"))
try:
    with open(os.path.join(work, "made", "json", "out.json"), "rb") as f:
        check([s["file"] for s in json.loads(f.read().decode("utf-8"))["scenarios"]] == ["<stdin>"],
              "the JSON report names the scenario <stdin>")
    names = [case.get("name") for case in ET.parse(os.path.join(work, "made", "xml", "out.xml")).getroot().iter("testcase")]
    check(names == ["<stdin>"], "the JUnit report names the scenario <stdin>: %s" % names)
except OSError as error:
    check(False, "the reports in folders made for them: %s" % error)

# --timeout: a scenario that would run for minutes (a gauge caught in a loop, say) is ended at the
# limit and reported timed out, with what it had counted; the next scenario still runs. The
# limit is long enough for the next scenario's start, which under Wine is slow; nothing here
# measures time.
limit = 5 if sys.argv[4:] else 1
with open(os.path.join(work, "endless.panel"), "w", newline="\n") as f:
    f.write("load velmora.timer\nexpect velmora.timer \"0:00:00\"\n" + "tick 1000000\n" * 5000)
limited = subprocess.run(command + ["test", "endless.panel", "examples/timer.panel", "--timeout", str(limit),
                                    "--junit", "limited.xml", "--json", "limited.json"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
said = limited.stdout.decode("latin-1")
check(limited.returncode == 3, "--timeout: exit status %d, expected 3" % limited.returncode)
check(said.startswith("endless.panel: timed out (ended at the time limit of %d s" % limit) and
      "examples/timer.panel: passed (13 expectations)\n" in said and
      said.endswith("2 scenarios: 1 passed, 0 failed, 0 without expectations, 0 refused, 1 crashed\n"),
      "--timeout: the summary:\n" + said + limited.stderr.decode("latin-1"))
try:
    error = ET.parse(os.path.join(work, "limited.xml")).getroot().find(".//testcase[@name='endless.panel']/error")
    check(error is not None and error.get("type") == "timed out" and
          "the time limit of %d s" % limit in error.get("message"), "--timeout: the JUnit error")
    with open(os.path.join(work, "limited.json"), "rb") as f:
        endless = json.loads(f.read().decode("utf-8"))["scenarios"][0]
    check((endless["outcome"], endless["exit_status"], endless["ended_by"]) ==
          ("crashed", None, "ended at the time limit of %d s" % limit), "--timeout: the JSON entry %s" % endless)
except (OSError, ET.ParseError, ValueError) as error:
    check(False, "--timeout: the reports: %s" % error)

if problems:
    sys.stderr.write("gaugehost test reports:\n  " + "\n  ".join(problems) + "\n--- output\n" + out +
                     "--- errors\n" + run.stderr.decode("latin-1"))
    sys.exit(1)
work_folder.passed()
