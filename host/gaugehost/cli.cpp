/*
 * Argument handling for gaugehost. What the command line can ask for is two tables: the options,
 * each with the reader of its value, and the commands (running a scenario, running many for a
 * test run, inspect, serve, check, render, the edits place, move and remove, and --vars and
 * --help), each with the options it takes.
 * One parser reads every command line from them, and the usage texts are made from them: an
 * option a command does not take is refused by its name, and an option comes before or after the
 * command's name alike.
 */
#include "cli.h"
#include "edit_commands.h"
#include "files.h"
#include "inspect.h"
#include "numbers.h"
#include "panel_commands.h"
#include "scenario.h"
#include "serve.h"
#include "test_run.h"
#include "text.h"
#include "variables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

namespace gaugehost {

namespace {

/* What the options set, for whichever command runs. */
struct Settings {
    // In the order given. run_command checks their count against the command's `least` and `most`
    // before the command runs, which is why the run functions index operands[0] without a test of
    // their own.
    std::vector<std::string> operands; /* the words that are not options, the command's name left out */
    // Starts as the default folder and is replaced by set_modules. The commands that take
    // module_list instead never change it, so panel_arguments can use it as their fallback.
    std::string modules;               /* the folder the modules are found in */
    // Filled by the picture and verbosity options of both a scenario's run and test; run_test
    // copies what it needs from here into its TestOptions.
    RunOptions run;
    // Empty means the run is not recorded, which is how run_scenario_file chooses between its two
    // paths.
    std::string results; /* a scenario's results written here too, for gaugehost test */
    TestOptions test;
    // Used by check and render, and in part by the edits: their setters go through set_window and
    // set_vcockpit, which store here first, and their module folders come from here as well.
    PanelArguments panel;
    // Its window_given is also what run_render looks at to learn whether --window was on the
    // command line.
    serve::ServeArguments serve;
    EditArguments edit;
};

// One row of the option table. Rows are told apart by address as well as by name: run_command
// keeps pointers to the rows it has seen to find repeats and missing required options, so a row
// must stay a single object and not be copied into a command's list. Fields a row leaves out are
// null or false.
struct Option {
    const char* name;
    // Also decides the parsing: with a value the option uses up the next word or the text after
    // its equals sign, and without one an equals sign is refused.
    const char* value;   /* as usage shows it; null for a flag, which takes none */
    const char* summary; /* usage's words for what it does */
    // Matters only to options with a value. A flag may be given twice in any case, as setting it
    // again changes nothing.
    bool repeats;        /* may be given more than once, each adding to a list */
    // A command that does not take it answers "unknown option", as for a name that does not exist.
    bool hidden;         /* not shown, nor named in a refusal to a command that does not take it */
    bool help_only;      /* listed by the command's --help, left out of its synopsis to keep it short */
    /* The value taken; false with the message when it does not fit. */
    bool (*set)(Settings& settings, const std::string& value, std::string& error);
};

// Stores the folder twice because serve hands its own argument struct on whole, while the
// scenario, test and inspect commands read settings.modules. Setting only one of them would leave
// the other at the default folder.
bool set_modules(Settings& settings, const std::string& value, std::string& error)
{
    if (value.empty()) {
        error = "--modules takes a folder";
        return false;
    }
    settings.modules = value;
    settings.serve.modules = value;
    return true;
}

// Appends, so the folders keep their order on the command line. The first one given also replaces
// the default, since panel_arguments adds gaugehost's folder only to an empty list.
bool add_module_folder(Settings& settings, const std::string& value, std::string& error)
{
    if (value.empty()) {
        error = "--modules takes a folder";
        return false;
    }
    settings.panel.modules.push_back({ .path = value, .shown = value });
    return true;
}

bool set_snapshot_scale(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_whole(value, 1, 8, settings.run.scale) != hosttext::Read::ok) {
        error = "--scale takes a whole number from 1 to 8";
        return false;
    }
    return true;
}

bool set_verbose(Settings& settings, const std::string&, std::string&)
{
    settings.run.verbose = true;
    return true;
}

bool set_edit(Settings& settings, const std::string&, std::string&)
{
    settings.serve.edit = true;
    return true;
}

// Sets the flag in all three argument structs, because one option row serves the scenario, test,
// render and serve commands and the setter does not know which of them will run.
bool set_plain_pictures(Settings& settings, const std::string&, std::string&)
{
    settings.run.image_flags = false;
    settings.panel.image_flags = false;
    settings.serve.image_flags = false;
    return true;
}

bool set_update_pictures(Settings& settings, const std::string&, std::string&)
{
    settings.run.update_pictures = true;
    return true;
}

bool set_check_verbose(Settings& settings, const std::string&, std::string&)
{
    settings.panel.verbose = true;
    return true;
}

// Numbers start at 0, so the highest one accepted is one below max_vcockpits. A stored number of 0
// or more is what run_render takes as a sign that the option was given.
bool set_vcockpit(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_whole(value, 0, max_vcockpits - 1, settings.panel.vcockpit) != hosttext::Read::ok) {
        error = "--vcockpit takes a texture's number from " + hosttext::range_text(0LL, max_vcockpits - 1LL) +
                ", as in [VCockpit01]";
        return false;
    }
    return true;
}

// Takes any text. An empty value, as in --results=, leaves the run unrecorded just as if the
// option were absent.
bool set_results(Settings& settings, const std::string& value, std::string&)
{
    settings.results = value;
    return true;
}

bool set_watch(Settings& settings, const std::string&, std::string&)
{
    settings.test.watch = true;
    return true;
}

bool set_no_watch(Settings& settings, const std::string&, std::string&)
{
    settings.serve.watch = false;
    return true;
}

// Shared by the two report options. The empty value it refuses can come from --junit= or from an
// empty word; `name` puts the right option in the message.
bool set_report(std::string& report, const char* name, const std::string& value, std::string& error)
{
    if (value.empty()) {
        error = std::string(name) + " needs a value";
        return false;
    }
    report = value;
    return true;
}

bool set_junit(Settings& settings, const std::string& value, std::string& error)
{
    return set_report(settings.test.junit, "--junit", value, error);
}

bool set_json(Settings& settings, const std::string& value, std::string& error)
{
    return set_report(settings.test.json, "--json", value, error);
}

bool set_timeout(Settings& settings, const std::string& value, std::string& error)
{
    // Read into a wider type first, then narrowed. The upper limit of 86400 fits 32 bits, so the
    // conversion below cannot lose anything.
    long long seconds = 0;
    if (hosttext::read_whole(value, 1, 86400, seconds) != hosttext::Read::ok) {
        error = "--timeout takes a whole number of seconds from 1 to 86400";
        return false;
    }
    settings.test.timeout = uint32_t(seconds);
    return true;
}

bool set_jobs(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_whole(value, 1, max_jobs, settings.test.jobs) != hosttext::Read::ok) {
        error = "-j takes a whole number of processes from 1 to " + std::to_string(max_jobs);
        return false;
    }
    return true;
}

/* I/N, both whole numbers, I from 1 to N. */
bool set_shard(Settings& settings, const std::string& value, std::string& error)
{
    // Splits at the first slash: 2/4 gives shard 2 of 4. Without a slash the test below stops at
    // its first condition, before either substr uses the position.
    const size_t slash = value.find('/');
    int shard = 0, shards = 0;
    if (slash == std::string::npos ||
        hosttext::read_whole(value.substr(slash + 1), 1, 1000000, shards) != hosttext::Read::ok ||
        hosttext::read_whole(value.substr(0, slash), 1, 1000000, shard) != hosttext::Read::ok) {
        error = "--shard takes I/N, whole numbers with I from 1 to N, such as 2/4";
        return false;
    }
    // Each number alone is in range here, so 5/4 gets this far and is given a message with its own
    // numbers instead of the general one. Settings are written only after both checks, so a
    // refused value leaves them as they were.
    if (shard > shards) {
        error = "--shard " + value + " names shard " + std::to_string(shard) + " of " +
                std::to_string(shards) + "; I runs from 1 to " + std::to_string(shards);
        return false;
    }
    settings.test.shard = shard;
    settings.test.shards = shards;
    return true;
}

// Used for serve and render, and by set_edit_window. It fills the panel and the serve arguments
// alike, and window_given records that a number was chosen, which a plain 0 could not show because
// 0 is also the documented default.
bool set_window(Settings& settings, const std::string& value, std::string& error)
{
    int window = 0;
    if (hosttext::read_whole(value, 0, max_windows - 1, window) != hosttext::Read::ok) {
        error = "--window takes a window number from " + hosttext::range_text(0LL, max_windows - 1LL);
        return false;
    }
    settings.panel.window = window;
    settings.serve.window = window;
    settings.serve.window_given = true;
    return true;
}

// Lets set_window do the range check and then copies the number it stored. The copy has to follow
// the check, or a refused value would carry over an old number.
bool set_edit_window(Settings& settings, const std::string& value, std::string& error)
{
    if (!set_window(settings, value, error))
        return false;
    settings.edit.window = settings.panel.window;
    settings.edit.window_given = true;
    return true;
}

// Stores the texture's number in the same field as a window's; the vcockpit flag says which kind
// it is. With both options given the later one would overwrite the earlier, so run_edit_command
// refuses the pair.
bool set_edit_vcockpit(Settings& settings, const std::string& value, std::string& error)
{
    if (!set_vcockpit(settings, value, error))
        return false;
    settings.edit.window = settings.panel.vcockpit;
    settings.edit.vcockpit = true;
    return true;
}

bool set_dry_run(Settings& settings, const std::string&, std::string&)
{
    settings.edit.dry_run = true;
    return true;
}

bool set_no_backup(Settings& settings, const std::string&, std::string&)
{
    settings.edit.backup = false;
    return true;
}

// Unlike set_snapshot_scale this takes fractions, since it is a ratio of pixels to design units
// and not a whole enlargement.
bool set_render_scale(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_value(value, min_render_scale, max_render_scale, settings.panel.scale) !=
        hosttext::Read::ok) {
        error = "--scale takes output pixels per design unit, from " +
                hosttext::range_text(min_render_scale, max_render_scale) + ", such as 0.5 or 2";
        return false;
    }
    return true;
}

bool set_output(Settings& settings, const std::string& value, std::string& error)
{
    const std::string suffix = ".png";
    // The length test comes first so that the subtraction in the next line cannot wrap on a short
    // value. It also refuses a bare ".png", which has no name before the ending; the ending itself
    // may be in either case, as in OUT.PNG.
    if (value.size() <= suffix.size() ||
        hosttext::lower(value.substr(value.size() - suffix.size())) != suffix) {
        error = "-o names the picture to write, a file ending in .png";
        return false;
    }
    settings.panel.output = value;
    return true;
}

bool set_port(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_whole(value, 0, 65535, settings.serve.port) != hosttext::Read::ok) {
        error = "--port takes a whole number from 0 to 65535";
        return false;
    }
    return true;
}

// Accepts an IPv6 address in the brackets a URL would have: [::1] is stored as ::1. The size test
// leaves an empty pair of brackets as it is, to be judged by read_address like any other text.
bool set_listen(Settings& settings, const std::string& value, std::string& error)
{
    const std::string address = value.size() > 2 && value.front() == '[' && value.back() == ']'
                                    ? value.substr(1, value.size() - 2)
                                    : value;
    bool loopback = false;
    if (!serve::read_address(address, loopback)) {
        error = "--listen takes an IP address of this machine, such as 127.0.0.1 or ::1";
        return false;
    }
    settings.serve.listen = address;
    return true;
}

bool set_tick_rate(Settings& settings, const std::string& value, std::string& error)
{
    if (hosttext::read_value(value, 1, 1000, settings.serve.tick_rate) != hosttext::Read::ok) {
        error = "--tick-rate takes a number of ticks a second from 1 to 1000";
        return false;
    }
    return true;
}

/* Where one name means two things (--modules, --scale), each command's table row says which. */
const Option modules = {
    .name = "--modules",
    .value = "DIR",
    .summary = "the folder that holds the modules (default: the folder gaugehost is in)",
    .set = set_modules,
};
// For the commands that work on a panel file. It shares its name with `modules` but adds to a
// list, so --modules A --modules B is accepted here and refused as given twice by a scenario's
// run. A command's list should hold one of the two, as taken_by stops at the first match by name.
const Option module_list = {
    .name = "--modules",
    .value = "DIR",
    .summary = "a folder to look in after the panel's own, in the order given (default: gaugehost's folder)",
    .repeats = true,
    .set = add_module_folder,
};
const Option snapshot_scale = {
    .name = "--scale",
    .value = "N",
    .summary = "snapshots enlarged N times, 1 to 8 (default 2)",
    .set = set_snapshot_scale,
};
const Option verbose = {
    .name = "--verbose",
    .summary = "each load names the module file it loaded",
    .set = set_verbose,
};
const Option no_image_flags = {
    .name = "--no-image-flags",
    .summary = "draws the plain picture: no face transparency, no text box erased",
    .help_only = true,
    .set = set_plain_pictures,
};
// Kept out of the synopsis by help_only, yet still listed by test's own --help. A scenario's run
// has no name and so prints the general usage, which does not list it.
const Option update_pictures = {
    .name = "--update-pictures",
    .summary = "writes each expected picture that is missing or differs, and says which",
    .help_only = true,
    .set = set_update_pictures,
};
const Option check_verbose = {
    .name = "--verbose",
    .summary = "also lists the keys and sections of the format that gaugehost does not use",
    .set = set_check_verbose,
};
// Only render takes this row. The edits have edit_vcockpit, which has the same name but also marks
// the edit's target.
const Option vcockpit = {
    .name = "--vcockpit",
    .value = "V",
    .summary = "draws [VCockpitV], a virtual-cockpit texture, at its pixel_size (times K) instead",
    .set = set_vcockpit,
};
// Written for gaugehost's own host processes: test starts them, and each leaves its findings in
// the file. A person who tries it on another command is told it is unknown.
const Option results = {
    .name = "--results",
    .value = "FILE",
    .summary = "FILE receives the run's results, for gaugehost test",
    .hidden = true,
    .set = set_results,
};
const Option watch = {
    .name = "--watch",
    .summary = "runs them again whenever a scenario or a module file changes, until Ctrl-C",
    .set = set_watch,
};
const Option no_watch = {
    .name = "--no-watch",
    .summary = "leaves the module files unwatched: a rebuilt module is not reloaded",
    .set = set_no_watch,
};
const Option junit = {
    .name = "--junit",
    .value = "FILE.xml",
    .summary = "writes a JUnit XML report, a testcase per scenario",
    .set = set_junit,
};
const Option json = {
    .name = "--json",
    .value = "FILE",
    .summary = "writes a JSON report",
    .set = set_json,
};
const Option timeout = {
    .name = "--timeout",
    .value = "SECONDS",
    .summary = "ends a scenario's process that runs longer, 1 to 86400 (default: no limit)",
    .set = set_timeout,
};
// A name with one dash takes its value only as the next word. An equals sign is split off only
// after two dashes, so -j=4 is looked up whole and refused as unknown.
const Option jobs = {
    .name = "-j",
    .value = "N",
    .summary = "runs N scenarios' processes at once (default: one per core)",
    .set = set_jobs,
};
const Option shard = {
    .name = "--shard",
    .value = "I/N",
    .summary = "runs only every N-th scenario from the I-th, I from 1 to N, for a CI matrix",
    .set = set_shard,
};
// The range in the summary is plain text, while set_window checks against max_windows. A change of
// that limit has to be made here and in edit_window too.
const Option window = {
    .name = "--window",
    .value = "N",
    .summary = "the panel file's window, 0 to 63 (default 0)",
    .set = set_window,
};
const Option edit_window = {
    .name = "--window",
    .value = "N",
    .summary = "the window edited, 0 to 63 (default: the file's one window)",
    .set = set_edit_window,
};
const Option edit_vcockpit = {
    .name = "--vcockpit",
    .value = "V",
    .summary = "edits [VCockpitV], a virtual-cockpit texture, instead of a window",
    .set = set_edit_vcockpit,
};
const Option dry_run = {
    .name = "--dry-run",
    .summary = "prints the diff of the edit and writes nothing",
    .set = set_dry_run,
};
const Option no_backup = {
    .name = "--no-backup",
    .summary = "keeps no backup (else the file as it was is kept as PANEL.cfg.bak, .bak2, ...)",
    .set = set_no_backup,
};
// The limits and the example are written out here, but set_render_scale takes them from
// min_render_scale and max_render_scale, so the text must follow when those change.
const Option render_scale = {
    .name = "--scale",
    .value = "K",
    .summary = "output pixels per design unit, 0.01 to 16 (default 1)",
    .set = set_render_scale,
};
// Nothing here says that it is needed: render's row marks it as required, and run_command refuses
// the command line when it is absent.
const Option output = {
    .name = "-o",
    .value = "OUT.png",
    .summary = "the picture to write",
    .set = set_output,
};
const Option port = {
    .name = "--port",
    .value = "N",
    .summary = "the port, 0 to 65535 (default 8018; 0 takes a free one)",
    .set = set_port,
};
const Option listen = {
    .name = "--listen",
    .value = "ADDR",
    .summary = "the address listened on (default 127.0.0.1, this machine only)",
    .set = set_listen,
};
const Option tick_rate = {
    .name = "--tick-rate",
    .value = "R",
    .summary = "the ticks a second, 1 to 1000 (default 18.2)",
    .set = set_tick_rate,
};

const Option edit = {
    .name = "--edit",
    .summary = "the page edits the panel file's layout too, and saves it (a PANEL.cfg only)",
    .set = set_edit,
};

/* Every option, for telling an option a command does not take from one that does not exist. */
const Option* const all_options[] = {
    &modules, &snapshot_scale, &verbose,  &no_image_flags, &update_pictures, &results,      &watch,  &junit,
    &json,    &timeout,        &jobs,     &shard,          &window,          &render_scale, &output, &port,
    &listen,  &tick_rate,      &no_watch, &dry_run,        &no_backup,       &vcockpit,     &edit
};

/* An option a command takes; `required` when the command cannot run without it. */
struct Taken {
    // Null in the unused slots of a command's list, so every walk over `takes` tests it before
    // use.
    const Option* option;
    // Also drops the square brackets around the option in the synopsis.
    bool required;
};

using Run = int (*)(const Settings& settings, std::ostream& out, std::ostream& err);

// One row per command, read by the parser, the usage texts and the refusals alike. A new command
// needs a row, a run function and nothing in the parser; a name or text left out of a row is null,
// which the readers of optional fields test for.
struct CommandEntry {
    // The missing name also changes the help: refuse and --help then print the whole program's
    // usage in place of one command's.
    const char* name;            /* the word; null for the command that runs a scenario */
    const char* called;          /* how a refusal names it */
    const char* prefix;          /* what its messages start with */
    const char* operands;        /* as usage shows them */
    // Both inclusive. place, for example, takes 4 to 6: the file, the gauge, X and Y, then W and H
    // if given.
    size_t least, most;          /* the operands it takes */
    // Null where `least` is 0, since no count can fall below that.
    const char* missing;         /* said for fewer operands */
    // Null for test, whose `most` is SIZE_MAX, and for --vars, which run_command answers before it
    // counts operands.
    const char* too_many;        /* said for more */
    const char* summary;         /* usage's line for it */
    const char* details;         /* what its --help says after its options; null for nothing */
    // Slots left over have a null option. test fills 11 of the 12, so a longer list needs a larger
    // array.
    std::array<Taken, 12> takes; /* its options, in its usage's order */
    bool operands_first;         /* usage shows its operands before its options */
    Run run;
};

// Declared ahead because the table below stores their addresses, while several of them look their
// own row up in that table through find_command and so are defined after it.
int run_scenario_file(const Settings& settings, std::ostream& out, std::ostream& err);
int run_test(const Settings& settings, std::ostream& out, std::ostream& err);
int run_inspect(const Settings& settings, std::ostream& out, std::ostream& err);
int run_serve(const Settings& settings, std::ostream& out, std::ostream& err);
int run_check(const Settings& settings, std::ostream& out, std::ostream& err);
int run_render(const Settings& settings, std::ostream& out, std::ostream& err);
int list_variables(const Settings& settings, std::ostream& out, std::ostream& err);
int run_place(const Settings& settings, std::ostream& out, std::ostream& err);
int run_move(const Settings& settings, std::ostream& out, std::ostream& err);
int run_remove(const Settings& settings, std::ostream& out, std::ostream& err);

/* What each edit command's --help says after its options. */
const char place_details[] =
    "X and Y are the gauge's top left, W and H its size, in design units: without W the face's own\n"
    "size, without H its proportions. The line goes after the window's last gauge line, numbered\n"
    "with the first number the simulator reads next.\n"
    "Prints the line written and check's summary after. An edit that would leave the file with an\n"
    "error check did not already report is refused, and so is a write over a file another program\n"
    "changed since it was read. Exit status 0, or 2 when refused.\n";
const char move_details[] =
    "Without W the line's size stays as written; W alone leaves H out, keeping the face's proportions.\n"
    "Prints the line written and check's summary after. An edit that would leave the file with an\n"
    "error check did not already report is refused, and so is a write over a file another program\n"
    "changed since it was read. Exit status 0, or 2 when refused.\n";
const char remove_details[] =
    "Prints the line removed and check's summary after. An edit that would leave the file with an\n"
    "error check did not already report is refused, and so is a write over a file another program\n"
    "changed since it was read. Exit status 0, or 2 when refused.\n";

// The nameless row must stay first, as plain_run returns commands[0]. The order of the rest is the
// order in which usage prints them. Each name that a run function passes to find_command must stay
// in the table, because those callers use the result without a null test.
const CommandEntry commands[] = {
    {
        .called = "a scenario's run",
        .prefix = "gaugehost: ",
        .operands = "SCENARIO.panel",
        .least = 1,
        .most = 1,
        .missing = "no scenario named",
        .too_many = "one scenario at a time",
        .summary = "runs a scenario (- reads it from standard input)",
        .takes = { { { &modules },
                     { &snapshot_scale },
                     { &verbose },
                     { &no_image_flags },
                     { &update_pictures },
                     { &results } } },
        .run = run_scenario_file,
    },
    {
        .name = "test",
        .called = "test",
        .prefix = "gaugehost: ",
        .operands = "SCENARIO.panel...",
        .least = 1,
        .most = SIZE_MAX,
        .missing = "no scenario named",
        .summary = "runs scenarios, each in a process of its own (gaugehost test --help for its options)",
        .details = "Runs each scenario in a gaugehost process of its own and prints one summary. Exit\n"
                   "status: 0 every scenario passed, 1 an expectation failed or a scenario has none,\n"
                   "2 a scenario was refused (or a report not written), 3 a scenario's process crashed or\n"
                   "timed out. The summary and the reports list the scenarios in the order given, however\n"
                   "many run at once.\n",
        .takes = { { { &watch },
                     { &junit },
                     { &json },
                     { &timeout },
                     { &jobs },
                     { &shard },
                     { &modules },
                     { &snapshot_scale },
                     { &verbose },
                     { &no_image_flags },
                     { &update_pictures } } },
        .run = run_test,
    },
    {
        .name = "inspect",
        .called = "inspect",
        .prefix = "gaugehost: ",
        .operands = "GAUGE",
        .least = 1,
        .most = 1,
        .missing = "inspect: GAUGE is missing",
        .too_many = "inspect takes one GAUGE",
        .summary = "prints a gauge's records as the host reads them",
        .takes = { { { &modules } } },
        .run = run_inspect,
    },
    {
        .name = "serve",
        .called = "serve",
        .prefix = "gaugehost serve: ",
        .operands = "[SCENARIO.panel | PANEL.cfg]",
        .most = 1,
        .too_many = "one scenario at a time",
        .summary = "runs the panel live for a browser (gaugehost serve --help for its options)",
        .details =
            "Serves the live panel to a browser: the scenario's set-up (its lines before the first tick),\n"
            "the panel file's window N, or every gauge without either.\n",
        .takes = { { { &window },
                     { &port },
                     { &listen },
                     { &tick_rate },
                     { &modules },
                     { &no_watch },
                     { &no_image_flags },
                     { &edit } } },
        .run = run_serve,
    },
    {
        .name = "--vars",
        .called = "--vars",
        .prefix = "gaugehost: ",
        .summary = "lists the variable names a scenario may use",
        .run = list_variables,
    },
    {
        .name = "check",
        .called = "check",
        .prefix = "gaugehost check: ",
        .operands = "PANEL.cfg",
        .least = 1,
        .most = 1,
        .missing = "no panel file named",
        .too_many = "one panel file at a time",
        .summary = "reads and resolves a panel file; lists its windows and gauges, the warnings and errors",
        .takes = { { { &module_list }, { &check_verbose } } },
        .operands_first = true,
        .run = run_check,
    },
    {
        .name = "render",
        .called = "render",
        .prefix = "gaugehost render: ",
        .operands = "PANEL.cfg",
        .least = 1,
        .most = 1,
        .missing = "no panel file named",
        .too_many = "one panel file at a time",
        .summary = "draws window N (0 to 63; default 0) or texture V, K pixels a design unit (default 1)",
        .takes = { { { &window },
                     { &vcockpit },
                     { &render_scale },
                     { &module_list },
                     { &no_image_flags },
                     { &output, true } } },
        .operands_first = true,
        .run = run_render,
    },
    {
        .name = "place",
        .called = "place",
        .prefix = "gaugehost place: ",
        .operands = "PANEL.cfg MODULE!GAUGE X Y [W [H]]",
        .least = 4,
        .most = 6,
        .missing = "expected PANEL.cfg MODULE!GAUGE X Y",
        .too_many = "expected PANEL.cfg MODULE!GAUGE X Y [W [H]], no more",
        .summary = "adds a gauge line to a window of a panel file, after its last one, with the next number",
        .details = place_details,
        .takes = { { { &edit_window }, { &edit_vcockpit }, { &dry_run }, { &no_backup }, { &module_list } } },
        .operands_first = true,
        .run = run_place,
    },
    {
        .name = "move",
        .called = "move",
        .prefix = "gaugehost move: ",
        .operands = "PANEL.cfg gaugeNN X Y [W [H]]",
        .least = 4,
        .most = 6,
        .missing = "expected PANEL.cfg gaugeNN X Y",
        .too_many = "expected PANEL.cfg gaugeNN X Y [W [H]], no more",
        .summary = "moves a gauge line of a panel file to X, Y; with W (and H) resizes it too",
        .details = move_details,
        .takes = { { { &edit_window }, { &edit_vcockpit }, { &dry_run }, { &no_backup }, { &module_list } } },
        .operands_first = true,
        .run = run_move,
    },
    {
        .name = "remove",
        .called = "remove",
        .prefix = "gaugehost remove: ",
        .operands = "PANEL.cfg gaugeNN",
        .least = 2,
        .most = 2,
        .missing = "expected PANEL.cfg gaugeNN",
        .too_many = "expected PANEL.cfg gaugeNN, no more",
        .summary = "removes a gauge line from a panel file",
        .details = remove_details,
        .takes = { { { &edit_window }, { &edit_vcockpit }, { &dry_run }, { &no_backup }, { &module_list } } },
        .operands_first = true,
        .run = run_remove,
    },
};

/* --help anywhere prints the usage of the command it is given with, and ends the command line. */
bool is_help(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// The command for any line whose first operand is not a command's name, and for a line with no
// operand at all, which it then refuses with "no scenario named".
const CommandEntry& plain_run()
{
    return commands[0];
}

// Compares the whole word, case included. A scenario file called exactly "test" is therefore read
// as the command; ./test names the file.
const CommandEntry* find_command(const std::string& word)
{
    for (const CommandEntry& command : commands)
        if (command.name && word == command.name)
            return &command;
    return nullptr;
}

/* The option of that name the command takes, else null. */
const Taken* taken_by(const CommandEntry& command, const std::string& name)
{
    // Matches by name within this command's own list, which is how --scale reaches
    // set_snapshot_scale for a scenario and set_render_scale for render.
    for (const Taken& taken : command.takes)
        if (taken.option && name == taken.option->name)
            return &taken;
    return nullptr;
}

// Looks a name up with no command in mind. Where two rows share a name, all_options lists one of
// them; that is enough here because both rows of a pair agree on whether they take a value. A new
// pair must agree too, or takes_next would skip the wrong number of words.
const Option* any_option(const std::string& name)
{
    for (const Option* option : all_options)
        if (name == option->name)
            return option;
    return nullptr;
}

std::string option_words(const Option& option)
{
    return std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
}

/*
 * A command's words as usage shows them: its name, its options in its table's order and its operands
 * (check's and render's before their options), wrapped at 100 columns under the word after its name.
 */
std::string synopsis(const CommandEntry& command, size_t indent)
{
    std::vector<std::string> words;
    if (command.name)
        words.push_back(command.name);
    if (command.operands && command.operands_first)
        words.push_back(command.operands);
    for (const Taken& taken : command.takes) {
        if (!taken.option || taken.option->hidden || taken.option->help_only)
            continue;
        const std::string shown = option_words(*taken.option);
        // An optional option is shown in brackets and a repeatable one with dots after them, as in
        // [--modules DIR]...; a required one stands bare, as in -o OUT.png.
        words.push_back((taken.required ? shown : "[" + shown + "]") + (taken.option->repeats ? "..." : ""));
    }
    if (command.operands && !command.operands_first)
        words.push_back(command.operands);
    constexpr size_t width = 100;
    std::string text = "gaugehost";
    // The column where the words after the command's name begin, and where wrapped lines go on.
    // For test with an indent of 7 it is 7 + 9 + 1 + 5 = 22: the indent, "gaugehost", a space, and
    // the name with its space.
    const size_t under = indent + text.size() + 1 + (command.name ? std::string(command.name).size() + 1 : 0);
    size_t column = indent + text.size();
    for (const std::string& word : words) {
        // The second condition stops a break before the first word of a line, where a new line
        // would gain no room. A single word too long for the width is therefore left to stick out
        // and does not cause endless empty lines.
        if (column + 1 + word.size() > width && column > under) {
            text.append("\n").append(under, ' ');
            column = under;
        } else {
            text.append(" ");
            column += 1;
        }
        text.append(word);
        column += word.size();
    }
    return text;
}

/* One line per command, their summaries under them; then what the options shared by many are. */
std::string usage()
{
    std::string text;
    // The indent of 7 passed to synopsis is the width of both "usage: " and the blanks used for
    // later commands, so wrapped lines stay aligned under either.
    for (const CommandEntry& command : commands)
        text += (text.empty() ? "usage: " : "       ") + synopsis(command, 7) + "\n           " +
                command.summary + "\n";
    text += "options:\n";
    for (const Option* option : { &modules, &snapshot_scale, &verbose }) {
        std::string words = option_words(*option);
        // Pads to a column of 15 but keeps at least two blanks. "--modules DIR" has 13 characters
        // and fills it exactly; a longer entry would push its summary to the right, not run into
        // it or be cut.
        words.resize(std::max<size_t>(words.size() + 2, 15), ' ');
        text += "  " + words + option->summary + "\n";
    }
    return text + "An option's value follows it as --opt VALUE or --opt=VALUE.\n";
}

/* A command's own usage: its synopsis and, for --help, each of its options and what else it says. */
std::string command_usage(const CommandEntry& command, bool whole)
{
    std::string text = "usage: " + synopsis(command, 7) + "\n";
    // The short form goes with a refusal, where the message should not be lost under a long list
    // of options.
    if (!whole)
        return text;
    for (const Taken& taken : command.takes) {
        // Skips hidden options only. Those marked help_only are listed here, this being the one
        // place that shows them.
        if (!taken.option || taken.option->hidden)
            continue;
        std::string words = option_words(*taken.option);
        words.resize(std::max<size_t>(words.size() + 2, 20), ' ');
        text += "  " + words + taken.option->summary + "\n";
    }
    return text + "An option's value follows it as --opt VALUE or --opt=VALUE.\n" +
           (command.details ? command.details : "");
}

// The one way out for a bad command line: the message and a usage text go to `err`, and the 2 it
// returns is the exit status, so callers return its result directly.
int refuse(const CommandEntry& command, std::ostream& err, const std::string& message)
{
    err << command.prefix << message << "\n" << (command.name ? command_usage(command, false) : usage());
    return 2;
}

/* Does the option at args[i] take the next word as its value? Only when it is one that takes a value. */
bool takes_next(const std::string& arg)
{
    // Looks only at words that can be option names: two dashes, or the two short options. A new
    // short option with a value must be added here, or its value would be taken for the command.
    // The form --opt=VALUE matches no name and so rightly skips nothing.
    const Option* option = arg.rfind("--", 0) == 0 || arg == "-o" || arg == "-j" ? any_option(arg) : nullptr;
    return option && option->value;
}

/* The command a command line asks for: the first word that is not an option nor an option's value. */
const CommandEntry& command_of(const std::vector<std::string>& args, size_t& at)
{
    // The command must be known before its options can be read, as one name can mean different
    // things. In "--scale 2 test a.panel", --scale skips the 2 and `at` becomes 2, the place of
    // "test"; without the skip, 2 would be taken for a scenario's name.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested before the options because it is a command that looks like one.
        if (arg == "--vars") {
            at = i;
            return *find_command(arg);
        }
        // A lone dash has size 1 and is not skipped: it is the scenario read from standard input.
        if (arg.size() > 1 && arg[0] == '-') {
            i += takes_next(arg) ? 1 : 0;
            continue;
        }
        // For a plain run this is the place of the scenario itself. run_command skips the word at
        // `at` only for a command with a name, so the scenario still becomes an operand.
        at = i;
        const CommandEntry* named = find_command(arg);
        return named ? *named : plain_run();
    }
    // Past the end, so that no word is mistaken for the command's name.
    at = args.size();
    return plain_run();
}

int run_command(const CommandEntry& command, const std::vector<std::string>& args, size_t at,
                const std::string& default_modules, std::ostream& out, std::ostream& err)
{
    Settings settings;
    // The defaults go in before any option is read, so --modules simply overwrites them.
    settings.modules = default_modules;
    settings.serve.modules = default_modules;
    std::vector<const Option*> given;
    // Reads the words from left to right and stops at the first problem. --help therefore wins
    // only over mistakes that come after it, and an option before the command's name is handled
    // exactly like one behind it.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (is_help(arg)) {
            out << (command.name ? command_usage(command, true) : usage());
            return 0;
        }
        if (arg == "--vars")
            return list_variables(settings, out, err);
        if (i == at && command.name)
            continue;
        /* No option starts with a digit: -8 is a number, as a position left of a window's edge is. */
        if (arg.size() < 2 || arg[0] != '-' || (arg[1] >= '0' && arg[1] <= '9')) {
            settings.operands.push_back(arg);
            continue;
        }
        /* --opt=VALUE is --opt VALUE in one word. */
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const Taken* taken = taken_by(command, name);
        if (!taken) {
            // Tells a real option on the wrong command from a misspelt one. A hidden option falls
            // through to the last message, so its existence is not given away.
            const Option* known = any_option(name);
            if (known && !known->hidden)
                return refuse(command, err, std::string(command.called) + " takes no " + name);
            // Reached by --help=x or --vars=x: the whole words were handled above, and neither is
            // in the option table.
            if (is_help(name) || name == "--vars")
                return refuse(command, err, name + " takes no value");
            return refuse(command, err, "unknown option " + hosttext::quote(name));
        }
        const Option& option = *taken->option;
        if (!option.value && equals != std::string::npos)
            return refuse(command, err, name + " takes no value");
        // Only a missing word is caught here. A following word is taken as the value whatever it
        // looks like, so "--window --edit" passes "--edit" to set_window, which refuses it as not
        // being a number.
        if (option.value && equals == std::string::npos && i + 1 >= args.size())
            return refuse(command, err, name + " needs a value");
        // Rows are compared by address. Refusing the second value avoids silently choosing between
        // two; options that repeat, such as module_list, collect them instead.
        if (option.value && !option.repeats && std::find(given.begin(), given.end(), &option) != given.end())
            return refuse(command, err, name + " is given twice");
        given.push_back(&option);
        // The increment uses up the next word, so the loop does not read the value again as an
        // operand or option. The check for a missing value above keeps the index inside `args`.
        const std::string value = !option.value                 ? ""
                                  : equals == std::string::npos ? args[++i]
                                                                : arg.substr(equals + 1);
        std::string error;
        if (!option.set(settings, value, error))
            return refuse(command, err, error);
    }
    const size_t count = settings.operands.size();
    // Counted only after all the words are read, since operands and options may be mixed in any
    // order.
    if (count < command.least)
        return refuse(command, err, command.missing);
    if (count > command.most)
        return refuse(command, err, command.too_many);
    // Needs the finished list too. A required option counts as given by the address of its row in
    // `given`, whatever its value was.
    for (const Taken& taken : command.takes)
        if (taken.option && taken.required &&
            std::find(given.begin(), given.end(), taken.option) == given.end())
            return refuse(command, err, option_words(*taken.option) + " is needed");
    return command.run(settings, out, err);
}

/* One scenario read and run; its reader's messages and the host's failures go to `err`. */
int run_one_scenario(const std::string& file, const std::string& modules, const RunOptions& run,
                     std::ostream& out, std::ostream& err)
{
    std::string text, error;
    // A file that cannot be read and a scenario that cannot be understood both end with 2, the
    // status of a refused scenario; from there on run_scenario decides the status.
    if (!read_scenario_file(file, text, error)) {
        err << "gaugehost: " << error << "\n";
        return 2;
    }
    Scenario scenario;
    std::vector<std::string> errors;
    const bool read = read_scenario(scenario_name(file), text, modules, scenario, errors);
    // Printed before the result is looked at, so a refused scenario shows its warnings as well as
    // its errors.
    for (const std::string& warning : scenario.warnings)
        err << warning << "\n";
    if (!read) {
        for (const std::string& error : errors)
            err << error << "\n";
        return 2;
    }
    return run_scenario(scenario, run, out, err);
}

int run_scenario_file(const Settings& settings, std::ostream& out, std::ostream& err)
{
    const std::string& file = settings.operands[0];
    if (settings.results.empty())
        return run_one_scenario(file, settings.modules, settings.run, out, err);
    /* A host process of gaugehost test: what the run finds goes to the results file as well. */
    return run_recorded(settings.results, settings.run, err,
                        [&](const RunOptions& run, std::ostream& messages) {
                            return run_one_scenario(file, settings.modules, run, out, messages);
                        });
}

int run_test(const Settings& settings, std::ostream& out, std::ostream& err)
{
    // Looked up for its prefix and usage text, which the refusals below need; the run function is
    // not handed its own row.
    const CommandEntry& test = *find_command("test");
    TestOptions options = settings.test;
    for (const std::string& file : settings.operands) {
        /* Standard input can be read once: by one host process, in one run. */
        if (file == "-" && std::find(options.files.begin(), options.files.end(), file) != options.files.end())
            return refuse(test, err, "standard input (-) is named twice; it can be read once");
        options.files.push_back(file);
    }
    // A watch runs the scenarios again, which standard input cannot give a second time. The test
    // follows the loop because the list of files must be complete.
    if (options.watch && std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        return refuse(test, err, "--watch cannot watch standard input (-); name the scenario's file");
    // --modules, --scale and the picture options share their setters with a plain run, so their
    // values sit outside settings.test and are copied over here. An option added to both commands
    // needs a line here to reach test's processes.
    options.modules = settings.modules;
    options.scale = settings.run.scale;
    options.verbose = settings.run.verbose;
    options.image_flags = settings.run.image_flags;
    options.update_pictures = settings.run.update_pictures;
    return run_tests(options, out, err);
}

int run_inspect(const Settings& settings, std::ostream& out, std::ostream& err)
{
    return inspect_gauge(settings.operands[0], settings.modules, out, err);
}

int run_serve(const Settings& settings, std::ostream& out, std::ostream& err)
{
    serve::ServeArguments arguments = settings.serve;
    // The one command with an optional file: without an operand the file stays as ServeArguments
    // has it by default.
    if (!settings.operands.empty())
        arguments.file = settings.operands[0];
    return serve::serve_panel(arguments, out, err);
}

// Completes a copy of the panel settings for check and render, and supplies the edits with their
// module folders. Every command that comes here needs at least one operand, so operands[0] exists.
PanelArguments panel_arguments(const Settings& settings)
{
    PanelArguments arguments = settings.panel;
    arguments.file = settings.operands[0];
    // Added only when no --modules was given. `shown` is the wording for messages, so they name
    // gaugehost's folder in words instead of by its path; for a folder from the command line it is
    // the text as typed.
    if (arguments.modules.empty())
        arguments.modules.push_back({ .path = settings.modules, .shown = "gaugehost's folder" });
    return arguments;
}

int run_check(const Settings& settings, std::ostream& out, std::ostream& err)
{
    return check_panel(panel_arguments(settings), out, err);
}

int run_render(const Settings& settings, std::ostream& out, std::ostream& err)
{
    // The parser checks options one by one and cannot see that two of them conflict, so this is
    // left to the command. A texture's number of 0 is a valid choice, hence the comparison with 0
    // and not a test for non-zero.
    if (settings.panel.vcockpit >= 0 && settings.serve.window_given)
        return refuse(*find_command("render"), err,
                      "--window and --vcockpit each name what is drawn; give one");
    return render_panel(panel_arguments(settings), out, err);
}

// The common part of the three edits, which differ only in the EditCommand they pass and in the
// row whose usage a refusal shows.
int run_edit_command(EditCommand command, const Settings& settings, std::ostream& out, std::ostream& err)
{
    // Must look at the untouched settings: in the copy made below, window_given is also set for
    // --vcockpit, and the two options could no longer be told apart.
    if (settings.edit.vcockpit && settings.edit.window_given)
        return refuse(*find_command(command == EditCommand::place  ? "place"
                                    : command == EditCommand::move ? "move"
                                                                   : "remove"),
                      err, "--window and --vcockpit each name what is edited; give one");
    EditArguments arguments = settings.edit;
    // A texture named by --vcockpit is a chosen target as well, so the edit must not fall back on
    // the default of the file's one window.
    arguments.window_given = arguments.window_given || arguments.vcockpit;
    arguments.file = settings.operands[0];
    // Everything after the file, still as text: "place P.cfg M!G 10 20" passes M!G, 10 and 20. The
    // `least` in each edit's row ensures there is at least one word.
    arguments.words.assign(settings.operands.begin() + 1, settings.operands.end());
    arguments.modules = panel_arguments(settings).modules;
    return run_edit(command, arguments, out, err);
}

int run_place(const Settings& settings, std::ostream& out, std::ostream& err)
{
    return run_edit_command(EditCommand::place, settings, out, err);
}

int run_move(const Settings& settings, std::ostream& out, std::ostream& err)
{
    return run_edit_command(EditCommand::move, settings, out, err);
}

int run_remove(const Settings& settings, std::ostream& out, std::ostream& err)
{
    return run_edit_command(EditCommand::remove, settings, out, err);
}

// Has the signature of a run function, though it needs no settings and cannot fail. run_command
// calls it directly when it meets --vars, even after another command's name.
int list_variables(const Settings&, std::ostream& out, std::ostream&)
{
    for (const panel::Variable& variable : panel::variables()) {
        std::string name = variable.name;
        // Pads to 14 columns, but would also cut a longer name, so the width must grow with the
        // longest name in the table.
        name.resize(14, ' ');
        std::string token = std::to_string(variable.token);
        // Right-aligns the number in 4 columns: 12 gets two blanks before it. The min keeps the
        // unsigned subtraction from wrapping for a number of five digits or more, which is then
        // printed in full.
        token.insert(0, 4 - std::min<size_t>(4, token.size()), ' ');
        out << name << token << "  " << panel::describe(variable) << "\n";
    }
    return 0;
}

} // namespace

// Works in two passes over the same words: the first finds the command, wherever it stands, and
// the second reads the options by that command's list. `at` carries the place of the command's
// word from one to the other. The result is the program's exit status.
int run_cli(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
            std::ostream& err)
{
    size_t at = 0;
    const CommandEntry& command = command_of(args, at);
    return run_command(command, args, at, default_modules, out, err);
}

} // namespace gaugehost
