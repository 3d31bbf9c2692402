/*
 * Argument handling for gaugehost: a scenario to run, a gauge to inspect, or the variable table.
 */
#include "cli.h"
#include "inspect.h"
#include "panel_commands.h"
#include "scenario.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace gaugehost {

namespace {

const char usage[] =
    "usage: gaugehost [--modules DIR] [--scale N] SCENARIO.panel   run a scenario\n"
    "       gaugehost [--modules DIR] inspect GAUGE                print a gauge's records\n"
    "       gaugehost --vars                                       list the variable names\n";
const char usage_note[] =
    "DIR holds the modules (default: the folder gaugehost is in); N enlarges snapshots (default 2).\n";

int bad_usage(std::ostream& err, const std::string& message)
{
    err << "gaugehost: " << message << "\n" << usage << panel_commands_usage() << usage_note;
    return 2;
}

void list_variables(std::ostream& out)
{
    for (const Variable& variable : variables()) {
        std::string name = variable.name;
        name.resize(14, ' ');
        std::string token = std::to_string(variable.token);
        token.insert(0, 4 - std::min<size_t>(4, token.size()), ' ');
        out << name << token << "  " << variable.meaning << "\n";
    }
}

} // namespace

int run_cli(const std::vector<std::string>& args, const std::string& default_modules, std::ostream& out,
            std::ostream& err)
{
    if (!args.empty() && is_panel_command(args[0]))
        return run_panel_command(args, default_modules, out, err);
    std::string modules = default_modules;
    RunOptions options;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << usage << panel_commands_usage() << usage_note;
            return 0;
        }
        if (arg == "--vars") {
            list_variables(out);
            return 0;
        }
        if (arg == "--modules" || arg == "--scale") {
            if (i + 1 >= args.size())
                return bad_usage(err, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--modules") {
                modules = value;
                continue;
            }
            if (value.size() != 1 || value[0] < '1' || value[0] > '8')
                return bad_usage(err, "--scale takes a whole number from 1 to 8");
            options.scale = value[0] - '0';
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return bad_usage(err, "unknown option " + arg);
        rest.push_back(arg);
    }
    if (rest.size() == 2 && rest[0] == "inspect")
        return inspect_gauge(rest[1], modules, out, err);
    if (rest.size() != 1)
        return bad_usage(err, rest.empty() ? "no scenario named" : "one scenario at a time");

    const std::string& file = rest[0];
    std::ifstream in(std::filesystem::path(file), std::ios::binary);
    if (!in) {
        err << "gaugehost: cannot read " << file << "\n";
        return 2;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Scenario scenario;
    std::vector<std::string> errors;
    if (!read_scenario(file, text, modules, scenario, errors)) {
        for (const std::string& error : errors)
            err << error << "\n";
        return 2;
    }
    return run_scenario(scenario, options, out, err);
}

} // namespace gaugehost
