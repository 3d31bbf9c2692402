/*
 * Argument handling for gaugehost. What the command line can ask for is one table: the commands
 * (running a scenario, running many for a test run, inspect, serving the live panel), the options that act at
 * once (--vars, --help) and the options that set a value (--modules, --scale). The usage text is made from
 * it.
 */
#include "cli.h"
#include "files.h"
#include "inspect.h"
#include "panel_commands.h"
#include "scenario.h"
#include "serve.h"
#include "test_run.h"
#include "variables.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <ostream>
#include <span>
#include <sstream>

namespace gaugehost {

namespace {

/* What the options set for the command that runs. */
struct Settings {
    std::string modules; /* the folder the modules are found in */
    RunOptions run;
    std::string results;            /* a scenario's results written here too, for gaugehost test */
    std::vector<std::string> given; /* the settings given so far: each takes one value */
};

/* False when `name` was given before; a second value would silently replace the first. */
bool first_time(Settings& settings, const std::string& name)
{
    if (std::find(settings.given.begin(), settings.given.end(), name) != settings.given.end())
        return false;
    settings.given.push_back(name);
    return true;
}

using Operands = std::span<const std::string>;

enum class Kind {
    command, /* a word and its operands; the one without a name takes what no other does */
    action,  /* an option that does its work where it stands and ends the command line */
    setting, /* an option followed by its value */
    flag,    /* an option that switches something on for the command that runs */
};

struct Entry {
    Kind kind;
    const char* name;     /* the word or the option; null for the command that runs a scenario */
    const char* alias;    /* an option's other spelling, or null */
    const char* operands; /* as usage shows them: a command's words after its name, a setting's value */
    size_t count;         /* the words a named command takes */
    bool rest;            /* a named command that takes every word after it, options among them */
    const char* summary;  /* usage's words for it: what it does; for a setting, what its value is */
    std::array<const char*, 4> takes; /* a command's settings, by name, in its usage */
    bool listed;                      /* usage shows it */
    /* A command's or an action's work; the exit status. */
    int (*run)(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
    /* A setting's value taken; false with the message when it does not fit. */
    bool (*set)(Settings& settings, const std::string& value, std::string& error);
};

int run_scenario_file(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
int run_test(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
int run_inspect(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
int run_serve(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
int list_variables(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
int help(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err);
bool set_modules(Settings& settings, const std::string& value, std::string& error);
bool set_scale(Settings& settings, const std::string& value, std::string& error);
bool set_verbose(Settings& settings, const std::string& value, std::string& error);
bool set_results(Settings& settings, const std::string& value, std::string& error);

const Entry entries[] = {
    {
        .kind = Kind::command,
        .operands = "SCENARIO.panel",
        .summary = "runs a scenario (- reads it from standard input)",
        .takes = { "--modules", "--scale", "--verbose" },
        .listed = true,
        .run = run_scenario_file,
    },
    {
        .kind = Kind::command,
        .name = "test",
        .operands = "SCENARIO.panel...",
        .rest = true,
        .summary = "runs scenarios, each in a process of its own (gaugehost test --help for its options)",
        .takes = { "--modules", "--scale", "--verbose" },
        .listed = true,
        .run = run_test,
    },
    {
        .kind = Kind::command,
        .name = "inspect",
        .operands = "GAUGE",
        .count = 1,
        .summary = "prints a gauge's records as the host reads them",
        .takes = { "--modules" },
        .listed = true,
        .run = run_inspect,
    },
    {
        .kind = Kind::command,
        .name = "serve",
        .operands = "[SCENARIO.panel]",
        .rest = true,
        .summary = "runs the panel live for a browser (gaugehost serve --help for its options)",
        .takes = { "--modules" },
        .listed = true,
        .run = run_serve,
    },
    {
        .kind = Kind::action,
        .name = "--vars",
        .summary = "lists the variable names a scenario may use",
        .listed = true,
        .run = list_variables,
    },
    {
        .kind = Kind::action,
        .name = "--help",
        .alias = "-h",
        .summary = "print this text",
        .run = help,
    },
    {
        .kind = Kind::setting,
        .name = "--modules",
        .operands = "DIR",
        .summary = "the folder that holds the modules (default: the folder gaugehost is in)",
        .listed = true,
        .set = set_modules,
    },
    {
        .kind = Kind::setting,
        .name = "--scale",
        .operands = "N",
        .summary = "snapshots enlarged N times, 1 to 8 (default 2)",
        .listed = true,
        .set = set_scale,
    },
    {
        .kind = Kind::flag,
        .name = "--verbose",
        .summary = "each load names the module file it loaded",
        .listed = true,
        .set = set_verbose,
    },
    {
        .kind = Kind::setting,
        .name = "--results",
        .operands = "FILE",
        .summary = "FILE receives the run's results, for gaugehost test",
        .set = set_results,
    },
};

const Entry* find_option(const std::string& arg)
{
    for (const Entry& entry : entries)
        if (entry.kind != Kind::command && entry.name &&
            (arg == entry.name || (entry.alias && arg == entry.alias)))
            return &entry;
    return nullptr;
}

/* How usage shows a command or an action: its settings, its name, its operands. */
std::string synopsis(const Entry& entry)
{
    std::string words;
    auto add = [&](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    for (const char* taken : entry.takes)
        if (const Entry* setting = taken ? find_option(taken) : nullptr)
            add(std::string("[") + setting->name +
                (setting->operands ? std::string(" ") + setting->operands : "") + "]");
    if (entry.name)
        add(entry.name);
    if (entry.operands)
        add(entry.operands);
    return words;
}

/* One line per listed command and action, their summaries in one column; then what the values are. */
std::string usage()
{
    std::string text, options;
    for (const Entry& entry : entries) {
        if (!entry.listed)
            continue;
        if (entry.kind == Kind::setting || entry.kind == Kind::flag) {
            std::string name =
                std::string(entry.name) + (entry.operands ? std::string(" ") + entry.operands : "");
            name.resize(std::max<size_t>(name.size() + 2, 15), ' ');
            options += "  " + name + entry.summary + "\n";
            continue;
        }
        text += (text.empty() ? "usage: gaugehost " : "       gaugehost ") + synopsis(entry) +
                "\n           " + entry.summary + "\n";
    }
    return text + panel_commands_usage() + "options:\n" + options +
           "An option's value follows it as --opt VALUE or --opt=VALUE.\n";
}

int bad_usage(std::ostream& err, const std::string& message)
{
    err << "gaugehost: " << message << "\n" << usage();
    return 2;
}

/* One scenario read and run; its reader's messages and the host's failures go to `err`. */
int run_one_scenario(const std::string& file, const std::string& modules, const RunOptions& run,
                     std::ostream& out, std::ostream& err)
{
    std::string text, error;
    if (!read_scenario_file(file, text, error)) {
        err << "gaugehost: " << error << "\n";
        return 2;
    }
    Scenario scenario;
    std::vector<std::string> errors;
    const bool read = read_scenario(scenario_name(file), text, modules, scenario, errors);
    for (const std::string& warning : scenario.warnings)
        err << warning << "\n";
    if (!read) {
        for (const std::string& error : errors)
            err << error << "\n";
        return 2;
    }
    return run_scenario(scenario, run, out, err);
}

int run_scenario_file(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err)
{
    if (operands.size() != 1)
        return bad_usage(err, operands.empty() ? "no scenario named" : "one scenario at a time");
    if (settings.results.empty())
        return run_one_scenario(operands[0], settings.modules, settings.run, out, err);
    /* A host process of gaugehost test: what the run finds goes to the results file as well. */
    return run_recorded(settings.results, settings.run, err,
                        [&](const RunOptions& run, std::ostream& messages) {
                            return run_one_scenario(operands[0], settings.modules, run, out, messages);
                        });
}

/* gaugehost test's own usage, for test --help and after a wrong test command line. */
std::string test_usage()
{
    std::string files;
    for (const std::string& suffix : module_file_suffixes())
        files += (files.empty() ? "*" : ", *") + suffix;
    return "usage: gaugehost test [--watch] [--junit FILE.xml] [--json FILE] [--timeout SECONDS]\n"
           "                      [--modules DIR] [--scale N] [--verbose] SCENARIO.panel...\n"
           "runs each scenario in a gaugehost process of its own and prints one summary;\n"
           "  --watch           runs them again whenever a scenario changes, or a module file (" +
           files +
           ")\n"
           "                    in the modules folder, until Ctrl-C\n"
           "  --junit FILE.xml  writes a JUnit XML report, a testcase per scenario\n"
           "  --json FILE       writes a JSON report\n"
           "  --timeout SECONDS ends a scenario's process that runs longer, 1 to 86400 (default: no limit)\n"
           "exit status: 0 every scenario passed, 1 an expectation failed or a scenario has none,\n"
           "2 a scenario was refused (or a report not written), 3 a scenario's process crashed or\n"
           "timed out.\n";
}

bool set_timeout(TestOptions& test, const std::string& value, std::string& error)
{
    uint32_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || seconds > 86400) {
            seconds = 0;
            break;
        }
        seconds = seconds * 10 + uint32_t(c - '0');
    }
    if (seconds < 1 || seconds > 86400) {
        error = "--timeout takes a whole number of seconds from 1 to 86400";
        return false;
    }
    test.timeout = seconds;
    return true;
}

int bad_test_usage(std::ostream& err, const std::string& message)
{
    err << "gaugehost: " << message << "\n" << test_usage();
    return 2;
}

/*
 * The options may come anywhere among the scenarios, a value after its option or joined to it
 * (--junit=out.xml); --modules and --scale as for one scenario.
 */
int run_test(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err)
{
    Settings own = settings;
    TestOptions test;
    for (size_t i = 0; i < operands.size(); ++i) {
        std::string arg = operands[i];
        if (arg == "--help" || arg == "-h") {
            out << test_usage();
            return 0;
        }
        if (arg == "--watch") {
            test.watch = true;
            continue;
        }
        if (arg == "-") {
            /* Standard input can be read once: by one host process, in one run. */
            if (std::find(test.files.begin(), test.files.end(), arg) != test.files.end())
                return bad_test_usage(err, "standard input (-) is named twice; it can be read once");
            test.files.push_back(arg);
            continue;
        }
        std::string value;
        bool joined = false;
        if (const size_t equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            joined = true;
        }
        const Entry* option = find_option(arg);
        if (joined &&
            (arg == "--watch" || arg == "--help" || arg == "-h" || (option && option->kind == Kind::flag)))
            return bad_test_usage(err, arg + " takes no value");
        if (option && option->kind == Kind::flag && option->listed) {
            std::string error;
            option->set(own, "", error);
            continue;
        }
        const bool report = arg == "--junit" || arg == "--json";
        const bool own_setting = report || arg == "--timeout";
        if (own_setting || (option && option->kind == Kind::setting && option->listed)) {
            if (!joined && i + 1 >= operands.size())
                return bad_test_usage(err, arg + " needs a value");
            if (!joined)
                value = operands[++i];
            if (report && value.empty())
                return bad_test_usage(err, arg + " needs a value");
            if (!first_time(own, arg))
                return bad_test_usage(err, arg + " is given twice");
            std::string error;
            if (report)
                (arg == "--junit" ? test.junit : test.json) = value;
            else if (arg == "--timeout" ? !set_timeout(test, value, error) : !option->set(own, value, error))
                return bad_test_usage(err, error);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return bad_test_usage(err, "unknown option " + quote(operands[i]));
        test.files.push_back(arg);
    }
    if (test.files.empty())
        return bad_test_usage(err, "no scenario named");
    if (test.watch && std::find(test.files.begin(), test.files.end(), "-") != test.files.end())
        return bad_test_usage(err, "--watch cannot watch standard input (-); name the scenario's file");
    test.modules = own.modules;
    test.scale = own.run.scale;
    test.verbose = own.run.verbose;
    return run_tests(test, out, err);
}

int run_inspect(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err)
{
    return inspect_gauge(operands[0], settings.modules, out, err);
}

int run_serve(const Settings& settings, Operands operands, std::ostream& out, std::ostream& err)
{
    return serve::run_serve(std::vector<std::string>(operands.begin(), operands.end()), settings.modules, out,
                            err);
}

int list_variables(const Settings&, Operands, std::ostream& out, std::ostream&)
{
    for (const panel::Variable& variable : panel::variables()) {
        std::string name = variable.name;
        name.resize(14, ' ');
        std::string token = std::to_string(variable.token);
        token.insert(0, 4 - std::min<size_t>(4, token.size()), ' ');
        out << name << token << "  " << panel::describe(variable) << "\n";
    }
    return 0;
}

int help(const Settings&, Operands, std::ostream& out, std::ostream&)
{
    out << usage();
    return 0;
}

bool set_modules(Settings& settings, const std::string& value, std::string& error)
{
    if (value.empty()) {
        error = "--modules takes a folder";
        return false;
    }
    settings.modules = value;
    return true;
}

bool set_results(Settings& settings, const std::string& value, std::string&)
{
    settings.results = value;
    return true;
}

bool set_scale(Settings& settings, const std::string& value, std::string& error)
{
    if (value.size() != 1 || value[0] < '1' || value[0] > '8') {
        error = "--scale takes a whole number from 1 to 8";
        return false;
    }
    settings.run.scale = value[0] - '0';
    return true;
}

bool set_verbose(Settings& settings, const std::string&, std::string&)
{
    settings.run.verbose = true;
    return true;
}

} // namespace

int run_cli(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
            std::ostream& err)
{
    /* The panel-file commands take options of their own. */
    if (!args.empty() && is_panel_command(args[0]))
        return run_panel_command(args, default_modules, out, err);
    Settings settings;
    settings.modules = default_modules;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        for (const Entry& entry : entries)
            if (entry.rest && words.empty() && arg == entry.name)
                return entry.run(settings, Operands(args).subspan(i + 1), out, err);
        /* --opt=VALUE is --opt VALUE in one word. */
        const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const Entry* option = find_option(name);
        if (option && (option->kind == Kind::action || option->kind == Kind::flag) &&
            equals != std::string::npos)
            return bad_usage(err, name + " takes no value");
        if (option && option->kind == Kind::action)
            return option->run(settings, {}, out, err);
        if (option && option->kind == Kind::flag) {
            std::string error;
            option->set(settings, "", error);
            continue;
        }
        if (option) {
            if (equals == std::string::npos && i + 1 >= args.size())
                return bad_usage(err, name + " needs a value");
            if (!first_time(settings, name))
                return bad_usage(err, name + " is given twice");
            std::string error;
            if (!option->set(settings, equals == std::string::npos ? args[++i] : arg.substr(equals + 1),
                             error))
                return bad_usage(err, error);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return bad_usage(err, "unknown option " + quote(name));
        words.push_back(arg);
    }
    /* A named command with its number of operands; anything else is the scenario to run. */
    const Entry* unnamed = nullptr;
    for (const Entry& entry : entries) {
        if (entry.kind != Kind::command)
            continue;
        if (!entry.name)
            unnamed = &entry;
        else if (!words.empty() && words[0] == entry.name && words.size() == entry.count + 1)
            return entry.run(settings, Operands(words).subspan(1), out, err);
        else if (!words.empty() && words[0] == entry.name)
            return bad_usage(err, words.size() <= entry.count
                                      ? std::string(entry.name) + ": " + entry.operands + " is missing"
                                      : std::string(entry.name) + " takes one " + entry.operands);
    }
    return unnamed->run(settings, words, out, err);
}

} // namespace gaugehost
