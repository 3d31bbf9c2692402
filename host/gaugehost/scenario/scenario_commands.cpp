/*
 * The command table. Its order is the order the unknown-command message lists the commands in.
 */
#include "scenario_commands.h"
#include "scenario_reader.h"
#include "scenario_runner.h"
#include "scenario_writer.h"

#include <cstdlib>

namespace gaugehost {

namespace {

// Holds one constant row for each kind of scenario command, tying its name and argument limits to
// the functions that read, check, write and run it. Lookups scan the rows from the top, by name
// for text or by kind for a command already built, and the caller then goes through the row's
// function pointers. A member that a row leaves out is zero or null, so `cycle` takes no arguments
// and has no `read` or `check`; test those two pointers before calling them. The initializers must
// follow the member order of `CommandRule`, and `1u << 1` marks argument 1, as arguments count
// from 1.
const CommandRule rules[] = {
    {
        .kind = CommandKind::load,
        .name = "load",
        .usage = "load GAUGE [at X Y]",
        .least = 1,
        .most = 4,
        .quotable = 1u << 1,
        .read = read_command::load,
        .check = check_command::load,
        .write = write_line::load,
        .run = run_command::load,
    },
    {
        .kind = CommandKind::panel,
        .name = "panel",
        .usage = "panel FILE.cfg [WINDOW]",
        .least = 1,
        .most = 2,
        .quotable = 1u << 1,
        .read = read_command::panel,
        .check = check_command::panel,
        .write = write_line::panel,
        .run = run_command::panel,
    },
    {
        .kind = CommandKind::set,
        .name = "set",
        .usage = "set VAR VALUE",
        .least = 2,
        .most = 2,
        .read = read_command::set,
        .write = write_line::set,
        .run = run_command::set,
    },
    {
        .kind = CommandKind::tick,
        .name = "tick",
        .usage = "tick [N]",
        .least = 0,
        .most = 1,
        .read = read_command::tick,
        .write = write_line::tick,
        .run = run_command::tick,
    },
    {
        .kind = CommandKind::cycle,
        .name = "cycle",
        .usage = "cycle",
        .write = write_line::bare,
        .run = run_command::cycle,
    },
    {
        .kind = CommandKind::click,
        .name = "click",
        .usage = "click GAUGE X Y",
        .least = 3,
        .most = 3,
        .quotable = 1u << 1,
        .read = read_command::click,
        .check = check_command::named,
        .write = write_line::click,
        .run = run_command::click,
    },
    {
        .kind = CommandKind::click_panel,
        .name = "click-panel",
        .usage = "click-panel X Y",
        .least = 2,
        .most = 2,
        .read = read_command::click_panel,
        .write = write_line::click_panel,
        .run = run_command::click_panel,
    },
    {
        .kind = CommandKind::kill,
        .name = "kill",
        .usage = "kill GAUGE",
        .least = 1,
        .most = 1,
        .quotable = 1u << 1,
        .read = read_command::kill,
        .check = check_command::kill,
        .write = write_line::named,
        .run = run_command::kill,
    },
    {
        .kind = CommandKind::install,
        .name = "install",
        .usage = "install GAUGE",
        .least = 1,
        .most = 1,
        .quotable = 1u << 1,
        .read = read_command::install,
        .check = check_command::install,
        .write = write_line::named,
        .run = run_command::install,
    },
    {
        .kind = CommandKind::reload,
        .name = "reload",
        .usage = "reload GAUGE",
        .least = 1,
        .most = 1,
        .quotable = 1u << 1,
        .read = read_command::reload,
        .check = check_command::reload,
        .write = write_line::named,
        .run = run_command::reload,
    },
    {
        .kind = CommandKind::expect,
        .name = "expect",
        .usage = "expect GAUGE \"TEXT\", the text in double quotes",
        .least = 2,
        .most = 2,
        .text_at = 2,
        .quotable = 1u << 1,
        .read = read_command::expect,
        .check = check_command::named,
        .write = write_line::expect,
        .run = run_command::expect,
    },
    {
        .kind = CommandKind::print,
        .name = "print",
        .usage = "print",
        .write = write_line::bare,
        .run = run_command::print,
    },
    {
        .kind = CommandKind::snapshot,
        .name = "snapshot",
        .usage = "snapshot FILE.png",
        .least = 1,
        .most = 1,
        .quotable = 1u << 1,
        .read = read_command::snapshot,
        .check = check_command::snapshot,
        .write = write_line::snapshot,
        .run = run_command::snapshot,
    },
    {
        .kind = CommandKind::expect_picture,
        .name = "expect-picture",
        .usage = "expect-picture FILE.png [tolerance N]",
        .least = 1,
        .most = 3,
        .quotable = 1u << 1,
        .read = read_command::expect_picture,
        .check = check_command::expect_picture,
        .write = write_line::expect_picture,
        .run = run_command::expect_picture,
    },
};

} // namespace

// Hands out a view of the table, not a copy. The rows have static storage, so the span and
// pointers into it stay valid for the whole program.
std::span<const CommandRule> command_rules()
{
    return rules;
}

// Compares whole names, case included: "click" does not match the `click-panel` row, and "Load"
// matches nothing. The pointer refers into the static table, so the caller must not free it.
const CommandRule* find_command(const std::string& name)
{
    for (const CommandRule& rule : rules)
        if (name == rule.name)
            return &rule;
    // An unknown or empty name ends here, so callers must test for null before using the rule.
    return nullptr;
}

// Finds the row by its `kind` member and not by using the enum value as an index, so rows can be
// reordered without breaking it. A new `CommandKind` without a row still compiles, but looking it
// up here aborts the process.
const CommandRule& command_rule(CommandKind kind)
{
    for (const CommandRule& rule : rules)
        if (rule.kind == kind)
            return rule;
    /* Every kind has its row; a command of another kind cannot be made. */
    std::abort();
}

// Builds the list afresh on each call, in row order, so moving a row changes the text that users
// see.
std::string command_names()
{
    std::string names;
    // The separator goes before a name, and only once something is in the string: the first pass
    // gives "load", the second "load, panel", so no comma is left at either end.
    for (const CommandRule& rule : rules)
        names += (names.empty() ? "" : ", ") + std::string(rule.name);
    return names;
}

} // namespace gaugehost
