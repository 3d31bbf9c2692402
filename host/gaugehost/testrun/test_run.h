/*
 * gaugehost test: every scenario run in a fresh gaugehost process of its own, so that nothing one
 * leaves behind reaches the next and a gauge that brings its process down ends only its scenario;
 * one summary of them all, in the order given however many run at once, and reports for tools
 * (JUnit XML, JSON). Each host process writes what
 * its run found to a results file the parent names (the hidden option --results FILE).
 */
#pragma once

#include "scenario.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

enum class Outcome {
    passed,          /* ran, and every expectation held */
    failed,          /* ran, and an expectation failed */
    no_expectations, /* ran, but expected nothing: not a pass */
    refused,         /* exit status 2: not read, refused, or the host failed */
    crashed,         /* exit status 3 (a gauge faulted), the time limit, or the process ended otherwise */
};

/* One scenario as its host process ran it. */
struct ScenarioResult {
    std::string file;
    Outcome outcome = Outcome::crashed;
    bool exited = false;               /* the process ended with an exit status, `status` */
    uint32_t status = 0;               /* else the signal or exception code that ended it */
    uint32_t timed_out = 0;            /* the time limit, in seconds, it was ended at; 0 if not */
    double seconds = 0;                /* how long its process ran */
    RunTally tally;                    /* the expectations, as far as the run reported them */
    std::vector<std::string> messages; /* its error lines: a refusal's, a host failure's, a fault's */
    std::string output;                /* what it printed */
};

/*
 * The results file a host process writes for the parent: a first line, then a record a line, each
 * written as the run goes (an expectation as it is counted), so that a process that dies leaves
 * the records before its end; the last record, with the run's counts, marks a whole run.
 */
std::string results_start();
std::string expectation_record(int line, const FailedExpectation* failure); /* null: it held */
std::string written_record(const WrittenPicture& written);
std::string message_record(const std::string& message);
std::string end_record(const RunTally& tally);
/* A whole run's file, as the records above make it. */
std::string results_text(const RunTally& tally, const std::string& messages);

enum class Results {
    none,    /* no file, or one not to be trusted: garbled, or an end that does not match its records */
    partial, /* the records of a run cut short: no end, a last line cut short left out */
    whole,   /* a whole run, its end record matching its records */
};
Results read_results(const std::string& text, RunTally& tally, std::vector<std::string>& messages);

/*
 * A host process's run (`run`, with the options and the error stream to use) with its records
 * appended to the file `results` as it goes; its error lines go to `err` as they come and to the
 * file at the end. The run's exit status, or 2 when the file cannot be written.
 */
int run_recorded(const std::string& results, const RunOptions& options, std::ostream& err,
                 const std::function<int(const RunOptions& options, std::ostream& err)>& run);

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
    bool watch = false;           /* run again whenever a scenario or a module changes, until Ctrl-C */
    bool verbose = false;         /* passed on: each load names its module file */
    bool image_flags = true;      /* passed on as --no-image-flags when false */
    bool update_pictures = false; /* passed on: expected pictures missing or differing are written */
    uint32_t timeout = 0;         /* seconds a scenario's process may run before it is ended; 0: no limit */
    int jobs = 0;                 /* host processes run at once, 1 to max_jobs; 0: one per core */
    int shard = 0;  /* with `shards`, only every shards-th scenario from the shard-th (from 1) */
    int shards = 0; /* 0: every scenario */
};

/* The most host processes a run starts at once. */
constexpr int max_jobs = 256;

/* The scenarios of shard `shard` (1 to `shards`): the shard-th, then every shards-th after it. */
std::vector<std::string> shard_files(const std::vector<std::string>& files, int shard, int shards);

/* The files of a module a watch looks at: the library, and natively the face beside it. */
std::vector<std::string> module_file_suffixes();

/* Runs the scenarios as TestOptions asks; the exit status. */
int run_tests(const TestOptions& options, std::ostream& out, std::ostream& err);

/*
 * The program run_tests starts for each scenario; empty (the default) for this program itself. A
 * program that runs gaugehost's command line inside itself, as the tests do, names gaugehost here
 * so that it does not start copies of itself.
 */
void set_scenario_program(const std::string& program);

} // namespace gaugehost
