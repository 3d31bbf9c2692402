/*
 * gaugehost test: every scenario run in a fresh gaugehost process of its own, so that nothing one
 * leaves behind reaches the next and a gauge that brings its process down ends only its scenario;
 * one summary of them all, and reports for tools (JUnit XML, JSON). Each host process writes what
 * its run found to a results file the parent names (the hidden option --results FILE).
 */
#pragma once

#include "scenario.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

enum class Outcome {
    passed,          /* ran, and every expectation held */
    failed,          /* ran, and an expectation failed */
    no_expectations, /* ran, but expected nothing: not a pass */
    refused,         /* exit status 2: not read, refused, or the host failed */
    crashed,         /* exit status 3 (a gauge faulted), or the process ended otherwise */
};

/* One scenario as its host process ran it. */
struct ScenarioResult {
    std::string file;
    Outcome outcome = Outcome::crashed;
    bool exited = false;               /* the process ended with an exit status, `status` */
    uint32_t status = 0;               /* else the signal or exception code that ended it */
    double seconds = 0;                /* how long its process ran */
    RunTally tally;                    /* the expectations, as far as the run reported them */
    std::vector<std::string> messages; /* its error lines: a refusal's, a host failure's, a fault's */
    std::string output;                /* what it printed */
};

/* The results file a host process writes for the parent, and the parent's reading of it. */
std::string results_text(const RunTally& tally, const std::string& messages);
bool read_results(const std::string& text, RunTally& tally, std::vector<std::string>& messages);

/* The status `gaugehost test` exits with: 3 one crashed, else 2 one was refused, else 1 one failed
 * or expected nothing, else 0. */
int test_status(const std::vector<ScenarioResult>& results);

/* The summary as printed: a line per scenario, its messages under it, then the totals. */
std::string summary_text(const std::vector<ScenarioResult>& results);

/* The reports, as docs/gaugehost.md describes them. */
std::string junit_report(const std::vector<ScenarioResult>& results);
std::string json_report(const std::vector<ScenarioResult>& results);

struct TestOptions {
    std::vector<std::string> files; /* the scenarios, as named on the command line */
    std::string modules;            /* passed on to every host process */
    int scale = 2;
    std::string junit; /* report files; empty for none */
    std::string json;
    bool watch = false;   /* run again whenever a scenario or a module changes, until Ctrl-C */
    bool verbose = false; /* passed on: each load names its module file */
};

/* The files of a module a watch looks at: the library, and natively the face beside it. */
std::vector<std::string> module_file_suffixes();

/* Runs the scenarios as TestOptions asks; the exit status. */
int run_tests(const TestOptions& options, std::ostream& out, std::ostream& err);

} // namespace gaugehost
