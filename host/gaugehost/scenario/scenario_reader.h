/*
 * The reader's half of each scenario command: the checks of a line beyond the number and kinds of
 * its arguments, against what the lines before it loaded and showed, and the same checks of a
 * command a front end builds in code. The reader itself, which
 * calls these, is read_scenario (scenario.h).
 */
#pragma once

#include "scenario.h"
#include "scenario_lexer.h"

#include <vector>

namespace gaugehost {

class Reader;

namespace read_command {

using Words = std::vector<Token>;

bool load(Reader& reader, const Words& words, Command& command);
bool panel(Reader& reader, const Words& words, Command& command);
bool set(Reader& reader, const Words& words, Command& command);
bool tick(Reader& reader, const Words& words, Command& command);
bool click(Reader& reader, const Words& words, Command& command);
bool click_panel(Reader& reader, const Words& words, Command& command);
bool kill(Reader& reader, const Words& words, Command& command);
bool install(Reader& reader, const Words& words, Command& command);
bool reload(Reader& reader, const Words& words, Command& command);
bool expect(Reader& reader, const Words& words, Command& command);
bool snapshot(Reader& reader, const Words& words, Command& command);
bool expect_picture(Reader& reader, const Words& words, Command& command);

} // namespace read_command

/* The checks of a command built in code, as the reader's halves check a line's. */
namespace check_command {

bool load(Reader& reader, Command& command);
bool panel(Reader& reader, Command& command);
bool named(Reader& reader, Command& command); /* click, expect: the gauge is loaded */
bool kill(Reader& reader, Command& command);
bool install(Reader& reader, Command& command);
bool reload(Reader& reader, Command& command);
bool snapshot(Reader& reader, Command& command);
bool expect_picture(Reader& reader, Command& command);

} // namespace check_command

} // namespace gaugehost
