/*
 * gaugehost's panel-file commands: `check`, which reads and resolves a whole panel file and lists
 * what it found, and `render`, which draws one of its windows as the simulator would show it.
 */
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace gaugehost {

/* The usage lines of the panel commands, made from their table. */
std::string panel_commands_usage();

/* True when `command` is the name of a panel command. */
bool is_panel_command(const std::string& command);

/*
 * Runs a panel command: `args` start with its name. Modules are looked for in the panel's folder,
 * then in each --modules folder, or in `default_modules` when none is given. Exit status 0, or 2
 * on an error (bad arguments, an error in the panel file, a picture that cannot be written).
 */
int run_panel_command(const std::vector<std::string>& args, const std::string& default_modules,
                      std::ostream& out, std::ostream& err);

} // namespace gaugehost
