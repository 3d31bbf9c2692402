/*
 * The writer's half of each scenario command: the line that the reader reads back as the same
 * command. Names and paths are written as bare words where a bare word reads back as them, else
 * in double quotes; values in the fewest digits that read back as the same double.
 */
#pragma once

#include "scenario.h"

#include <string>

namespace gaugehost::write_line {

std::string load(const Command& command);
std::string panel(const Command& command);
std::string set(const Command& command);
std::string tick(const Command& command);
std::string click(const Command& command);
std::string click_panel(const Command& command);
std::string expect(const Command& command);
std::string snapshot(const Command& command);
std::string expect_picture(const Command& command);
/* The command's name alone (cycle, print), and the name and its gauge (kill, install, reload). */
std::string bare(const Command& command);
std::string named(const Command& command);

} // namespace gaugehost::write_line
