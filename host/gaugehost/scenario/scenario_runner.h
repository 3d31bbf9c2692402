/*
 * The runner's half of each scenario command: what it asks of the panel. The runner itself, which
 * calls these, is run_scenario (scenario.h).
 */
#pragma once

#include "scenario.h"

namespace gaugehost {

class Runner;

namespace run_command {

bool load(Runner& runner, const Command& command);
bool panel(Runner& runner, const Command& command);
bool set(Runner& runner, const Command& command);
bool tick(Runner& runner, const Command& command);
bool cycle(Runner& runner, const Command& command);
bool click(Runner& runner, const Command& command);
bool click_panel(Runner& runner, const Command& command);
bool kill(Runner& runner, const Command& command);
bool install(Runner& runner, const Command& command);
bool reload(Runner& runner, const Command& command);
bool expect(Runner& runner, const Command& command);
bool print(Runner& runner, const Command& command);
bool snapshot(Runner& runner, const Command& command);
bool expect_picture(Runner& runner, const Command& command);

} // namespace run_command

} // namespace gaugehost
